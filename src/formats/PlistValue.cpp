/*
 * Typed access to the variant behind a property-list value, plus key lookup and a comparison that
 * tolerates NaN. The accessors probe with std::get_if and never convert, so an integer 3 read as a
 * real gives 0.0. sameAs recurses through containers and leaves the other types to operator==.
 */
#include "formats/PlistValue.h"

#include <cmath>

namespace {
// One constant per type, alive until program exit, so the accessors that return references have
// something valid to refer to on a type mismatch.
template <typename T> const T &emptyValue()
{
    static const T value{};
    return value;
}
} // namespace

QString PlistValue::toString() const
{
    const auto *s = std::get_if<QString>(&m_data);
    return s ? *s : QString();
}

PlistValue::Integer PlistValue::toInteger() const
{
    const auto *i = std::get_if<Integer>(&m_data);
    return i ? *i : Integer{};
}

double PlistValue::toReal() const
{
    const auto *d = std::get_if<double>(&m_data);
    return d ? *d : 0.0;
}

bool PlistValue::toBoolean() const
{
    const auto *b = std::get_if<bool>(&m_data);
    return b && *b;
}

QDateTime PlistValue::toDate() const
{
    const auto *d = std::get_if<QDateTime>(&m_data);
    return d ? *d : QDateTime();
}

QByteArray PlistValue::toData() const
{
    const auto *d = std::get_if<QByteArray>(&m_data);
    return d ? *d : QByteArray();
}

const PlistValue::Array &PlistValue::toArray() const
{
    const auto *a = std::get_if<Array>(&m_data);
    return a ? *a : emptyValue<Array>();
}

const PlistValue::Dictionary &PlistValue::toDictionary() const
{
    const auto *d = std::get_if<Dictionary>(&m_data);
    return d ? *d : emptyValue<Dictionary>();
}

const PlistValue *PlistValue::find(QStringView key) const
{
    const auto *d = std::get_if<Dictionary>(&m_data);
    if (!d)
        return nullptr;
    // A linear scan in stored order; if a hand-built dictionary repeats a key, the first entry
    // wins.
    for (const auto &[k, v] : *d) {
        if (k == key)
            return &v;
    }
    return nullptr;
}

bool PlistValue::sameAs(const PlistValue &other) const
{
    if (type() != other.type())
        return false;
    switch (type()) {
    case Type::Real:
        return *this == other || (std::isnan(toReal()) && std::isnan(other.toReal()));
    case Type::Array: {
        const Array &x = toArray();
        const Array &y = other.toArray();
        // The size test must come first: std::equal takes its length from x alone and would run
        // past the end of a shorter y.
        return x.size() == y.size() &&
               std::equal(x.cbegin(), x.cend(), y.cbegin(),
                          [](const PlistValue &a, const PlistValue &b) { return a.sameAs(b); });
    }
    case Type::Dictionary: {
        const Dictionary &x = toDictionary();
        const Dictionary &y = other.toDictionary();
        // Entries are compared by position, so the same keys in a different order make two
        // dictionaries unequal.
        return x.size() == y.size() &&
               std::equal(x.cbegin(), x.cend(), y.cbegin(), [](const auto &a, const auto &b) {
                   return a.first == b.first && a.second.sameAs(b.second);
               });
    }
    default:
        return *this == other;
    }
}
