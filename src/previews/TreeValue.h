#pragma once

#include "platform/PlistValue.h"
#include "platform/StopToken.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <cstdint>
#include <variant>

// One row of the outline of a property list or a JSON document: a key, a type name, the value as text
// and, for dictionaries and arrays, the children. Immutable once made, so it may be built on a worker
// thread and read on the UI thread; copies share their children.
class TreeValue {
public:
    enum class Kind { dictionary, array, boolean, number, string, date, data, null, unknown };

    TreeValue() = default;

    // The display tree of a parsed value. `sortKeys` orders dictionary keys in the localized standard
    // order; otherwise they keep the order in which they were read.
    // Values made for one tree at the most; beyond, the place of what is left out shows "…".
    static constexpr std::int64_t maxValues = 2'000'000;

    // `complete` is set to false when the budget of values ran out. A stop ends the building as a spent
    // budget does (the tree is then of no use).
    static TreeValue make(const QString &key, const PlistValue &value, bool sortKeys,
                          bool *complete = nullptr, const StopToken &stop = {});
    static TreeValue make(const QString &key, const QJsonValue &value, bool sortKeys,
                          bool *complete = nullptr, const StopToken &stop = {});

    // New for every node made, never 0.
    std::uint64_t id() const { return m_id; }
    // The dictionary key, "Item N" for the Nth array element, "Root" for the top.
    QString key() const;
    Kind kind() const { return m_kind; }
    // "Dictionary", "Array", "Boolean", "Number", "String", "Date", "Data", "Null" or "Unknown".
    QString type() const { return typeName(m_kind); }
    QString value() const;
    // Present for dictionaries and arrays (possibly empty), absent for scalars.
    bool hasChildren() const { return m_kind == Kind::dictionary || m_kind == Kind::array; }
    // The children; empty for a scalar.
    const QList<TreeValue> &children() const { return m_children; }

    static QString typeName(Kind kind);

    // The display texts of scalars, shared with whoever shows the same values elsewhere.
    static QString numberText(double value);
    static QString dataText(const QByteArray &bytes);
    static QString dateText(const QDateTime &date);

private:
    std::uint64_t m_id = 0;
    QString m_key;             // empty for array elements, whose key is made from the index
    std::int64_t m_index = -1; // the element index, or -1
    Kind m_kind = Kind::unknown;
    // The value's text, or the number it shows: documents hold millions of numbers, and only the rows
    // on screen need their text. Containers keep nothing here; their text is their child count.
    std::variant<QString, double, std::int64_t, std::uint64_t> m_value;
    // Shared by copies and never changed, so its elements keep their addresses.
    QList<TreeValue> m_children;

    friend struct TreeValueBuilder;
};
