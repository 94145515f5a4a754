/*
 * Draws a row of the file list: the selection fill, a folder's chevron, the icon, the size at the
 * trailing edge and the name in the space between. disclosureRect() serves both paint() and the
 * pane's mouse handling, so the chevron reacts where it is drawn. The model's path mode switches
 * sizeHint() and paint() together to a second line for the path, so a change to one layout needs
 * the matching change in the other.
 */
#include "FileTreeRow.h"

#include "FileTreeModel.h"
#include "previews/FileIcon.h"
#include "previews/Look.h"
#include "previews/Symbols.h"
#include "previews/Typography.h"

#include "platform/ByteCount.h"

#include <QAbstractItemView>
#include <QPainter>

namespace {

using Typography::Role;

// The chevron is drawn at the caption's size, as a small bold glyph would be.
int chevronSide()
{
    return std::max(8, QFontMetrics(Typography::font(Role::caption)).ascent());
}

} // namespace

FileTreeRow::FileTreeRow(QObject *parent) : QStyledItemDelegate(parent) {}

// The slot spans the full row height, which gives the small glyph a taller click target. A row at
// depth 2 has it two indentStep further right than one at depth 0.
QRect FileTreeRow::disclosureRect(const QRect &row, int depth)
{
    return QRect(row.left() + inset + depth * indentStep, row.top(), disclosureWidth, row.height());
}

QSize FileTreeRow::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const auto *rows = qobject_cast<const FileTreeModel *>(index.model());
    const int name = QFontMetrics(Typography::font(Role::body)).height();
    int height = std::max(iconSide, name) + 8;
    // Two lines of text replace the icon as the measure of height: a body height of 17 and a
    // caption height of 14 give 17 + 14 + 8 = 39.
    if (rows && rows->showsPaths())
        height = name + QFontMetrics(Typography::font(Role::caption)).height() + 8;
    return QSize(200, height);
}

QPixmap FileTreeRow::chevron(const QColor &color, qreal ratio) const
{
    // The key includes alpha, because inks of different emphasis may differ in nothing else, and
    // the pixel ratio, because screens may differ in it. Opaque black at ratio 2 gives
    // "#ff000000@2".
    const QString key = color.name(QColor::HexArgb) + QLatin1Char('@') + QString::number(ratio);
    auto found = m_chevrons.constFind(key);
    if (found != m_chevrons.constEnd())
        return *found;
    const QPixmap pixmap = Symbols::pixmap(QStringLiteral("chevron.right"), chevronSide(), color, ratio);
    m_chevrons.insert(key, pixmap);
    return pixmap;
}

void FileTreeRow::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *rows = qobject_cast<const FileTreeModel *>(index.model());
    const FileNodePtr node = rows ? rows->node(index) : nullptr;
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
        painter->setBrush(onAccent ? Look::accent(palette) : Look::primary(palette, 0.1));
        // The fill is inset by 4 at the sides and 1 above and below, so a row of 200 by 28 gets
        // one of 192 by 26.
        painter->drawRoundedRect(QRectF(row).adjusted(4, 1, -4, -1), 5, 5);
    }
    const QColor ink =
        onAccent ? palette.color(QPalette::HighlightedText) : palette.color(QPalette::WindowText);
    // Fainter text is the same ink with less opacity, so the chevron, size and path follow the
    // switch to the highlight colour on an accent fill.
    auto inkAt = [&ink](Look::Emphasis level) { return Look::withAlpha(ink, Look::opacity(level)); };

    const int depth = rows->depth(index);
    // The slot is also reserved for files, so their icons line up with those of folders at the
    // same depth.
    const QRect slot = disclosureRect(row, depth);
    if (node->isDirectory() && !rows->showsPaths()) {
        const QPixmap glyph =
            chevron(inkAt(Look::Emphasis::secondary), painter->device()->devicePixelRatioF());
        const QSizeF size = glyph.deviceIndependentSize();
        painter->save();
        // With the origin at the slot's centre, the glyph turns in place: 90 degrees clockwise
        // makes the right-pointing chevron point down. The inner save and restore keep this
        // transform away from the icon and text.
        painter->translate(QRectF(slot).center());
        if (index.data(FileTreeModel::ExpandedRole).toBool())
            painter->rotate(90);
        painter->drawPixmap(QPointF(-size.width() / 2, -size.height() / 2), glyph);
        painter->restore();
    }

    // QRect::right() is the last pixel inside, hence the + 1: a slot from 10 with width 12 ends at
    // 21, and the gap starts at 22.
    const int iconLeft = slot.right() + 1 + spacing;
    const QRect iconRect(iconLeft, row.top() + (row.height() - iconSide) / 2, iconSide, iconSide);
    FileIcon::shared().icon(*node).paint(painter, iconRect);

    // The size at the trailing edge, then the name (and path) in what is left.
    const QFont captionFont = Typography::font(Role::caption);
    const QFontMetrics caption(captionFont);
    const QString size = ByteCount::format(node->size());
    const int sizeWidth = caption.horizontalAdvance(size);
    const int right = row.right() - inset;
    painter->setFont(captionFont);
    painter->setPen(inkAt(Look::Emphasis::tertiary));
    // The rectangle is one pixel wider than the text so that it includes the pixel at right: with
    // right 190 and width 40 it covers 150 to 190.
    painter->drawText(QRect(right - sizeWidth, row.top(), sizeWidth + 1, row.height()),
                      Qt::AlignRight | Qt::AlignVCenter, size);

    const int textLeft = iconRect.right() + 1 + spacing;
    // In a very narrow pane the remainder can be negative, so it is held at zero.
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
        // Centres both lines as one block: in a row 39 high, with lines of 17 and 14, the name
        // starts (39 - 31) / 2 = 4 below the top.
        const int top = row.top() + (row.height() - name.height() - caption.height()) / 2;
        painter->drawText(QRect(textLeft, top, textWidth, name.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          name.elidedText(node->name(), Qt::ElideMiddle, textWidth));
        painter->setFont(captionFont);
        painter->setPen(inkAt(Look::Emphasis::secondary));
        // The path loses its beginning when it is too long, so the part nearest the file stays
        // readable; the name is cut in the middle, which keeps its extension.
        painter->drawText(QRect(textLeft, top + name.height(), textWidth, caption.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          caption.elidedText(node->id(), Qt::ElideLeft, textWidth));
    }
    painter->restore();
}
