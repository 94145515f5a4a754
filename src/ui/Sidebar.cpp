#include "Sidebar.h"

#include "widgets/Symbols.h"
#include "widgets/Theme.h"
#include "widgets/Typography.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// The application's own icon in a rounded square; a tinted square with a package symbol while the
// application has none.
class AppIconBadge : public QWidget {
public:
    explicit AppIconBadge(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(36, 36); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF square(rect());
        QPainterPath shape;
        shape.addRoundedRect(square, 8, 8);
        painter.setClipPath(shape);

        const QIcon icon = QGuiApplication::windowIcon();
        if (!icon.isNull()) {
            const QPixmap image = icon.pixmap(size());
            QSizeF fitted = image.deviceIndependentSize();
            fitted.scale(square.size(), Qt::KeepAspectRatio);
            const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                                fitted);
            painter.drawPixmap(target, image, QRectF(image.rect()));
            return;
        }
        const QColor tint = Theme::accent(palette());
        painter.fillRect(square, Theme::withAlpha(tint, 0.14));
        const QPixmap symbol = Symbols::pixmap(QStringLiteral("shippingbox"), 20, tint, devicePixelRatioF());
        if (!symbol.isNull())
            painter.drawPixmap(QPointF(8, 8), symbol);
    }
};

} // namespace

// A few points of shade from transparent down to faint black, laid over the bottom of the scrolling part
// so that the pinned actions seem to float above it.
class SidebarShadow : public QWidget {
public:
    explicit SidebarShadow(QWidget *parent) : QWidget(parent)
    {
        // The strip lies over the scrolling content, so clicks and wheel turns have to pass
        // through to the widgets beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, QColor(0, 0, 0, 0));
        gradient.setColorAt(1, Theme::withAlpha(Qt::black, 0.12));
        painter.fillRect(rect(), gradient);
    }
};

// --- SidebarHeader

SidebarHeader::SidebarHeader(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sidebarHeader"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(10);
    row->addWidget(new AppIconBadge(this), 0, Qt::AlignVCenter);

    auto *names = new QVBoxLayout;
    names->setSpacing(1);
    auto *title =
        Theme::label(QStringLiteral("IPA Quorval"), Typography::Role::title3, Theme::Emphasis::primary, this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    names->addWidget(title);
    names->addWidget(Theme::label(QStringLiteral("Inspect App Store binaries"), Typography::Role::caption,
                                  Theme::Emphasis::secondary, this));
    row->addLayout(names, 1);

    outer->addLayout(row);
    outer->addWidget(Theme::divider(this));
}

void SidebarHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::material(palette(), Theme::Material::ultraThin));
}

// --- Sidebar

Sidebar::Sidebar(AppModel *model, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sidebar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("sidebarScroll"));
    // Makes the content as wide as the viewport, so the cards stretch with the sidebar. Its height
    // may still exceed the viewport, and that part is scrolled.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll bar floats over the column's right margin instead of narrowing the cards: content that
    // grows past the column's height (search results) leaves the layout where it was.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setBackgroundRole(QPalette::Window);
    m_scroll->viewport()->setBackgroundRole(QPalette::Window);
    m_scroll->viewport()->setAutoFillBackground(true);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("sidebarContent"));
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(16);
    m_header = new SidebarHeader(content);
    stack->addWidget(m_header);
    m_account = new AccountPane(model, content);
    stack->addWidget(m_account);
    m_search = new SearchPane(model, content);
    stack->addWidget(m_search);
    // Takes up the spare height when the content is shorter than the viewport, so the cards stay
    // at the top at their natural height.
    stack->addStretch(1);
    m_scroll->setWidget(content);
    // With the only stretch in this column, the scroll area gets the height the action strip
    // leaves over. The strip added later stays pinned to the bottom.
    column->addWidget(m_scroll, 1);

    // The area keeps its own (hidden) bar's range up to date and scrolls it with the wheel and the focus;
    // the floating bar mirrors it.
    QScrollBar *inner = m_scroll->verticalScrollBar();
    // A child of the scroll area but in no layout, so that it can lie over the content. Its place
    // has to be set by hand in placeScrollBar.
    m_scrollBar = new QScrollBar(Qt::Vertical, m_scroll);
    m_scrollBar->setObjectName(QStringLiteral("sidebarScrollBar"));
    // The inner range changes when the content or the viewport changes height. The page step is
    // copied along with it, as it decides the length of the handle and how far a click beside the
    // handle scrolls. The bar shows only when there is something to scroll.
    connect(inner, &QScrollBar::rangeChanged, this, [this, inner](int minimum, int maximum) {
        m_scrollBar->setRange(minimum, maximum);
        m_scrollBar->setPageStep(inner->pageStep());
        m_scrollBar->setSingleStep(inner->singleStep());
        m_scrollBar->setVisible(maximum > minimum);
        placeScrollBar();
    });
    // The two bars drive each other: the wheel and the focus move the inner one, dragging moves
    // the floating one. This does not go round in circles, because setValue emits valueChanged
    // only when the value really changes.
    connect(inner, &QScrollBar::valueChanged, m_scrollBar, &QScrollBar::setValue);
    connect(m_scrollBar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    // If the content fits from the start, the range does not change and rangeChanged does not
    // come, so the first visibility is set here.
    m_scrollBar->setVisible(inner->maximum() > inner->minimum());
    m_scroll->installEventFilter(this);

    m_actions = new SearchActions(model, this);
    column->addWidget(m_actions);

    m_shadow = new SidebarShadow(this);
    // The shadow is in no layout either and has to follow the strip's top edge, which moves when
    // the window is resized or when the progress view appears and makes the strip taller.
    m_actions->installEventFilter(this);
    placeShadow();
}

bool Sidebar::eventFilter(QObject *watched, QEvent *event)
{
    // Move and resize events arrive after the widget has its new geometry, so the position read in
    // placeShadow is already the current one. The filter only watches; the events are passed on as
    // usual.
    if (watched == m_actions && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeShadow();
    if (watched == m_scroll && event->type() == QEvent::Resize)
        placeScrollBar();
    return QWidget::eventFilter(watched, event);
}

void Sidebar::placeScrollBar()
{
    // The style decides how wide a scroll bar is. With an extent of 14 and an area 300 wide, the
    // bar covers x 286 to 299 over the full height. Raising it keeps it above the viewport, which
    // is its sibling.
    const int extent = m_scrollBar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scrollBar);
    m_scrollBar->setGeometry(m_scroll->width() - extent, 0, extent, m_scroll->height());
    m_scrollBar->raise();
}

void Sidebar::placeShadow()
{
    constexpr int depth = 6;
    // Both widgets are children of the sidebar and share its coordinates. With the strip at y 500
    // the shade covers rows 494 to 499, the last six of the scrolling part, and raising it keeps
    // it on top of the scroll area.
    m_shadow->setGeometry(0, m_actions->y() - depth, width(), depth);
    m_shadow->raise();
}
