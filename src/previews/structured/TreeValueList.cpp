#include "previews/structured/TreeValueList.h"

#include "previews/structured/TreeValueModel.h"
#include "widgets/Theme.h"
#include "widgets/Typography.h"

#include "desktop/DesktopServices.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int verticalPadding = 3;
// Only this much of a value is laid out: three lines never show more.
constexpr qsizetype laidOutCharacters = 2000;

QFont keyFont()
{
    QFont font = Typography::monospace(Typography::Role::callout);
    font.setWeight(QFont::Medium);
    return font;
}

QFont valueFont()
{
    return Typography::monospace(Typography::Role::callout);
}

QFont typeFont()
{
    return Typography::monospace(Typography::Role::caption);
}

QStringList wrappedLines(const QString &text, const QFont &font, int width, int maxLines)
{
    QStringList lines;
    if (width <= 0)
        return lines;
    QString laidOut = text.left(laidOutCharacters);
    laidOut.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const QFontMetrics metrics(font);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        QString piece = laidOut.mid(line.textStart(), line.textLength());
        // A line's trailing spaces may hang past its width; they are not drawn.
        while (piece.endsWith(QChar::LineSeparator) || piece.endsWith(QLatin1Char(' ')))
            piece.chop(1);
        if (lines.size() == maxLines - 1 && line.textStart() + line.textLength() < laidOut.size()) {
            // The last line shown takes the rest of the text, cut with an ellipsis if it does not fit.
            QString rest = laidOut.mid(line.textStart());
            rest.replace(QChar::LineSeparator, QLatin1Char(' '));
            if (text.size() > laidOut.size())
                rest += QChar(0x2026);
            lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
            break;
        }
        // A line of one unbreakable cluster wider than the column is still kept inside it.
        lines.append(metrics.horizontalAdvance(piece) > width
                         ? metrics.elidedText(piece, Qt::ElideRight, width)
                         : piece);
        if (lines.size() == maxLines)
            break;
    }
    layout.endLayout();
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}

// Draws the three columns with their own fonts and emphasis, and sizes rows to the value's lines.
class TreeValueDelegate : public QStyledItemDelegate {
public:
    explicit TreeValueDelegate(TreeValueList *view) : QStyledItemDelegate(view), m_view(view) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.text.clear();
        background.icon = QIcon();
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

        const bool selected = option.state & QStyle::State_Selected;
        const QPalette &palette = option.palette;
        const QString text = index.data(Qt::DisplayRole).toString();
        QRect area =
            option.rect.adjusted(0, verticalPadding, -TreeValueList::columnSpacing, -verticalPadding);
        painter->save();
        switch (index.column()) {
        case TreeValueModel::keyColumn: {
            painter->setFont(keyFont());
            painter->setPen(selected ? palette.color(QPalette::HighlightedText)
                                     : Theme::text(palette, Theme::Emphasis::primary));
            const QFontMetrics metrics(keyFont());
            area.setHeight(metrics.height());
            painter->drawText(area, Qt::AlignLeft | Qt::AlignTop,
                              metrics.elidedText(text, Qt::ElideMiddle, area.width()));
            break;
        }
        case TreeValueModel::typeColumn: {
            painter->setFont(typeFont());
            painter->setPen(selected ? palette.color(QPalette::HighlightedText)
                                     : Theme::text(palette, Theme::Emphasis::secondary));
            // Aligned on the first baseline of the row's callout-size text.
            const QFontMetrics metrics(typeFont());
            const int baseline = area.top() + QFontMetrics(valueFont()).ascent();
            painter->drawText(QPoint(area.left(), baseline),
                              metrics.elidedText(text, Qt::ElideRight, area.width()));
            break;
        }
        default: {
            const bool count = index.data(TreeValueModel::HasChildrenRole).toBool();
            painter->setFont(valueFont());
            painter->setPen(selected ? palette.color(QPalette::HighlightedText)
                                     : Theme::text(palette, count ? Theme::Emphasis::secondary
                                                                  : Theme::Emphasis::primary));
            const QFontMetrics metrics(valueFont());
            // Within the viewport, and no more lines than the row was sized for: a row laid out at an
            // earlier width waits for its new height with its text cut rather than overlapping the next.
            area.setWidth(m_view->valueTextWidth());
            const int fitting =
                std::max(1, (area.height() + metrics.lineSpacing() / 2) / metrics.lineSpacing());
            int top = area.top();
            for (const QString &line : wrappedLines(text, valueFont(), area.width(),
                                                    std::min(fitting, TreeValueList::maxValueLines))) {
                painter->drawText(QPoint(area.left(), top + metrics.ascent()), line);
                top += metrics.lineSpacing();
            }
            break;
        }
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const QFontMetrics metrics(valueFont());
        int lines = 1;
        if (index.column() == TreeValueModel::valueColumn) {
            const QString text = index.data(Qt::DisplayRole).toString();
            const int width = m_view->valueTextWidth();
            // Short single-line values need no layout.
            if (text.contains(QLatin1Char('\n')) ||
                metrics.horizontalAdvance(text.left(laidOutCharacters)) > width)
                lines = int(wrappedLines(text, valueFont(), width, TreeValueList::maxValueLines).size());
        }
        return QSize(0, std::max(lines * metrics.lineSpacing(), QFontMetrics(keyFont()).height()) +
                            2 * verticalPadding);
    }

private:
    TreeValueList *m_view;
};

} // namespace

