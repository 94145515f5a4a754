/*
 * Shows one group's renditions in a modal dialog: a header with the name and count above a
 * horizontal list whose items, buttons included, are painted by a delegate instead of being built
 * from widgets. The constructor sets up the list and then starts a background decode, whose
 * bitmaps arrive together through the future watcher and trigger a repaint. Model and delegate
 * read the dialog's group and bitmaps directly, so neither needs an update of its own. Painting,
 * hit testing and saveButtonRect share one layout calculation, which keeps the drawn button and
 * the clickable area the same.
 */
#include "previews/catalog/CarImageDetail.h"

#include "desktop/DesktopServices.h"
#include "platform/PreviewThreads.h"
#include "previews/catalog/AssetCatalogReading.h"
#include "previews/catalog/CarImageGridModel.h"
#include "widgets/Checkerboard.h"
#include "widgets/Theme.h"
#include "widgets/Typography.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

const QString saveText = QStringLiteral("Save PNG\u2026");

QFont captionFont()
{
    return Typography::font(Typography::Role::caption);
}

// The small control size of the buttons under the renditions.
QFont buttonFont()
{
    return Typography::font(Typography::Role::subheadline);
}

// The row of renditions, with the padding around it outside the scrolled area.
class TileList : public QListView {
public:
    TileList(int horizontal, int vertical, QWidget *parent) : QListView(parent)
    {
        // The setter is protected in QAbstractScrollArea, so a subclass is needed to call it.
        setViewportMargins(horizontal, vertical, horizontal, vertical);
    }
};

} // namespace

// The renditions of the group, one row each; the delegate draws them.
class CarImageDetail::Tiles : public QAbstractListModel {
public:
    explicit Tiles(CarImageDetail *detail) : QAbstractListModel(detail), m_detail(detail) {}

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // The list is flat: a valid parent is itself a rendition and has no children.
        return parent.isValid() ? 0 : int(m_detail->m_group.renditions.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        // The delegate paints the caption itself; this text serves accessibility tools and whoever
        // else asks the model.
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return caption(m_detail->m_group.renditions.at(index.row()));
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        // Enabled is needed for the view to pass mouse presses on to the delegate. Without it the
        // painted buttons would not react.
        return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

private:
    CarImageDetail *m_detail;
};

// One rendition: the framed bitmap on the checkerboard, its caption and its save button, all at the
// bottom of a slot as tall as the tallest rendition's, so that the row is aligned along its bottom.
class CarImageDetail::TileDelegate : public QStyledItemDelegate {
public:
    explicit TileDelegate(CarImageDetail *detail) : QStyledItemDelegate(detail), m_detail(detail) {}

    struct Layout {
        QRect box;     // the checkerboard behind the frame
        QRect frame;   // where the bitmap is fitted
        QRect caption; // the caption's line
        QRect button;  // the save button
    };

    // Asks the style for the size, using the same text and font that paint uses, so the label fits
    // the button under any style.
    QSize buttonSize() const
    {
        QStyleOptionButton option;
        option.text = saveText;
        option.fontMetrics = QFontMetrics(buttonFont());
        const QSize text = option.fontMetrics.size(Qt::TextShowMnemonic, saveText);
        return m_detail->style()->sizeFromContents(QStyle::CT_PushButton, &option, text, m_detail->m_list);
    }

    // The width and height of a rendition's content.
    QSize contentSize(int row) const
    {
        const CarImage &image = m_detail->m_group.renditions.at(row);
        const QSize box = frameSize(image.pixels()) + QSize(2 * framePadding, 2 * framePadding);
        const QFontMetrics metrics(captionFont());
        const QSize button = buttonSize();
        // The widest of the three parts decides: a small icon of 16×16 has a box only 36 wide, so
        // its caption or button sets the width.
        const int width = std::max({box.width(), metrics.horizontalAdvance(caption(image)), button.width()});
        return QSize(width, box.height() + stackSpacing + metrics.height() + stackSpacing + button.height());
    }

    // Each sizeHint returns this height, so all slots are equally tall and layout can align the
    // contents along a common bottom edge.
    int slotHeight() const
    {
        int tallest = 0;
        for (int row = 0; row < m_detail->m_group.renditions.size(); ++row)
            tallest = std::max(tallest, contentSize(row).height());
        return tallest;
    }

