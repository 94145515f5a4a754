#pragma once

#include <QString>
#include <QStringList>

// The order a file manager gives names: letter case ignored, runs of decimal digits compared by their
// numeric value, everything else by the user's collation. Works in every locale, the C/POSIX locale
// included (where QCollator's numeric mode does nothing).
namespace LocalizedOrder {

// Negative, zero or positive, like strcmp. Names that compare equal this way are ordered by code point,
// so the order is total and the same on every run.
int compare(QStringView a, QStringView b);

inline bool lessThan(QStringView a, QStringView b)
{
    return compare(a, b) < 0;
}

// Stable sort of `names` in this order.
void sort(QStringList &names);
// The positions of `names` in the order `sort` puts them in, for sorting what the names belong to.
QList<qsizetype> sortedOrder(const QStringList &names);

} // namespace LocalizedOrder
