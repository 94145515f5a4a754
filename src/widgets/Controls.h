#pragma once

#include "widgets/Theme.h"

#include <QString>

class QAbstractButton;
class QFont;
class QIcon;
class QPalette;
class QLineEdit;
class QToolButton;
class QWidget;

// Small building blocks that several of the window's views share: palette-following colours, icon-only
// buttons and frameless fields.
namespace Controls {

using Paint = RoundedSurface::Paint;

// The text colour at an emphasis level, taken from the palette it is given.
Paint emphasis(Theme::Emphasis level);
// The accent colour of the palette it is given.
Paint accent();
// A symbol drawn as tall as the text of `font`, but never wider than `limit`.
int symbolSideFor(const QFont &font, int limit);
// An icon-only button without a border, its symbol tinted by `color` (following palette changes); the tip
// is its tooltip and its accessible name.
QToolButton *symbolButton(const QString &symbol, int side, Paint color, const QString &tip, QWidget *parent);
// The icon of a push button with a label: the symbol in the palette's button text colour, faded like the
// text while disabled, with `gap` points of room before the label (the style sets the two almost touching).
// Set the button's icon size to side + gap by side.
QIcon labelIcon(const QString &symbol, int side, int gap, const QPalette &palette);
// A line edit without frame or background, for fields that sit on a fill of their own.
void makePlain(QLineEdit *edit, const QString &placeholder);
// Clicks the button unless it is disabled: what a keyboard shortcut for it does, so that the shortcut
// obeys the button's enabled state.
void clickIfEnabled(QAbstractButton *button);

} // namespace Controls
