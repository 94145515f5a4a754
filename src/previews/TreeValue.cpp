#include "TreeValue.h"

#include "platform/LocalizedOrder.h"
#include "platform/Parallel.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <cmath>
#include <deque>
#include <memory>
#include <numeric>
#include <vector>

namespace {

std::atomic<std::uint64_t> lastId{0};

// The parsers bound nesting far below this; it only keeps a value built in code from exhausting the stack.
constexpr int maxDepth = 4096;

// The order in which to visit `keys` (read order): the localized standard order when sorting, with ties
// kept in read order. Documents repeat the same few key sets thousands of times (every keyframe of an
// animation has the same keys), so each distinct set is sorted once.
class KeyOrder {
public:
    // Calls visit(i) for each index of `keys` in display order.
    template <typename Visit> void inOrder(const QStringList &keys, bool sortKeys, Visit visit)
    {
        if (!sortKeys || keys.size() < 2 || inCodePointOrderOfLowerCaseWords(keys)) {
            for (qsizetype i = 0; i < keys.size(); ++i)
                visit(i);
            return;
        }
        for (const qsizetype i : sorted(keys))
            visit(i);
    }

private:
    // Words of the letters a to z compare the same way in every collation as by code point, and most
    // keys of JSON documents are such words already in that order: nothing to sort.
    static bool inCodePointOrderOfLowerCaseWords(const QStringList &keys)
    {
        for (qsizetype i = 0; i < keys.size(); ++i) {
            for (const QChar c : keys[i])
                if (c.unicode() < u'a' || c.unicode() > u'z')
                    return false;
            if (i > 0 && !(keys[i - 1] < keys[i]))
                return false;
        }
        return true;
    }

    std::vector<qsizetype> sorted(const QStringList &keys)
    {
        const bool cacheable = keys.size() <= 64;
        QString signature;
        if (cacheable) {
            signature = keys.join(QChar(0));
            const auto found = m_cache.constFind(signature);
            if (found != m_cache.constEnd())
                return *found;
        }
        QStringList names = keys;
        LocalizedOrder::sort(names);
        // Map the sorted names back to their positions; a name read twice takes its positions in turn.
        QHash<QString, QList<qsizetype>> positions;
        for (qsizetype i = keys.size() - 1; i >= 0; --i)
            positions[keys[i]].append(i);
        std::vector<qsizetype> indices(static_cast<size_t>(keys.size()));
        for (qsizetype i = 0; i < names.size(); ++i)
            indices[static_cast<size_t>(i)] = positions[names[i]].takeLast();
        if (cacheable && m_cache.size() < 4096)
            m_cache.insert(signature, indices);
        return indices;
    }

    QHash<QString, std::vector<qsizetype>> m_cache;
};

} // namespace

struct TreeValueBuilder {
    TreeValueBuilder(bool sortKeys, bool parallel) : sortKeys(sortKeys), parallel(parallel) {}
    struct Budget {
        std::atomic<std::int64_t> remaining{TreeValue::maxValues};
        std::atomic<bool> cut{false};
        StopToken stop;
    };
    TreeValueBuilder(bool sortKeys, bool parallel, std::shared_ptr<Budget> shared)
        : sortKeys(sortKeys), parallel(parallel), budget(std::move(shared))
    {
    }

    bool sortKeys;
    // Long arrays near the top are split between threads (each slice with a builder of its own); a
    // 10 MB document holds millions of values.
    bool parallel;
    KeyOrder keyOrder;
    // Values still to be made, shared by the builders of one tree: shared references in a property list
    // (or a huge document) would otherwise multiply into more nodes than memory holds.
    std::shared_ptr<Budget> budget = std::make_shared<Budget>();
    bool exhausted() const { return budget->remaining.load(std::memory_order_relaxed) <= 0; }
    // One more value, or none left: the place of the values left out shows "…".
    bool take()
    {
        const std::int64_t left = budget->remaining.fetch_sub(1, std::memory_order_relaxed);
        // The stop is looked at once in a while: it costs a clock reading.
        if (left % 16384 == 0 && budget->stop.shouldStop())
            budget->remaining.store(0, std::memory_order_relaxed);
        return left > 0;
    }
    TreeValue leftOut()
    {
        budget->cut.store(true);
        return node(TreeValue::Kind::unknown, QStringLiteral("…"));
    }
    // With the budget spent, a container's remaining children give way to one "…": true when they do.
    bool endsHere(QList<TreeValue> &children)
    {
        if (!exhausted())
            return false;
        children.append(leftOut());
        return true;
    }
    std::deque<QStringList> scratch; // keys per depth; growing it keeps the outer levels' lists in place

    template <typename Value> static TreeValue node(TreeValue::Kind kind, Value value)
    {
        TreeValue result;
        result.m_id = ++lastId;
        result.m_kind = kind;
        result.m_value = std::move(value);
        return result;
    }

    static TreeValue container(TreeValue::Kind kind, QList<TreeValue> children)
    {
        TreeValue result = node(kind, QString());
        result.m_children = std::move(children);
        return result;
    }

    static TreeValue tooDeep() { return node(TreeValue::Kind::unknown, QStringLiteral("…")); }

