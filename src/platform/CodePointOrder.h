#pragma once

#include <QStringList>
#include <QStringView>

// Ordering by Unicode code point. QString's own operator< compares UTF-16 code units, which puts
// characters above U+FFFF (surrogate pairs) before U+E000..U+FFFF; this does not.
namespace CodePointOrder {

// Negative, zero or positive, like strcmp.
int compare(QStringView a, QStringView b);
inline bool lessThan(QStringView a, QStringView b)
{
    return compare(a, b) < 0;
}
// Stable sort of `list` in code-point order.
void sort(QStringList &list);

} // namespace CodePointOrder
