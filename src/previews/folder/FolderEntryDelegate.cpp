/*
 * Lays out and paints folder rows from fixed paddings: icon at the left, name above bar in the
 * middle, size text at the right. The two static helpers compute the geometry from their arguments
 * alone, and paint builds on them, deriving the name's place from the bar's. sizeHint has to
 * reserve the same stack of name, gap and bar that barRect centres, so a change to one needs a
 * change to the other.
 */
#include "previews/folder/FolderEntryDelegate.h"

#include "platform/ByteCount.h"
#include "previews/FileIcon.h"
#include "previews/folder/FolderEntryModel.h"
#include "widgets/Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int nameToBar = 3;

QFont nameFont(const QStyleOptionViewItem &option)
{
    return Typography::font(Typography::Role::body, option.font);
}

QFont sizeFont(const QStyleOptionViewItem &option)
{
    return Typography::font(Typography::Role::callout, option.font);
}

} // namespace

QRect FolderEntryDelegate::columnRect(const QRect &row)
{
    // QRect::right() is the last pixel inside the rectangle. A row covering x 0 to 399 gives left
    // 42 (14 + 20 + 8) and right 297 (399 - 14 - 80 - 8), a column 256 wide.
    const int left = row.left() + horizontalPadding + iconSide + spacing;
    const int right = row.right() - horizontalPadding - sizeBoxWidth - spacing;
    // In a row too narrow for the fixed parts, right falls before left; the max keeps the column
    // at least one pixel wide.
    return QRect(QPoint(left, row.top()), QPoint(std::max(left, right), row.bottom()));
}

QRectF FolderEntryDelegate::barRect(const QRect &column, double fraction, int nameHeight)
{
    const qreal width = std::max<qreal>(2, column.width() * std::clamp(fraction, 0.0, 1.0));
    // Centres the name, gap and bar as one stack. In a column 40 high with a 17 high name the
    // stack is 24, so 8 stay free above it and the bar starts at 8 + 17 + 3 = 28.
    const qreal top = column.top() + (column.height() - (nameHeight + nameToBar + barHeight)) / 2.0 +
                      nameHeight + nameToBar;
    return QRectF(column.left(), top, width, barHeight);
}

QSize FolderEntryDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    const int content = std::max(iconSide, QFontMetrics(nameFont(option)).height() + nameToBar + barHeight);
    // The width covers just the fixed parts, 144 in all, with nothing reserved for the name, which
    // paint elides.
    return QSize(horizontalPadding * 2 + iconSide + spacing * 2 + sizeBoxWidth,
                 content + 2 * verticalPadding);
}

void FolderEntryDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    // The cast needs the model itself as the view's model: an index from a proxy would leave the
    // row unpainted.
    const auto *model = qobject_cast<const FolderEntryModel *>(index.model());
    if (!model)
        return;
    const FileNode &entry = *model->entry(index.row());
    const QRect row = option.rect;
    const QPalette &palette = option.palette;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // The row is one button: a faint fill under the pointer, a stronger one on the current row.
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver)) {
        // Selection wins when the current row is also under the pointer.
        const qreal opacity = (option.state & QStyle::State_Selected) ? 0.08 : 0.04;
        painter->setPen(Qt::NoPen);
        painter->setBrush(Theme::primary(palette, opacity));
        painter->drawRoundedRect(QRectF(row).adjusted(4, 1, -4, -1), 6, 6);
    }

    const QRect icon(row.left() + horizontalPadding, row.top() + (row.height() - iconSide) / 2, iconSide,
                     iconSide);
    FileIcon::shared().paint(painter, icon, entry, palette.color(QPalette::WindowText));

    const QRect column = columnRect(row);
    const QFont font = nameFont(option);
    const QFontMetrics metrics(font);
    const QRectF bar = barRect(column, model->fraction(index.row()), metrics.height());
    // Placed upwards from the bar, so both follow the centring in barRect.
    const QRect name(column.left(), int(bar.top()) - nameToBar - metrics.height(), column.width(),
                     metrics.height());
    painter->setFont(font);
    painter->setPen(Theme::text(palette, Theme::Emphasis::primary));
    painter->drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(entry.name(), Qt::ElideMiddle, name.width()));

    painter->setPen(Qt::NoPen);
    painter->setBrush(Theme::withAlpha(Theme::accent(palette), 0.55));
    painter->drawRoundedRect(bar, barHeight / 2.0, barHeight / 2.0);

    // The + 1 makes up for right() being inclusive: with a right edge of 399 the box covers 306 to
    // 385, leaving 14 pixels of padding.
    const QRect sizeBox(row.right() - horizontalPadding - sizeBoxWidth + 1, row.top(), sizeBoxWidth,
                        row.height());
    painter->setFont(sizeFont(option));
    painter->setPen(Theme::text(palette, Theme::Emphasis::secondary));
    painter->drawText(sizeBox, Qt::AlignRight | Qt::AlignVCenter, ByteCount::format(entry.size()));
    painter->restore();
}
