#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

// The symbols the window shows, by the names its design uses ("magnifyingglass", "bolt.fill"), each
// mapped to one icon of a single consistent set: the symbolic icons of the Adwaita theme, which the
// set-up installs.
namespace Symbols {

// The theme icon name for a symbol; empty for a symbol the table does not know.
QString themeName(const QString &symbol);
// Every symbol of the table.
QStringList known();
// The icon for a symbol, from the Adwaita theme whatever theme the desktop uses (so the set stays one
// set); a null icon for an unknown symbol.
QIcon icon(const QString &symbol);

// The symbol at `side` × `side` points in one colour (symbolic icons come in a single dark tone that a
// dark palette would hide); a null pixmap for an unknown symbol.
QPixmap pixmap(const QString &symbol, int side, const QColor &color, qreal devicePixelRatio = 1.0);
// An icon of the symbol in `color`, at the usual sizes.
QIcon tinted(const QString &symbol, const QColor &color);

} // namespace Symbols