TreeValueList::TreeValueList(const QList<TreeValue> &items, QWidget *parent)
    : QTreeView(parent), m_model(new TreeValueModel(items, this)), m_relayout(new QTimer(this))
{
    setObjectName(QStringLiteral("treeValueList"));
    setItemDelegate(new TreeValueDelegate(this));
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setUniformRowHeights(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setAllColumnsShowFocus(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No background of its own: the preview's colour shows through.
    viewport()->setAutoFillBackground(false);
    header()->setStretchLastSection(true);
    header()->setSectionResizeMode(QHeaderView::Fixed);
    // Row heights follow the value column's width. Laying out a document of 200,000 top-level rows takes
    // tens of milliseconds, so while the width keeps changing (a window being resized) it waits.
    m_relayout->setSingleShot(true);
    m_relayout->setInterval(150);
    connect(m_relayout, &QTimer::timeout, this, [this] { scheduleDelayedItemsLayout(); });
    connect(header(), &QHeaderView::sectionResized, this, [this](int section) {
        if (section == TreeValueModel::valueColumn)
            m_relayout->start();
    });
    // Last, so that the rows are laid out once, when the view is first shown.
    setModel(m_model);
}

QStringList TreeValueList::valueLines(const QString &text, int width, int maxLines)
{
    return wrappedLines(text, valueFont(), width, maxLines);
}

QString TreeValueList::currentValueText() const
{
    const TreeValue *value = m_model->value(currentIndex());
    return value ? value->value() : QString();
}

void TreeValueList::copyCurrentValue()
{
    if (currentIndex().isValid())
        DesktopServices::copyText(currentValueText());
}

void TreeValueList::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        copyCurrentValue();
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void TreeValueList::contextMenuEvent(QContextMenuEvent *event)
{
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid())
        return;
    setCurrentIndex(index);
    QMenu menu(this);
    menu.addAction(QStringLiteral("Copy Value"), this, &TreeValueList::copyCurrentValue);
    menu.exec(event->globalPos());
}

void TreeValueList::resizeEvent(QResizeEvent *event)
{
    QTreeView::resizeEvent(event);
    fitColumns();
}

int TreeValueList::valueTextWidth() const
{
    const int left = columnViewportPosition(TreeValueModel::valueColumn);
    const int right = std::min(left + columnWidth(TreeValueModel::valueColumn), viewport()->width());
    return std::max(0, right - left - columnSpacing);
}

void TreeValueList::fitColumns()
{
    const int width = viewport()->width();
    // Nested keys keep most of their room: two levels of indentation are set aside.
    const int fixed = columnSpacing + 2 * indentation() + typeWidth + columnSpacing;
    int keyWidth = std::clamp(width * 3 / 10, minKeyWidth, maxKeyWidth);
    // The value column holds its text and the spacing after it.
    const int shortfall = minValueWidth + columnSpacing - (width - fixed - keyWidth);
    if (shortfall > 0)
        keyWidth = std::max(narrowKeyWidth, keyWidth - shortfall);
    setColumnWidth(TreeValueModel::keyColumn, keyWidth + columnSpacing + 2 * indentation());
    setColumnWidth(TreeValueModel::typeColumn, typeWidth + columnSpacing);
}
