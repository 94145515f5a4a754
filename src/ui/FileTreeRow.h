#pragma once

#include <QStyledItemDelegate>

// Draws one row of the file tree: indented by depth × 14, a 12-wide disclosure slot (a chevron for
// folders while not filtering, turned down when open), the file's icon at 16, its name shortened in the
// middle (while filtering with its path below, shortened at the head) and its size at the trailing edge.
// Every row of one kind has the same height, so the list can lay out 100,000 of them without asking.
class FileTreeRow : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int indentStep = 14;
    static constexpr int disclosureWidth = 12;
    static constexpr int spacing = 4;
    static constexpr int iconSide = 16;
    static constexpr int inset = 10;

    explicit FileTreeRow(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The disclosure slot of a row of `depth` drawn in `row`.
    static QRect disclosureRect(const QRect &row, int depth);
};
