/*
 * Measures and paints font faces with one layout routine, so the height a row is given and the
 * content drawn in it come from the same steps. sizeHint runs block without a painter, and paint
 * runs it again with one; both must arrive at the same text width, or lines would wrap differently
 * from what was measured. Fonts, samples and face details come from the model, and nothing is kept
 * between calls.
 */
#include "previews/font/FontFaceDelegate.h"

#include "previews/font/FontFaceModel.h"
#include "widgets/Theme.h"
#include "widgets/Typography.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QTextLayout>

namespace {

constexpr int kInset = 20;
constexpr int kGap = 28;        // between a block and the divider after it
constexpr int kLineGap = 8;     // between the lines of a block
constexpr int kDesignBody = 13; // the design's body size, which the application font stands for
constexpr int kSampleLines = 2;

// Wraps `text` into `width` (at most `maxLines` lines, the last cut with an ellipsis when more would
// follow; 0 for no limit); draws it at `origin` when a painter is given. Answers the height.
qreal text(QPainter *painter, QString text, const QFont &font, const QColor &color, QPointF origin,
           qreal width, int maxLines = 0)
{
    // QTextLayout does not break lines at a newline character, but does at a line separator.
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font);
    QTextOption wrapping;
    wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrapping);
    layout.setCacheEnabled(true);
    qreal y = 0;
    QString cutLine;
    // Stays -1 while no line has been cut; otherwise the top of the cut line.
    qreal cutAt = -1;
    layout.beginLayout();
    for (int count = 0;; ++count) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width has to be set before the next createLine, since it decides where the following
        // line starts.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        const bool last = maxLines > 0 && count == maxLines - 1;
        // Text remains beyond the last allowed line, so that line is rebuilt from its start to the
        // end of the text and elided to the width.
        if (last && line.textStart() + line.textLength() < text.size()) {
            cutLine = QFontMetricsF(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            cutAt = y;
        }
        y += line.height();
        if (last)
            break;
    }
    layout.endLayout();
    if (painter) {
        painter->save();
        painter->setPen(color);
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            if (cutAt >= 0 && i == layout.lineCount() - 1) {
                painter->setFont(font);
                // drawText takes a baseline, hence the added ascent; QTextLine::draw below works
                // from the line's own position in the layout.
                painter->drawText(origin + QPointF(0, cutAt + line.ascent()), cutLine);
            } else {
                line.draw(painter, origin);
            }
        }
        painter->restore();
    }
    return y;
}

} // namespace

const QString FontFaceDelegate::characterSet =
    QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ\nabcdefghijklmnopqrstuvwxyz\n0123456789 !@#$%&*()?.,;:");

FontFaceDelegate::FontFaceDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

QFont FontFaceDelegate::sized(const QFont &face, int designSize)
{
    QFont font = face;
    // pointSizeF is -1 for a font sized in pixels, so 10 stands in for it.
    const qreal body = QApplication::font().pointSizeF() > 0 ? QApplication::font().pointSizeF() : 10.0;
    // With a 10 point application font, design size 40 becomes 10 * 40 / 13, about 30.8 points.
    font.setPointSizeF(body * designSize / kDesignBody);
    return font;
}

qreal FontFaceDelegate::block(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index,
                              qreal width) const
{
    const auto *model = qobject_cast<const FontFaceModel *>(index.model());
    if (!model)
        return 0;
    const FontFace &face = model->face(index.row());
    const QFont font = model->font(index.row());
    const QPalette &palette = option.palette;
    const QColor primary = Theme::text(palette, Theme::Emphasis::primary);
    const QColor secondary = Theme::text(palette, Theme::Emphasis::secondary);
    const qreal x = option.rect.x() + kInset;
    // The first row alone carries the top inset, and sizeHint counts it too because it passes
    // through here.
    qreal y = option.rect.y() + (index.row() == 0 ? kInset : 0);

    // Advances y by the height used, with or without a painter, which keeps measuring and drawing
    // in step.
    const auto line = [&](const QString &content, const QFont &lineFont, const QColor &color, int maxLines) {
        y += text(painter, content, lineFont, color, QPointF(x, y), width, maxLines);
    };
    line(face.displayName.isEmpty() ? face.fontName : face.displayName,
         Typography::font(Typography::Role::headline), primary, 0);
    y += kLineGap;
    line(face.details(), Typography::font(Typography::Role::caption), secondary, 0);
    // Without fonts the block ends after the details line, and font above is an unused default.
    if (model->hasSamples()) {
        for (int size : sampleSizes) {
            y += kLineGap;
            line(model->sample(), sized(font, size), primary, kSampleLines);
        }
        y += kLineGap;
        line(characterSet, sized(font, characterSetSize), secondary, 0);
    }
    y += kGap;
    if (painter) {
        painter->fillRect(QRectF(x, y, width, 1), Theme::primary(palette, 0.12));
    }
    y += 1;
    const bool lastRow = index.row() == model->rowCount() - 1;
    // After its text a row adds 28 + 1 + 28 = 57, but the last one 28 + 1 + 20 = 49, closing the
    // column with the inset.
    y += lastRow ? kInset : kGap;
    return y - option.rect.y();
}

void FontFaceDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const
{
    painter->save();
    painter->setRenderHint(QPainter::TextAntialiasing);
    if (option.state & QStyle::State_Selected) {
        // The selected face is the one whose details line Copy takes.
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(Theme::withAlpha(Theme::accent(option.palette), 0.12));
        const int top = index.row() == 0 ? kInset : 0;
        // The highlight reaches 10 outside the text at each side, starts 10 down on the first row,
        // and stops 14 above the row's bottom.
        painter->drawRoundedRect(QRectF(option.rect).adjusted(kInset / 2, top / 2, -kInset / 2, -kGap / 2), 8,
                                 8);
    }
    block(painter, option, index, std::max(1, option.rect.width() - 2 * kInset));
    painter->restore();
}

QSize FontFaceDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *view = qobject_cast<const QAbstractItemView *>(parent());
    // Wrapping decides the height, so the real viewport width is used where the parent is a view:
    // 600 wide leaves 560 for text. Paint derives its width from the row's rectangle, which must
    // therefore be as wide as the viewport.
    const int width = view ? view->viewport()->width() : option.rect.width();
    QStyleOptionViewItem measured = option;
    measured.rect = QRect(0, 0, width, 0);
    // Rounded up so that a fractional height does not cut the row short.
    return QSize(width, int(std::ceil(block(nullptr, measured, index, std::max(1, width - 2 * kInset)))));
}
