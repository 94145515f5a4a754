#pragma once

#include <QFont>
#include <QHash>
#include <QPalette>
#include <QStringList>
#include <QStyledItemDelegate>

class CarImageGridModel;
struct CarImageGroup;

// Draws one cell of the asset catalog grid: the group's best image fitted into a rounded square on the
// checkerboard with a hairline border, the name below on at most two lines (shortened in the middle),
// and a second line with the scale and pixel size, or the number of renditions. A cell's rectangle is
// its whole grid slot; the cell is drawn centred in it at the column width.
class CarImageCell : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int square = 104;   // the image square, in points
    static constexpr int imageInset = 8; // between the square's edge and the image
    static constexpr qreal radius = 10;
    static constexpr int spacing = 6; // between the square, the name and the second line

    explicit CarImageCell(const CarImageGridModel *model, QObject *parent = nullptr);

    // The grid slot (cell plus the gaps around it) and the width of the cell itself.
    void setSlot(const QSize &slot, int cellWidth);
    QSize slot() const { return m_slot; }
    int cellWidth() const { return m_cellWidth; }

    // The height of a cell: the square, two name lines and the second line.
    static int cellHeight();
    // Where the cell of a slot lies, centred in it.
    QRect cellRect(const QRect &slot) const;
    // The name as at most two centred lines of `width`, shortened in the middle with "…" when longer.
    static QStringList nameLines(const QString &name, const QFont &font, int width);
    static QFont nameFont();
    // The smaller caption size of the second line.
    static QFont secondaryFont();
    // Draws `group` as a cell into `cell`.
    void paintCell(QPainter *painter, const QRect &cell, const CarImageGroup &group, const QPalette &palette,
                   bool focused) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    const CarImageGridModel *m_model;
    QSize m_slot;
    int m_cellWidth = 0;
    mutable QHash<QString, QStringList> m_lines; // name -> its lines at the current cell width
};
