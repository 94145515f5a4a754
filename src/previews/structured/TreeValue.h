#pragma once

#include "formats/PlistValue.h"
#include "platform/StopToken.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <variant>

// One row of the outline of a property list or a JSON document: a key, a type name, the value as text
// and, for dictionaries and arrays, the children. A container keeps its part of the parsed document and
// makes its children when they are first asked for, once: a document of millions of values costs only
// what is opened. Nodes never change once made, so they may be made on a worker thread and read on the
// UI thread; copies share their children.
class TreeValue {
public:
    enum class Kind { dictionary, array, boolean, number, string, date, data, null, unknown };

    TreeValue() = default;

    // The display tree of a parsed value. `sortKeys` orders dictionary keys in the localized standard
    // order; otherwise they keep the order in which they were read.
    // Values made for one tree at the most, over all the children ever made from it (shared references
    // in a property list would otherwise multiply as they are opened); beyond, the place of what is left
    // out shows "…".
    static constexpr std::int64_t maxValues = 2'000'000;

    // Makes the root node only. `complete` is set to false when the whole tree would not fit in the
    // budget (the values are counted, up to the budget). A stop ends the counting and every making of
    // children as a spent budget does (the tree is then of no use).
    static TreeValue make(const QString &key, const PlistValue &value, bool sortKeys,
                          bool *complete = nullptr, const StopToken &stop = {},
                          std::int64_t budget = maxValues);
    static TreeValue make(const QString &key, const QJsonValue &value, bool sortKeys,
                          bool *complete = nullptr, const StopToken &stop = {},
                          std::int64_t budget = maxValues);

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
    // The number of entries of a dictionary or array, known before its children are made; 0 for a scalar.
    qsizetype count() const;
    // Whether the children are made, so that children() returns at once.
    bool childrenMade() const;
    // The children; empty for a scalar. Made on the first call, on the calling thread (a second caller
    // meanwhile waits for them), and the same nodes ever after. A large container takes a while: the UI
    // thread asks only for small ones.
    const QList<TreeValue> &children() const;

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
    // A container's part of the document and its children once made; shared by copies. The children
    // never change once made, so they keep their addresses.
    struct Source;
    std::shared_ptr<Source> m_source;

    friend struct TreeValueBuilder;
};
