/*
 * Paints one row of the file list and works out its height. The FileTreeModel behind the index
 * supplies the node, its depth and whether paths are shown, which chooses between one line with a
 * chevron and two lines without. paint places the slot and icon from the leading edge and the size
 * from the trailing edge, then gives the name what is left between them. The pane tests mouse
 * presses against the same disclosureRect, so the drawn chevron and its click area stay together.
 */
#include "FileTreeRow.h"

#include "FileTreeModel.h"
#include "previews/FileIcon.h"
#include "widgets/Theme.h"
#include "widgets/Typography.h"

#include "platform/ByteCount.h"

#include <QAbstractItemView>
#include <QPainter>

namespace {

using Typography::Role;

// The chevron's half height: the caption's x-height, as a small bold glyph would be.
qreal chevronReach()
{
    // An x-height of 7 gives a reach of 4; an x-height of 4 would give 2.5 and is raised to 3, so
    // the chevron stays visible with small fonts.
    return std::max(3.0, QFontMetricsF(Typography::font(Role::caption)).xHeight() * 0.5 + 0.5);
}

// A chevron pointing right (or, open, down) around `centre`, stroked so that it reads at any scale.
void drawChevron(QPainter *painter, const QPointF &centre, bool open, const QColor &color)
{
    const qreal reach = chevronReach();
    const qreal depth = reach * 0.55;
    QPen pen(color, 1.6);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter->save();
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->translate(centre);
    // The painter's y axis points down, so 90 degrees turns clockwise and the tip at (depth, 0)
    // lands at (0, depth), pointing down. It has to follow the translate, or the chevron would
    // swing around the painter's origin.
    if (open)
        painter->rotate(90);
    const QPointF points[] = {{-depth, -reach}, {depth, 0}, {-depth, reach}};
    painter->drawPolyline(points, 3);
    painter->restore();
}

} // namespace

FileTreeRow::FileTreeRow(QObject *parent) : QStyledItemDelegate(parent) {}

QRect FileTreeRow::disclosureRect(const QRect &row, int depth)
{
    // At depth 2 in a row starting at 0 the slot starts at 10 + 2 * 14 = 38 and covers 38 to 49.
    return QRect(row.left() + inset + depth * indentStep, row.top(), disclosureWidth, row.height());
}

QSize FileTreeRow::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const auto *rows = qobject_cast<const FileTreeModel *>(index.model());
    const int name = QFontMetrics(Typography::font(Role::body)).height();
    // With a body font 17 high a plain row is max(16, 17) + 8 = 25 high; with a caption font 13
    // high a row with its path is 17 + 13 + 8 = 38. Nothing here depends on the node, which the
    // list's uniform item sizes rely on.
    int height = std::max(iconSide, name) + 8;
    if (rows && rows->showsPaths())
        height = name + QFontMetrics(Typography::font(Role::caption)).height() + 8;
    return QSize(200, height);
}

void FileTreeRow::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *rows = qobject_cast<const FileTreeModel *>(index.model());
    const FileNodePtr node = rows ? rows->node(index) : nullptr;
    // Leaves before the painter is saved, so save and restore stay paired.
    if (!node)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QPalette &palette = option.palette;
    const QRect row = option.rect;

    // The selection: the accent colour while the list has the focus, a faint fill otherwise.
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const bool active = option.widget && option.widget->hasFocus();
    const bool onAccent = selected && active;
    if (selected) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(onAccent ? Theme::accent(palette) : Theme::primary(palette, 0.1));
        painter->drawRoundedRect(QRectF(row).adjusted(4, 1, -4, -1), 5, 5);
    }
    const QColor ink =
        onAccent ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::WindowText);
    // On the accent the lower levels are stronger, or the size would be a faint tint on the highlight.
    auto inkAt = [&ink, onAccent](Theme::Emphasis level) {
        return Theme::withAlpha(ink, onAccent ? Theme::opacityOnAccent(level) : Theme::opacity(level));
    };

    const int depth = rows->depth(index);
    const QRect slot = disclosureRect(row, depth);
    if (node->isDirectory() && !rows->showsPaths())
        drawChevron(painter, QRectF(slot).center(), index.data(FileTreeModel::ExpandedRole).toBool(),
                    inkAt(Theme::Emphasis::secondary));

    // QRect::right() is the last pixel inside the rectangle, so 1 is added to reach the first one
    // after it: a slot covering 38 to 49 puts the icon at 54.
    const int iconLeft = slot.right() + 1 + spacing;
    const QRect iconRect(iconLeft, row.top() + (row.height() - iconSide) / 2, iconSide, iconSide);
    FileIcon::shared().paint(painter, iconRect, *node, ink);

    // The size at the trailing edge, then the name (and path) in what is left.
    const QFont captionFont = Typography::font(Role::caption);
    const QFontMetrics caption(captionFont);
    const QString size = ByteCount::format(node->size());
    const int sizeWidth = caption.horizontalAdvance(size);
    const int right = row.right() - inset;
    painter->setFont(captionFont);
    painter->setPen(inkAt(Theme::Emphasis::tertiary));
    // The extra pixel of width makes the rectangle end exactly on `right`, as its left edge is
    // counted back from there.
    painter->drawText(QRect(right - sizeWidth, row.top(), sizeWidth + 1, row.height()),
                      Qt::AlignRight | Qt::AlignVCenter, size);

    const int textLeft = iconRect.right() + 1 + spacing;
    // In a row 300 wide at depth 0 with a size 40 wide, the text starts at 46 and gets 289 - 40 -
    // 4 - 46 = 199. A deep folder in a narrow pane would make this negative, hence the floor of 0.
    const int textWidth = std::max(0, right - sizeWidth - spacing - textLeft);
    const QFont nameFont = Typography::font(Role::body);
    const QFontMetrics name(nameFont);
    painter->setFont(nameFont);
    painter->setPen(ink);
    if (!rows->showsPaths()) {
        painter->drawText(QRect(textLeft, row.top(), textWidth, row.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          name.elidedText(node->name(), Qt::ElideMiddle, textWidth));
    } else {
        // Name and path are centred as one block: in a row 38 high with lines of 17 and 13, the
        // name starts 4 below the top.
        const int top = row.top() + (row.height() - name.height() - caption.height()) / 2;
        painter->drawText(QRect(textLeft, top, textWidth, name.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          name.elidedText(node->name(), Qt::ElideMiddle, textWidth));
        painter->setFont(captionFont);
        painter->setPen(inkAt(Theme::Emphasis::secondary));
        painter->drawText(QRect(textLeft, top + name.height(), textWidth, caption.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          caption.elidedText(node->id(), Qt::ElideLeft, textWidth));
    }
    painter->restore();
}