    // Finds the top from the slot's bottom edge, then stacks box, caption and button downwards.
    // QRect::bottom() is the last row inside the rectangle, hence each + 1: a slot from 0 with
    // height 300 has bottom 299, and content 250 high starts at 299 + 1 - 250 = 50.
    Layout layout(const QRect &slot, int row) const
    {
        const CarImage &image = m_detail->m_group.renditions.at(row);
        const QSize content = contentSize(row);
        const QSize frame = frameSize(image.pixels());
        const QSize button = buttonSize();
        const int centre = slot.left() + slot.width() / 2;
        const int top = slot.bottom() + 1 - content.height();
        Layout out;
        out.box = QRect(centre - (frame.width() + 2 * framePadding) / 2, top,
                        frame.width() + 2 * framePadding, frame.height() + 2 * framePadding);
        out.frame = out.box.adjusted(framePadding, framePadding, -framePadding, -framePadding);
        // The caption gets the whole slot width and is centred by the alignment flag when drawn.
        out.caption = QRect(slot.left(), out.box.bottom() + 1 + stackSpacing, slot.width(),
                            QFontMetrics(captionFont()).height());
        out.button = QRect(centre - button.width() / 2, out.caption.bottom() + 1 + stackSpacing,
                           button.width(), button.height());
        return out;
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        if (!index.isValid())
            return {};
        // The spacing is part of the slot. As the content is centred, half of it falls on each
        // side, which the list's margins allow for.
        return QSize(contentSize(index.row()).width() + itemSpacing, slotHeight());
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (!index.isValid() || index.row() >= m_detail->m_group.renditions.size())
            return;
        const CarImage &image = m_detail->m_group.renditions.at(index.row());
        const Layout at = layout(option.rect, index.row());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(at.box), radius, radius);
        // The inner save and restore limit the rounded clip to the checkerboard and the bitmap;
        // the caption and button below lie outside it and would otherwise vanish.
        painter->save();
        painter->setClipPath(shape, Qt::IntersectClip);
        Checkerboard::paint(*painter, at.box, option.palette);
        const QImage shown = m_detail->shownImage(index.row());
        // Until decoding has finished, or when a rendition failed, the bare checkerboard stands in
        // for the bitmap.
        if (!shown.isNull()) {
            // Capping each side separately can give the frame other proportions than the bitmap.
            // One of 800×200 has a frame of 320×200 and is drawn at 320×80, centred in it.
            const QSizeF fitted = QSizeF(shown.size()).scaled(QSizeF(at.frame.size()), Qt::KeepAspectRatio);
            const QPointF corner = QRectF(at.frame).center() - QPointF(fitted.width(), fitted.height()) / 2;
            painter->drawImage(QRectF(corner, fitted), shown);
        }
        painter->restore();

        painter->setFont(captionFont());
        painter->setPen(Theme::text(option.palette, Theme::Emphasis::secondary));
        painter->drawText(at.caption, Qt::AlignHCenter | Qt::AlignTop, caption(image));

        QStyleOptionButton button;
        // This fills in the list's own rectangle, font metrics and state, so the button's values
        // have to be set after it.
        button.initFrom(m_detail->m_list);
        button.rect = at.button;
        button.text = saveText;
        button.fontMetrics = QFontMetrics(buttonFont());
        button.state = QStyle::State_Enabled | QStyle::State_Raised;
        if (m_pressed == index.row())
            button.state |= QStyle::State_Sunken;
        painter->setFont(buttonFont());
        m_detail->style()->drawControl(QStyle::CE_PushButton, &button, painter, m_detail->m_list);
        painter->restore();
    }

    // The button is only a picture, so clicks are worked out here from the view's events: a press
    // remembers the row, and a release counts only over the same row's button. The mouse position
    // and option.rect are both in viewport coordinates. Returning true tells the view that the
    // event was used.
    bool editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
            return false;
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const bool onButton = mouse->button() == Qt::LeftButton &&
                              layout(option.rect, index.row()).button.contains(mouse->position().toPoint());
        if (event->type() == QEvent::MouseButtonPress) {
            // A press beside the button, or with another mouse button, also clears a remembered
            // row.
            m_pressed = onButton ? index.row() : -1;
            m_detail->m_list->viewport()->update();
            return onButton;
        }
        const bool clicked = onButton && m_pressed == index.row();
        // Reset before the signal goes out, so a slot that runs its own event loop, such as a file
        // dialog, does not leave the button drawn as pressed.
        m_pressed = -1;
        m_detail->m_list->viewport()->update();
        if (clicked)
            emit m_detail->saveRequested(m_detail->m_group.renditions.at(index.row()));
        return clicked;
    }

private:
    CarImageDetail *m_detail;
    // The row whose save button is held down, or -1 for none.
    int m_pressed = -1;
};

