#pragma once

#include <QStyledItemDelegate>

// Draws one entry of the folder preview: its icon, its name with a bar below it showing the entry's
// share of the folder's bytes, and its size at the trailing edge.
class FolderEntryDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int iconSide = 20;
    static constexpr int spacing = 8;
    static constexpr int sizeBoxWidth = 80;
    static constexpr int barHeight = 4;
    static constexpr int horizontalPadding = 14;
    static constexpr int verticalPadding = 6;

    using QStyledItemDelegate::QStyledItemDelegate;

    // The column of the name and the bar within a row's rectangle.
    static QRect columnRect(const QRect &row);
    // The bar of an entry with `fraction` of the folder's bytes, below the name in `column`: as wide as
    // the column times the fraction, never narrower than 2.
    static QRectF barRect(const QRect &column, double fraction, int nameHeight);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
