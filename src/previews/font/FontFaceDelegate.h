#pragma once

#include <QStyledItemDelegate>

class FontFaceModel;

// Draws one face of a font file as a block: its name in the headline font, its details line, the sample
// text in the face at three sizes (at most two lines each), and the character set; a divider follows
// every block. The blocks of a list form one column inset 20 from the view's edges with 28 between a
// block and its divider.
class FontFaceDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Sample sizes, in the order drawn, and the size of the character set.
    static constexpr int sampleSizes[3] = {14, 24, 40};
    static constexpr int characterSetSize = 20;
    static const QString characterSet;

    explicit FontFaceDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The face's font at a size of the window's design (body text = 13), scaled as all fonts are.
    static QFont sized(const QFont &face, int designSize);

private:
    // Lays the block out in `width` and, with a painter, draws it; answers the height used.
    qreal block(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                qreal width) const;
};
