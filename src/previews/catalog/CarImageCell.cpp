/*
 * Paints one cell of the image grid: a rounded square with the thumbnail, up to two centred lines
 * of name, and a secondary line. setSlot supplies the geometry that sizeHint and cellRect use, and
 * paint() passes the centred cell on to paintCell. Wrapped names are cached per name for the
 * current cell width. The vertical steps in paintCell and the sum in cellHeight describe the same
 * layout and have to change together.
 */
#include "previews/catalog/CarImageCell.h"

#include "previews/catalog/CarImageGridModel.h"
#include "widgets/Checkerboard.h"
#include "widgets/Theme.h"
#include "widgets/Typography.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace {

// Lays `text` out in lines of `width`; gives the number of lines, stopping early past `limit` (the
// lines themselves go to `lines` when asked for).
int layOut(const QString &text, const QFont &font, int width, int limit, QStringList *lines = nullptr)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines)
            lines->append(text.mid(line.textStart(), line.textLength()).trimmed());
        // With a limit of 2, a third line makes the count 3 and ends the loop. A result above the
        // limit thus means too many, not how many, and `lines` then holds the extra line as well.
        if (++count > limit)
            break;
    }
    layout.endLayout();
    return count;
}

// The first half of `kept` characters, an ellipsis, then the second half.
QString middleElided(const QString &text, int kept)
{
    // An odd count gives the extra character to the front: 5 kept of "abcdefgh" gives "abc…gh".
    return text.left((kept + 1) / 2) + QChar(0x2026) + text.right(kept / 2);
}

} // namespace

CarImageCell::CarImageCell(const CarImageGridModel *model, QObject *parent)
    : QStyledItemDelegate(parent), m_model(model)
{
}

void CarImageCell::setSlot(const QSize &slot, int cellWidth)
{
    // The cached lines were wrapped for the old width; a change of the slot alone leaves them
    // valid.
    if (cellWidth != m_cellWidth)
        m_lines.clear();
    m_slot = slot;
    m_cellWidth = cellWidth;
}

QFont CarImageCell::nameFont()
{
    return Typography::font(Typography::Role::caption);
}

QFont CarImageCell::secondaryFont()
{
    QFont font = Typography::font(Typography::Role::caption);
    font.setPointSizeF(font.pointSizeF() * 0.9);
    return font;
}

int CarImageCell::cellHeight()
{
    const QFontMetrics name(nameFont());
    const QFontMetrics secondary(secondaryFont());
    // Two name lines are reserved even for a short name, so the height does not depend on the
    // group.
    return square + spacing + 2 * name.lineSpacing() + spacing + secondary.height();
}

QRect CarImageCell::cellRect(const QRect &slot) const
{
    const int height = cellHeight();
    return QRect(slot.left() + (slot.width() - m_cellWidth) / 2, slot.top() + (slot.height() - height) / 2,
                 m_cellWidth, height);
}

QStringList CarImageCell::nameLines(const QString &name, const QFont &font, int width)
{
    QStringList lines;
    if (layOut(name, font, width, 2, &lines) <= 2)
        return lines;
    // The most characters that still fit on two lines with the middle left out.
    int fits = 0;
    // A binary search between a count taken to fit (0, the ellipsis alone) and one that does not
    // (the whole name). For 40 characters it tries 20 first, then 30 or 10, until the two bounds
    // are neighbours.
    int tooMany = int(name.size());
    while (tooMany - fits > 1) {
        const int kept = (fits + tooMany) / 2;
        if (layOut(middleElided(name, kept), font, width, 2) <= 2)
            fits = kept;
        else
            tooMany = kept;
    }
    lines.clear();
    layOut(middleElided(name, fits), font, width, 2, &lines);
    // layOut can append one line past its limit, hence the cut.
    return lines.mid(0, 2);
}

void CarImageCell::paintCell(QPainter *painter, const QRect &cell, const CarImageGroup &group,
                             const QPalette &palette, bool focused) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);

    const QRect squareRect(cell.left() + (cell.width() - square) / 2, cell.top(), square, square);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(squareRect), radius, radius);
    painter->save();
    // Intersecting keeps the clip the view has already set. The inner save and restore end this
    // clip before the border and the text, which it would otherwise cut.
    painter->setClipPath(shape, Qt::IntersectClip);
    Checkerboard::paint(*painter, squareRect, palette);
    const QImage thumbnail = CarImageGridModel::thumbnail(group);
    if (!thumbnail.isNull()) {
        const QRectF box = QRectF(squareRect).adjusted(imageInset, imageInset, -imageInset, -imageInset);
        // Small thumbnails are enlarged as well: 40 × 20 in a box of 80 × 80 is drawn at 80 × 40.
        const QSizeF fitted = QSizeF(thumbnail.size()).scaled(box.size(), Qt::KeepAspectRatio);
        painter->drawImage(QRectF(box.center() - QPointF(fitted.width(), fitted.height()) / 2, fitted),
                           thumbnail);
    }
    painter->restore();
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(focused ? Theme::accent(palette) : Theme::primary(palette, 0.08), focused ? 2 : 1));
    // A pen is centred on its path, so the outline moves in by half its width, 1 for the 2-wide
    // pen and 0.5 for the 1-wide one, and stays inside the square.
    const qreal edge = focused ? 1 : 0.5;
    painter->drawRoundedRect(QRectF(squareRect).adjusted(edge, edge, -edge, -edge), radius - edge,
                             radius - edge);

    const QFont name = nameFont();
    const QFontMetrics nameMetrics(name);
    auto cached = m_lines.constFind(group.name);
    // The key is the name without the width, so `cell` should be as wide as the last setSlot said;
    // cellRect ensures that for paint().
    if (cached == m_lines.constEnd())
        cached = m_lines.insert(group.name, nameLines(group.name, name, cell.width()));
    painter->setFont(name);
    painter->setPen(palette.color(QPalette::WindowText));
    // QRect::bottom() is the last row inside the rectangle, so the 1 leads to the first row below
    // it.
    int top = squareRect.bottom() + 1 + spacing;
    for (const QString &line : *cached) {
        painter->drawText(QRect(cell.left(), top, cell.width(), nameMetrics.height()),
                          Qt::AlignHCenter | Qt::AlignTop, line);
        // This also runs after the last line, which is why one line spacing is taken off again for
        // the secondary line.
        top += nameMetrics.lineSpacing();
    }

    const QFont secondary = secondaryFont();
    const QFontMetrics secondaryMetrics(secondary);
    painter->setFont(secondary);
    painter->setPen(Theme::text(palette, Theme::Emphasis::secondary));
    // Right under the name, whether it took one line or two.
    const int secondaryTop = top - nameMetrics.lineSpacing() + nameMetrics.height() + spacing;
    painter->drawText(
        QRect(cell.left(), secondaryTop, cell.width(), secondaryMetrics.height()),
        Qt::AlignHCenter | Qt::AlignTop,
        secondaryMetrics.elidedText(CarImageGridModel::secondaryLine(group), Qt::ElideRight, cell.width()));
    painter->restore();
}

void CarImageCell::paint(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &index) const
{
    // The group comes from m_model by row number, so the view's rows have to match that model's.
    if (!index.isValid() || index.row() >= m_model->rowCount())
        return;
    // The accent ring needs an active window as well as focus.
    const bool focused = (option.state & QStyle::State_HasFocus) && (option.state & QStyle::State_Active);
    paintCell(painter, cellRect(option.rect), m_model->group(index.row()), option.palette, focused);
}

QSize CarImageCell::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return m_slot;
}
