#pragma once

#include <QFont>

// Fonts by role, as the window's design names them, from one table of sizes relative to the
// application's body font, so the whole window follows the desktop's font setting.
namespace Typography {

enum class Role { largeTitle, title2, title3, headline, subheadline, body, callout, caption };

// The font of `role`, derived from `base` (the application font by default).
QFont font(Role role, const QFont &base = QFont());
// The font of `role` in another weight (a semibold headline of a section, a bold title).
QFont font(Role role, QFont::Weight weight);
// The fixed-pitch system font at the size of `role` (the log, hex dumps, source text).
QFont monospace(Role role, const QFont &base = QFont());

} // namespace Typography
