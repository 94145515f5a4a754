#include "previews/catalog/CarImageGrid.h"

#include "previews/catalog/CarImageCell.h"
#include "previews/catalog/CarImageGridModel.h"

#include <QKeyEvent>
#include <QScrollBar>

CarImageGrid::CarImageGrid(CarImageGridModel *model, QWidget *parent)
    : QListView(parent), m_model(model), m_cell(new CarImageCell(model, this))
{
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setContextMenuPolicy(Qt::CustomContextMenu);
    viewport()->setAutoFillBackground(false);
    setItemDelegate(m_cell);
    setModel(model);
    verticalScrollBar()->setSingleStep(24);

    connect(this, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid())
            emit groupActivated(index.row());
    });
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint &position) {
        const QModelIndex index = indexAt(position);
        if (index.isValid())
            emit contextMenuRequested(index.row(), viewport()->mapToGlobal(position));
    });
    relayout();
}

std::pair<int, int> CarImageGrid::columns(int width)
{
    const int count = std::max(1, (width + columnSpacing) / (minColumn + columnSpacing));
    const int each = (width - columnSpacing * (count - 1)) / count;
    return {count, std::clamp(each, minColumn, maxColumn)};
}

QList<int> CarImageGrid::rowsInView(int ahead) const
{
    QList<int> rows;
    const QRect area = viewport()->rect().adjusted(0, 0, 0, ahead * viewport()->height());
    const int count = model() ? model()->rowCount() : 0;
    for (int row = 0; row < count; ++row)
        if (visualRect(model()->index(row, 0)).intersects(area))
            rows.append(row);
    return rows;
}

int CarImageGrid::columnWidth() const
{
    return m_cell->cellWidth();
}

void CarImageGrid::relayout()
{
    // The slots are as wide as a column plus its gap and as high as a cell plus the row gap; the view's
    // margins give the rest of the padding, and centre the columns when they are at their widest.
    // The list lays wrapping rows out as if its vertical scroll bar were shown, so its width is kept free,
    // and wraps a row whose last slot ends exactly at the edge, so one pixel more is.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    const int content = std::max(0, width() - 2 * frameWidth() - scrollBar - 2 * padding - 1);
    const auto [count, each] = columns(content);
    const int used = count * each + (count - 1) * columnSpacing;
    const int extra = std::max(0, content - used);
    const int sideGap = columnSpacing / 2;
    const int rowGap = rowSpacing / 2;
    setViewportMargins(padding - sideGap + extra / 2, padding - rowGap,
                       padding - sideGap + (extra - extra / 2), padding - rowGap);
    const QSize slot(each + columnSpacing, CarImageCell::cellHeight() + rowSpacing);
    m_columns = count;
    if (slot != m_cell->slot() || each != m_cell->cellWidth()) {
        m_cell->setSlot(slot, each);
        setGridSize(slot);
    }
}

void CarImageGrid::resizeEvent(QResizeEvent *event)
{
    relayout();
    QListView::resizeEvent(event);
}

void CarImageGrid::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        current.isValid()) {
        emit groupActivated(current.row());
        return;
    }
    QListView::keyPressEvent(event);
}
