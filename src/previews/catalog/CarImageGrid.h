#pragma once

#include <QListView>

class CarImageCell;
class CarImageGridModel;

// The asset catalog's image grid: cells in adaptive columns between 116 and 160 points wide, 12 apart,
// rows 14 apart, 14 points of padding, the columns centred when the widest do not fill the width. A click
// on a cell (or Return on the current one) asks for its detail; the context menu asks with the row.
class CarImageGrid : public QListView {
    Q_OBJECT

public:
    static constexpr int minColumn = 116;
    static constexpr int maxColumn = 160;
    static constexpr int columnSpacing = 12;
    static constexpr int rowSpacing = 14;
    static constexpr int padding = 14;

    explicit CarImageGrid(CarImageGridModel *model, QWidget *parent = nullptr);

    CarImageGridModel *gridModel() const { return m_model; }
    CarImageCell *cell() const { return m_cell; }
    int columnCount() const { return m_columns; }
    int columnWidth() const;
    // The rows whose cells lie within the viewport, in order; with `ahead`, also those within that many
    // viewport heights below it.
    QList<int> rowsInView(int ahead = 0) const;
    // How many columns fit into `width` (the content width inside the padding) and how wide each is.
    static std::pair<int, int> columns(int width);

signals:
    void groupActivated(int row);
    void contextMenuRequested(int row, const QPoint &globalPosition);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void relayout();

    CarImageGridModel *m_model;
    CarImageCell *m_cell;
    int m_columns = 0;
};
