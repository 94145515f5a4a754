#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <cstdint>
#include <utility>
#include <variant>

// One property-list value, whatever format it was read from (XML, binary, old text). Dictionaries keep
// the order in which their keys were read, so everything derived from them is reproducible.
class PlistValue {
public:
    enum class Type { String, Integer, Real, Boolean, Date, Data, Array, Dictionary };

    using Array = QList<PlistValue>;
    using Dictionary = QList<std::pair<QString, PlistValue>>;

    // Integers keep 64 bits; binary lists can hold unsigned values up to 2^64 - 1, flagged by `isUnsigned`.
    struct Integer {
        std::int64_t value = 0;
        bool isUnsigned = false;
        bool operator==(const Integer &) const = default;
    };

    PlistValue() : m_data(QString()) {}
    PlistValue(const QString &s) : m_data(s) {}
    PlistValue(const char *s) : m_data(QString::fromUtf8(s)) {}
    PlistValue(std::int64_t i) : m_data(Integer{i, false}) {}
    PlistValue(int i) : m_data(Integer{i, false}) {}
    PlistValue(Integer i) : m_data(i) {}
    PlistValue(double d) : m_data(d) {}
    PlistValue(bool b) : m_data(b) {}
    PlistValue(const QDateTime &d) : m_data(d) {}
    PlistValue(const QByteArray &d) : m_data(d) {}
    PlistValue(const Array &a) : m_data(a) {}
    PlistValue(const Dictionary &d) : m_data(d) {}

    Type type() const { return static_cast<Type>(m_data.index()); }
    bool isString() const { return type() == Type::String; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isReal() const { return type() == Type::Real; }
    bool isBoolean() const { return type() == Type::Boolean; }
    bool isDate() const { return type() == Type::Date; }
    bool isData() const { return type() == Type::Data; }
    bool isArray() const { return type() == Type::Array; }
    bool isDictionary() const { return type() == Type::Dictionary; }
    bool isNumber() const { return isInteger() || isReal() || isBoolean(); }

    // Each accessor gives the stored value, or an empty/zero one when the type differs.
    QString toString() const;
    Integer toInteger() const;
    double toReal() const;
    bool toBoolean() const;
    QDateTime toDate() const;
    QByteArray toData() const;
    const Array &toArray() const;
    const Dictionary &toDictionary() const;

    // Dictionary lookup; nullptr when this is not a dictionary or the key is absent.
    const PlistValue *find(QStringView key) const;

    bool operator==(const PlistValue &) const = default;
    // Like operator==, but a NaN real equals a NaN real (a list read twice compares equal to itself).
    bool sameAs(const PlistValue &other) const;

private:
    std::variant<QString, Integer, double, bool, QDateTime, QByteArray, Array, Dictionary> m_data;
};