    // Documents repeat the same keys endlessly: every node of one key shares one string.
    QHash<QString, QString> keys;
    void setKey(TreeValue &value, const QString &key)
    {
        const auto found = keys.constFind(key);
        if (found != keys.constEnd()) {
            value.m_key = *found;
            return;
        }
        if (keys.size() < 65536 && key.size() <= 64)
            keys.insert(key, key);
        value.m_key = key;
    }
    static void setIndex(TreeValue &value, qsizetype index) { value.m_index = index; }

    TreeValue make(const PlistValue &value, int depth)
    {
        if (!take())
            return leftOut();
        using Type = PlistValue::Type;
        switch (value.type()) {
        case Type::Dictionary: {
            if (depth >= maxDepth)
                return tooDeep();
            const PlistValue::Dictionary &entries = value.toDictionary();
            QStringList keys;
            keys.reserve(entries.size());
            for (const auto &entry : entries)
                keys.append(entry.first);
            QList<TreeValue> children;
            children.reserve(entries.size());
            bool cut = false;
            keyOrder.inOrder(keys, sortKeys, [&](qsizetype i) {
                if (cut || (cut = endsHere(children)))
                    return;
                TreeValue child = make(entries[i].second, depth + 1);
                setKey(child, entries[i].first);
                children.append(std::move(child));
            });
            return container(TreeValue::Kind::dictionary, std::move(children));
        }
        case Type::Array: {
            if (depth >= maxDepth)
                return tooDeep();
            const PlistValue::Array &elements = value.toArray();
            QList<TreeValue> children;
            children.reserve(elements.size());
            for (qsizetype i = 0; i < elements.size(); ++i) {
                if (endsHere(children))
                    break;
                TreeValue child = make(elements[i], depth + 1);
                setIndex(child, i);
                children.append(std::move(child));
            }
            return container(TreeValue::Kind::array, std::move(children));
        }
        case Type::Boolean:
            return node(TreeValue::Kind::boolean,
                        value.toBoolean() ? QStringLiteral("YES") : QStringLiteral("NO"));
        case Type::Integer: {
            const PlistValue::Integer integer = value.toInteger();
            if (integer.isUnsigned)
                return node(TreeValue::Kind::number, static_cast<std::uint64_t>(integer.value));
            return node(TreeValue::Kind::number, integer.value);
        }
        case Type::Real:
            return node(TreeValue::Kind::number, value.toReal());
        case Type::String:
            return node(TreeValue::Kind::string, value.toString());
        case Type::Date:
            return node(TreeValue::Kind::date, TreeValue::dateText(value.toDate()));
        case Type::Data:
            return node(TreeValue::Kind::data, TreeValue::dataText(value.toData()));
        }
        return node(TreeValue::Kind::unknown, QString());
    }

    static constexpr qsizetype parallelArray = 64;

    QList<TreeValue> elementsInParallel(const QJsonArray &array, int depth)
    {
        // At least as many slices as Parallel::forSlices may use threads (four).
        std::vector<QList<TreeValue>> slices(size_t(std::max(4, QThread::idealThreadCount())));
        std::atomic<size_t> nextSlice{0};
        Parallel::forSlices(array.size(), parallelArray / 2, [&](qsizetype from, qsizetype to) {
            TreeValueBuilder builder(sortKeys, false, budget);
            QList<TreeValue> &slice = slices[std::min(nextSlice++, slices.size() - 1)];
            slice.reserve(to - from);
            for (qsizetype i = from; i < to; ++i) {
                if (builder.exhausted())
                    break; // the one "…" goes at the end, below
                TreeValue child = builder.make(array.at(i), depth + 1);
                setIndex(child, i);
                slice.append(std::move(child));
            }
        });
        // Slices finish in any order; their first indices put them back in array order.
        std::sort(slices.begin(), slices.end(), [](const QList<TreeValue> &a, const QList<TreeValue> &b) {
            return !a.isEmpty() && (b.isEmpty() || a.first().m_index < b.first().m_index);
        });
        QList<TreeValue> children;
        children.reserve(array.size());
        for (QList<TreeValue> &slice : slices)
            for (TreeValue &child : slice)
                children.append(std::move(child));
        if (children.size() < array.size())
            children.append(leftOut());
        return children;
    }

