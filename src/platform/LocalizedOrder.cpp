#include "LocalizedOrder.h"

#include "CodePointOrder.h"

#include <QCollator>
#include <QLocale>
#include <QVarLengthArray>

#include <algorithm>
#include <optional>
#include <vector>

namespace {

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// What the collator sees: the name with each run of ASCII digits replaced by a code whose character order
// is the run's numeric order in every collation (ASCII digits always collate 0 < 1 < ... < 9): two digits
// for the number of digits in the significant length, that length, then the significant digits. The code
// is prefix-free, so two different numbers differ inside both codes and the text after them never decides.
// Leading zeros are left out of the code and only break ties.
struct Key {
    QString collated;
    QVarLengthArray<qsizetype, 4> leadingZeros;
};

Key makeKey(QStringView name)
{
    Key key;
    key.collated.reserve(name.size() + 8);
    qsizetype i = 0;
    while (i < name.size()) {
        const qsizetype start = i;
        if (!isAsciiDigit(name[i])) {
            while (i < name.size() && !isAsciiDigit(name[i]))
                ++i;
            key.collated.append(name.sliced(start, i - start));
            continue;
        }
        while (i < name.size() && isAsciiDigit(name[i]))
            ++i;
        qsizetype significant = start;
        while (significant < i && name[significant] == u'0')
            ++significant;
        key.leadingZeros.append(significant - start);
        const QString length = QString::number(i - significant);
        key.collated.append(QChar(char16_t(u'0' + length.size() / 10)));
        key.collated.append(QChar(char16_t(u'0' + length.size() % 10)));
        key.collated.append(length);
        key.collated.append(name.sliced(significant, i - significant));
    }
    return key;
}

int compareKeys(const Key &ka, QStringView a, const Key &kb, QStringView b, const QCollator &collator)
{
    if (const int byCollation = collator.compare(ka.collated, kb.collated))
        return byCollation < 0 ? -1 : 1;
    // Same text and numbers: fewer leading zeros first ("7" before "07"), then plain code points.
    if (ka.leadingZeros != kb.leadingZeros)
        return std::lexicographical_compare(ka.leadingZeros.begin(), ka.leadingZeros.end(),
                                            kb.leadingZeros.begin(), kb.leadingZeros.end())
                   ? -1
                   : 1;
    return CodePointOrder::compare(a, b);
}

// One collator per thread, rebuilt when the default locale changes (QLocale::setDefault).
const QCollator &userCollator()
{
    thread_local std::optional<QLocale> cachedLocale;
    thread_local std::optional<QCollator> cached;
    const QLocale locale;
    if (!cached || *cachedLocale != locale) {
        cached.emplace(locale);
        cached->setCaseSensitivity(Qt::CaseInsensitive);
        // Digits are handled by the key; numeric mode would not work in the C locale anyway.
        cached->setNumericMode(false);
        cachedLocale = locale;
    }
    return *cached;
}

} // namespace

int LocalizedOrder::compare(QStringView a, QStringView b)
{
    return compareKeys(makeKey(a), a, makeKey(b), b, userCollator());
}

QList<qsizetype> LocalizedOrder::sortedOrder(const QStringList &names)
{
    // The keys stay where they are made; only positions move while sorting.
    std::vector<Key> keys;
    keys.reserve(size_t(names.size()));
    for (const QString &name : names)
        keys.push_back(makeKey(name));
    QList<qsizetype> order(names.size());
    for (qsizetype i = 0; i < names.size(); ++i)
        order[i] = i;
    const QCollator &collator = userCollator();
    std::stable_sort(order.begin(), order.end(), [&](qsizetype x, qsizetype y) {
        return compareKeys(keys[size_t(x)], names[x], keys[size_t(y)], names[y], collator) < 0;
    });
    return order;
}

void LocalizedOrder::sort(QStringList &names)
{
    if (names.size() < 2)
        return;
    const QList<qsizetype> order = sortedOrder(names);
    QStringList sorted;
    sorted.reserve(names.size());
    for (const qsizetype index : order)
        sorted.append(std::move(names[index]));
    names = std::move(sorted);
}
