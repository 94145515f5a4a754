/*
 * Flows items into lines for a given width. The size hint, the height for a width and the actual
 * placement all go through the same static line breaking with the same sizes and spacing, so the
 * height a parent reserves matches the lines that are then laid out.
 */
#include "widgets/FlexibleWrap.h"

#include <QWidget>

#include <algorithm>

FlexibleWrap::Arrangement FlexibleWrap::arrange(const QList<QSize> &sizes, int spacing, int width)
{
    const int available = width < 0 ? 10 : width;
    Arrangement arrangement;
    int x = 0;
    int y = 0;
    int lineHeight = 0;
    int widest = 0;
    for (const QSize &size : sizes) {
        // The first item on a line is placed even if it is too wide. With width 100, spacing 6 and
        // items 40, 50 and 30 wide, the second starts at 46 and ends at 96; x is then 102, so the
        // third wraps.
        if (x > 0 && x + size.width() > available) {
            y += lineHeight + spacing;
            x = 0;
            lineHeight = 0;
        }
        arrangement.positions.append(QPoint(x, y));
        x += size.width() + spacing;
        lineHeight = std::max(lineHeight, size.height());
        widest = std::max(widest, x);
    }
    // Never narrower than the available width: the example above gives 102, trailing spacing
    // included. Without items the height is 0.
    arrangement.size = QSize(std::max(widest, available), y + lineHeight);
    return arrangement;
}

FlexibleWrap::FlexibleWrap(QWidget *parent, int spacing) : QLayout(parent)
{
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

FlexibleWrap::~FlexibleWrap()
{
    // The layout owns its items; one removed by takeAt passes to the caller and is no longer
    // deleted here.
    qDeleteAll(m_items);
}

void FlexibleWrap::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

int FlexibleWrap::count() const
{
    return int(m_items.size());
}

QLayoutItem *FlexibleWrap::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *FlexibleWrap::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlexibleWrap::wrapSpacing() const
{
    // Guards against a negative spacing, which QLayout uses for "not set".
    return std::max(0, spacing());
}

QList<QSize> FlexibleWrap::itemSizes() const
{
    QList<QSize> sizes;
    // An empty item, such as a hidden widget, counts as zero-sized but keeps its entry, so indexes
    // match m_items in setGeometry. It still adds one spacing to its line.
    for (QLayoutItem *item : m_items)
        sizes.append(item->isEmpty() ? QSize(0, 0) : item->sizeHint());
    return sizes;
}

QSize FlexibleWrap::sizeHint() const
{
    return arrange(itemSizes(), wrapSpacing(), -1).size;
}

QSize FlexibleWrap::minimumSize() const
{
    // The widest item sets the narrowest the layout can be; its height follows from heightForWidth.
    int widest = 0;
    for (const QSize &size : itemSizes())
        widest = std::max(widest, size.width());
    return QSize(widest, 0);
}

int FlexibleWrap::heightForWidth(int width) const
{
    return arrange(itemSizes(), wrapSpacing(), width).size.height();
}

void FlexibleWrap::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QList<QSize> sizes = itemSizes();
    const Arrangement arrangement = arrange(sizes, wrapSpacing(), rect.width());
    // Positions are relative to the layout, hence the shift by the rectangle's corner.
    for (qsizetype i = 0; i < m_items.size(); ++i)
        m_items[i]->setGeometry(QRect(rect.topLeft() + arrangement.positions[i], sizes[i]));
}
