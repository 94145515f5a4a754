#pragma once

#include <QStringList>
#include <QStringView>

// Order of strings by Unicode code point (not by UTF-16 code unit, which differs for characters above
// U+FFFF against U+E000..U+FFFF).
namespace CodePointOrder {

// Negative, zero or positive, like strcmp.
int compare(QStringView a, QStringView b);

inline bool lessThan(QStringView a, QStringView b) { return compare(a, b) < 0; }

// Stable sort of `list` in code-point order.
void sort(QStringList &list);

} // namespace CodePointOrder
