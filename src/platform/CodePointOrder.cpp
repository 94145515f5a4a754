#include "CodePointOrder.h"

#include <algorithm>

namespace CodePointOrder {

namespace {
// Moves surrogates (0xD800..0xDFFF) above every other BMP unit so unit order equals code point order.
inline char16_t fixup(char16_t c)
{
    if (c >= 0xD800)
        return c >= 0xE000 ? static_cast<char16_t>(c - 0x800) : static_cast<char16_t>(c + 0x2000);
    return c;
}
} // namespace

int compare(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y)
            return fixup(x) < fixup(y) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

void sort(QStringList &list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const QString &a, const QString &b) { return lessThan(a, b); });
}

} // namespace CodePointOrder
