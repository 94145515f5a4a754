#pragma once

#include <QIcon>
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

} // namespace Symbols