    TreeValue make(const QJsonValue &value, int depth)
    {
        if (!take())
            return leftOut();
        switch (value.type()) {
        case QJsonValue::Object: {
            if (depth >= maxDepth)
                return tooDeep();
            const QJsonObject object = value.toObject();
            // Qt keeps an object's keys in code-point order; that is the "read order" here. The lists
            // are kept per depth, so their storage is reused from object to object.
            if (scratch.size() <= size_t(depth))
                scratch.resize(size_t(depth) + 1);
            QStringList &keys = scratch[size_t(depth)];
            keys.clear();
            for (auto it = object.constBegin(); it != object.constEnd(); ++it)
                keys.append(it.key());
            QList<TreeValue> children;
            children.reserve(keys.size());
            const QJsonObject::const_iterator first = object.constBegin();
            bool cut = false;
            keyOrder.inOrder(keys, sortKeys, [&](qsizetype i) {
                if (cut || (cut = endsHere(children)))
                    return;
                TreeValue child = make((first + i).value(), depth + 1);
                setKey(child, keys[i]);
                children.append(std::move(child));
            });
            return container(TreeValue::Kind::dictionary, std::move(children));
        }
        case QJsonValue::Array: {
            if (depth >= maxDepth)
                return tooDeep();
            const QJsonArray array = value.toArray();
            if (parallel && array.size() >= parallelArray)
                return container(TreeValue::Kind::array, elementsInParallel(array, depth));
            QList<TreeValue> children;
            children.reserve(array.size());
            qsizetype index = 0;
            for (const QJsonValue element : array) {
                if (endsHere(children))
                    break;
                TreeValue child = make(element, depth + 1);
                setIndex(child, index++);
                children.append(std::move(child));
            }
            return container(TreeValue::Kind::array, std::move(children));
        }
        case QJsonValue::Bool:
            return node(TreeValue::Kind::boolean,
                        value.toBool() ? QStringLiteral("YES") : QStringLiteral("NO"));
        case QJsonValue::Double: {
            // Integers the parser kept as 64-bit integers print exactly, beyond a double's 53 bits.
            const QVariant variant = value.toVariant();
            if (variant.typeId() == QMetaType::LongLong)
                return node(TreeValue::Kind::number, std::int64_t(variant.toLongLong()));
            return node(TreeValue::Kind::number, value.toDouble());
        }
        case QJsonValue::String:
            return node(TreeValue::Kind::string, value.toString());
        case QJsonValue::Null:
            return node(TreeValue::Kind::null, QStringLiteral("null"));
        case QJsonValue::Undefined:
            break;
        }
        return node(TreeValue::Kind::unknown, QStringLiteral("undefined"));
    }
};

TreeValue TreeValue::make(const QString &key, const PlistValue &value, bool sortKeys, bool *complete,
                          const StopToken &stop)
{
    TreeValueBuilder builder(sortKeys, true);
    builder.budget->stop = stop;
    TreeValue root = builder.make(value, 0);
    root.m_key = key;
    if (complete)
        *complete = !builder.budget->cut.load();
    return root;
}

TreeValue TreeValue::make(const QString &key, const QJsonValue &value, bool sortKeys, bool *complete,
                          const StopToken &stop)
{
    TreeValueBuilder builder(sortKeys, true);
    builder.budget->stop = stop;
    TreeValue root = builder.make(value, 0);
    root.m_key = key;
    if (complete)
        *complete = !builder.budget->cut.load();
    return root;
}

QString TreeValue::value() const
{
    if (m_kind == Kind::dictionary || m_kind == Kind::array)
        return QString::number(children().size()) + QStringLiteral(" items");
    if (const auto *text = std::get_if<QString>(&m_value))
        return *text;
    if (const auto *real = std::get_if<double>(&m_value))
        return numberText(*real);
    if (const auto *integer = std::get_if<std::int64_t>(&m_value))
        return QString::number(*integer);
    return QString::number(std::get<std::uint64_t>(m_value));
}

QString TreeValue::key() const
{
    return m_index >= 0 ? QStringLiteral("Item ") + QString::number(m_index) : m_key;
}

QString TreeValue::typeName(Kind kind)
{
    switch (kind) {
    case Kind::dictionary:
        return QStringLiteral("Dictionary");
    case Kind::array:
        return QStringLiteral("Array");
    case Kind::boolean:
        return QStringLiteral("Boolean");
    case Kind::number:
        return QStringLiteral("Number");
    case Kind::string:
        return QStringLiteral("String");
    case Kind::date:
        return QStringLiteral("Date");
    case Kind::data:
        return QStringLiteral("Data");
    case Kind::null:
        return QStringLiteral("Null");
    case Kind::unknown:
        break;
    }
    return QStringLiteral("Unknown");
}

QString TreeValue::numberText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // Integral values up to 2^53 read as integers; everything else in the shortest exact form.
    if (value == std::trunc(value) && std::fabs(value) <= 9007199254740992.0)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString TreeValue::dataText(const QByteArray &bytes)
{
    constexpr qsizetype shown = 24;
    QString text = QString::number(bytes.size()) + QStringLiteral(" bytes <");
    text += QString::fromLatin1(bytes.left(shown).toHex());
    if (bytes.size() > shown)
        text += QChar(0x2026);
    text += QLatin1Char('>');
    return text;
}

QString TreeValue::dateText(const QDateTime &date)
{
    // The locale's long date with the weekday left out and the month abbreviated, and its time with
    // seconds but without the zone: "Jan 5, 2024, 3:04:05 PM" in American English.
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.،]?\\s*|[,.،]?\\s*d{4}"));
    const QLocale locale;
    QString dateFormat = locale.dateFormat(QLocale::LongFormat);
    dateFormat.remove(weekday);
    dateFormat.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?t+\\)?"));
    timeFormat.remove(zone);
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), dateFormat.trimmed()) + QStringLiteral(", ") +
           locale.toString(local.time(), timeFormat.trimmed());
}
