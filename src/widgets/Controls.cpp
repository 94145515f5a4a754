/*
 * Holds the small building blocks for coloured controls. Colours travel as functions from a
 * palette to a colour, so a control computes its ink from whatever palette it has when it is drawn
 * or refreshed. The symbol button re-runs such a function to rebuild its icon, while the label
 * icon is rendered once from the palette passed in.
 */
#include "widgets/Controls.h"

#include "widgets/Symbols.h"
#include "widgets/Typography.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QIcon>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

#include <algorithm>

namespace Controls {

Paint emphasis(Theme::Emphasis level)
{
    return [level](const QPalette &palette) { return Theme::text(palette, level); };
}

Paint accent()
{
    return [](const QPalette &palette) { return Theme::accent(palette); };
}

int symbolSideFor(const QFont &font, int limit)
{
    // With a limit of 16, a font 14 high gives 14 and a font 19 high gives 16.
    return std::min(limit, QFontMetrics(font).height());
}

QToolButton *symbolButton(const QString &symbol, int side, Paint color, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setIconSize(QSize(side, side));
    button->setCursor(Qt::ArrowCursor);
    // The closure is kept for later palette changes, so it captures its arguments by value and
    // asks the button for its palette anew on each run.
    Theme::follow(button, [button, symbol, side, color] {
        const QColor ink = color(button->palette());
        QIcon icon = Symbols::tinted(symbol, ink);
        // A disabled button fades its symbol clearly, whatever the style would make of a tinted one.
        for (qreal ratio : {1.0, 2.0})
            icon.addPixmap(Symbols::pixmap(symbol, side, Theme::withAlpha(ink, 0.3), ratio), QIcon::Disabled);
        button->setIcon(icon);
    });
    return button;
}

QIcon labelIcon(const QString &symbol, int side, int gap, const QPalette &palette)
{
    QIcon icon;
    for (const auto &[mode, group] :
         {std::pair{QIcon::Normal, QPalette::Active}, {QIcon::Disabled, QPalette::Disabled}})
        for (qreal ratio : {1.0, 2.0}) {
            // Sized in device pixels: side 16, gap 4 and ratio 2 give 40 by 32 pixels. Setting the
            // ratio before painting lets the symbol be placed in logical coordinates, leaving the
            // gap transparent on the right.
            QPixmap padded(QSize(side + gap, side) * ratio);
            padded.setDevicePixelRatio(ratio);
            padded.fill(Qt::transparent);
            QPainter painter(&padded);
            painter.drawPixmap(
                0, 0, Symbols::pixmap(symbol, side, palette.color(group, QPalette::ButtonText), ratio));
            // Painting must end before the pixmap is copied into the icon.
            painter.end();
            icon.addPixmap(padded, mode);
        }
    return icon;
}

void makePlain(QLineEdit *edit, const QString &placeholder)
{
    edit->setFrame(false);
    edit->setFont(Typography::font(Typography::Role::body));
    edit->setPlaceholderText(placeholder);
    // Only Base is set here; the roles left unset are still inherited, so the text colour is not
    // frozen.
    QPalette palette;
    palette.setColor(QPalette::Base, Qt::transparent);
    edit->setPalette(palette);
}

void clickIfEnabled(QAbstractButton *button)
{
    // A null button is ignored.
    if (button && button->isEnabled())
        button->click();
}

} // namespace Controls