// The dialog keeps its own copy of the group and a child of the stop token, so closing it ends
// only its own decoding.
CarImageDetail::CarImageDetail(const PackageFile &file, const CarImageGroup &group, const StopToken &stop,
                               QWidget *parent)
    : QDialog(parent), m_file(file), m_group(group), m_stop(stop.child())
{
    setWindowTitle(group.name);
    setModal(true);
    resize(760, 480);
    setMinimumSize(520, 360);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(14, 14, 14, 14);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    QLabel *name = Theme::label(group.name, Typography::Role::headline, Theme::Emphasis::primary, this);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    titles->addWidget(name);
    titles->addWidget(Theme::label(CarImageGridModel::renditionCount(group.renditions.size()),
                                   Typography::Role::caption, Theme::Emphasis::secondary, this));
    header->addLayout(titles);
    header->addStretch(1);
    m_copyName = new QPushButton(QStringLiteral("Copy Name"), this);
    // Push buttons in a QDialog are auto-default, so with the focus on this one Return would press
    // it instead of Done.
    m_copyName->setAutoDefault(false);
    connect(m_copyName, &QPushButton::clicked, this, [this] { DesktopServices::copyText(m_group.name); });
    header->addWidget(m_copyName);
    m_done = new QPushButton(QStringLiteral("Done"), this);
    m_done->setDefault(true);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(m_done);
    column->addLayout(header);
    column->addWidget(Theme::divider(this));

    // Each slot already has half the item spacing on either side: a margin of 20 - 10 plus those
    // 10 puts the outermost renditions 20 from the edge.
    m_list = new TileList(padding - itemSpacing / 2, padding, this);
    m_list->setViewMode(QListView::ListMode);
    m_list->setFlow(QListView::LeftToRight);
    m_list->setWrapping(false);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFocusPolicy(Qt::NoFocus);
    // A slot can be more than 340 points wide, so scrolling item by item would jump too far.
    m_list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->viewport()->setAutoFillBackground(false);
    // The view takes ownership of neither its model nor its delegate; both are children of the
    // dialog.
    m_tiles = new Tiles(this);
    m_delegate = new TileDelegate(this);
    m_list->setItemDelegate(m_delegate);
    m_list->setModel(m_tiles);
    column->addWidget(m_list, 1);

    m_done->setFocus();
    // Connected before load() sets the future, so that the finished signal cannot be missed. The
    // loaded flag is set even if no bitmap could be decoded.
    connect(&m_loading, &QFutureWatcher<QList<QImage>>::finished, this, [this] {
        m_shown = m_loading.result();
        m_loaded = true;
        m_list->viewport()->update();
        emit loaded();
    });
    load();
}

CarImageDetail::~CarImageDetail()
{
    // Only asks for the stop and does not wait. The job may outlive the dialog, as it works on
    // copies.
    m_stop.requestStop();
}

QSize CarImageDetail::frameSize(const QSize &pixels)
{
    // For example 180×400 gives 180×320: smaller sides are not enlarged and the proportions may
    // change.
    return QSize(std::min(pixels.width(), maxFrame), std::min(pixels.height(), maxFrame));
}

QString CarImageDetail::caption(const CarImage &image)
{
    QStringList parts;
    // Empty parts are left out along with their separator: without an idiom the result reads "@2x
    // · 120×120".
    for (const QString &part : {image.scaleLabel(), image.idiom, CarImageGridModel::pixelSize(image)})
        if (!part.isEmpty())
            parts.append(part);
    return parts.join(QStringLiteral(" · "));
}

QImage CarImageDetail::shownImage(int index) const
{
    // The list is empty until decoding finishes, so before that each index gives a null image.
    return index >= 0 && index < m_shown.size() ? m_shown.at(index) : QImage();
}

QRect CarImageDetail::saveButtonRect(int index) const
{
    // The visual rectangle moves with scrolling, so the result holds only for the current scroll
    // position.
    return m_delegate->layout(m_list->visualRect(m_tiles->index(index)), index).button;
}

void CarImageDetail::load()
{
    // The frames at the screen's pixel density; nothing larger is kept.
    const qreal density = devicePixelRatioF();
    // The job captures copies and never the dialog itself. The density is read beforehand because
    // widgets may only be used on the UI thread.
    const QList<CarImage> renditions = m_group.renditions;
    m_loading.setFuture(
        PreviewThreads::run([file = m_file, renditions, density, stop = m_stop] {
            // Starts with one null image per rendition, so those that fail or are never reached
            // keep their place and the indices still match the rows.
            QList<QImage> shown(renditions.size());
            const std::shared_ptr<const AssetCatalogReading::Catalog> catalog =
                AssetCatalogReading::Catalog::open(file);
            // When the catalog cannot be opened the result still has its full length, all null.
            if (!catalog)
                return shown;
            AssetCatalogReading::decodeEach(
                *catalog, renditions,
                [&](qsizetype index, const QImage &full) {
                    // Frames are in points and bitmaps in device pixels: a frame of 320×200 at
                    // density 2 asks for 640×400.
                    const QSize frame = frameSize(renditions.at(index).pixels());
                    shown[index] = AssetCatalogReading::fitted(full, (QSizeF(frame) * density).toSize());
                },
                stop);
            return shown;
        }));
}
