#include "previews/structured/TreeValue.h"

#include "platform/LocalizedOrder.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QVariant>

#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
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

// What the nodes of one tree share: how keys are ordered, the values still to be made and the stop.
struct Tree {
    bool sortKeys = true;
    std::atomic<std::int64_t> remaining{TreeValue::maxValues};
    StopToken stop;
};

// Counts the values of a document as its tree would hold them, up to `limit`: true when all fit. Shared
// references are counted each time they are met, as the tree would make them.
class ValueCounter {
public:
    ValueCounter(std::int64_t limit, const StopToken &stop) : m_left(limit), m_stop(stop) {}

    bool fits(const PlistValue &value, int depth = 0)
    {
        if (!take())
            return false;
        if (depth >= maxDepth)
            return true;
        if (value.isArray()) {
            for (const PlistValue &element : value.toArray())
                if (!fits(element, depth + 1))
                    return false;
        } else if (value.isDictionary()) {
            for (const auto &entry : value.toDictionary())
                if (!fits(entry.second, depth + 1))
                    return false;
        }
        return true;
    }

    bool fits(const QJsonValue &value, int depth = 0)
    {
        if (!take())
            return false;
        if (depth >= maxDepth)
            return true;
        if (value.isArray()) {
            const QJsonArray array = value.toArray();
            for (const QJsonValue element : array)
                if (!fits(element, depth + 1))
                    return false;
        } else if (value.isObject()) {
            const QJsonObject object = value.toObject();
            for (auto it = object.constBegin(); it != object.constEnd(); ++it)
                if (!fits(it.value(), depth + 1))
                    return false;
        }
        return true;
    }

private:
    bool take()
    {
        // The stop is looked at once in a while: it costs a clock reading.
        if (--m_left < 0 || (m_left % 16384 == 0 && m_stop.shouldStop()))
            return false;
        return true;
    }

    std::int64_t m_left;
    StopToken m_stop;
};

} // namespace

struct TreeValue::Source {
    std::shared_ptr<Tree> tree;
    std::variant<PlistValue, QJsonValue> value;
    int depth = 0;
    qsizetype count = 0;
    std::once_flag once;
    std::atomic<bool> made{false};
    QList<TreeValue> children;
};

// Makes nodes, and the children of one container at a time, from the budget of their tree.
struct TreeValueBuilder {
    explicit TreeValueBuilder(std::shared_ptr<Tree> tree) : tree(std::move(tree)) {}

    std::shared_ptr<Tree> tree;
    KeyOrder keyOrder;
    qsizetype made = 0;

    // One more value, or none left: the place of the values left out shows "…".
    bool take() { return tree->remaining.fetch_sub(1, std::memory_order_relaxed) > 0; }
    bool exhausted() const { return tree->remaining.load(std::memory_order_relaxed) <= 0; }
    // With the budget spent or the tree stopped, a container's remaining children give way to one "…":
    // true when they do. The stop is looked at once in a while: it costs a clock reading.
    bool endsHere(QList<TreeValue> &children)
    {
        if (!exhausted() && (made++ % 4096 != 0 || !tree->stop.shouldStop()))
            return false;
        children.append(leftOut());
        return true;
    }

    static TreeValue leftOut() { return node(TreeValue::Kind::unknown, QStringLiteral("…")); }

    template <typename Value> static TreeValue node(TreeValue::Kind kind, Value value)
    {
        TreeValue result;
        result.m_id = ++lastId;
        result.m_kind = kind;
        result.m_value = std::move(value);
        return result;
    }

    template <typename Value>
    TreeValue container(TreeValue::Kind kind, const Value &value, qsizetype count, int depth)
    {
        if (depth >= maxDepth)
            return leftOut();
        TreeValue result = node(kind, QString());
        result.m_source = std::make_shared<TreeValue::Source>();
        result.m_source->tree = tree;
        result.m_source->value = value;
        result.m_source->depth = depth;
        result.m_source->count = count;
        return result;
    }

    static void setIndex(TreeValue &value, qsizetype index) { value.m_index = index; }
    static void setKey(TreeValue &value, const QString &key) { value.m_key = key; }

    TreeValue make(const PlistValue &value, int depth)
    {
        if (!take())
            return leftOut();
        using Type = PlistValue::Type;
        switch (value.type()) {
        case Type::Dictionary:
            return container(TreeValue::Kind::dictionary, value, value.toDictionary().size(), depth);
        case Type::Array:
            return container(TreeValue::Kind::array, value, value.toArray().size(), depth);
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

    TreeValue make(const QJsonValue &value, int depth)
    {
        if (!take())
            return leftOut();
        switch (value.type()) {
        case QJsonValue::Object:
            return container(TreeValue::Kind::dictionary, value, value.toObject().size(), depth);
        case QJsonValue::Array:
            return container(TreeValue::Kind::array, value, value.toArray().size(), depth);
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

    QList<TreeValue> children(const PlistValue &value, int depth)
    {
        QList<TreeValue> children;
        if (value.isDictionary()) {
            const PlistValue::Dictionary &entries = value.toDictionary();
            QStringList keys;
            keys.reserve(entries.size());
            for (const auto &entry : entries)
                keys.append(entry.first);
            children.reserve(entries.size());
            bool cut = false;
            keyOrder.inOrder(keys, tree->sortKeys, [&](qsizetype i) {
                if (cut || (cut = endsHere(children)))
                    return;
                TreeValue child = make(entries[i].second, depth + 1);
                setKey(child, entries[i].first);
                children.append(std::move(child));
            });
        } else if (value.isArray()) {
            const PlistValue::Array &elements = value.toArray();
            children.reserve(elements.size());
            for (qsizetype i = 0; i < elements.size(); ++i) {
                if (endsHere(children))
                    break;
                TreeValue child = make(elements[i], depth + 1);
                setIndex(child, i);
                children.append(std::move(child));
            }
        }
        return children;
    }

    QList<TreeValue> children(const QJsonValue &value, int depth)
    {
        QList<TreeValue> children;
        if (value.isObject()) {
            const QJsonObject object = value.toObject();
            // Qt keeps an object's keys in code-point order; that is the "read order" here.
            QStringList keys;
            keys.reserve(object.size());
            for (auto it = object.constBegin(); it != object.constEnd(); ++it)
                keys.append(it.key());
            children.reserve(keys.size());
            const QJsonObject::const_iterator first = object.constBegin();
            bool cut = false;
            keyOrder.inOrder(keys, tree->sortKeys, [&](qsizetype i) {
                if (cut || (cut = endsHere(children)))
                    return;
                TreeValue child = make((first + i).value(), depth + 1);
                setKey(child, keys[i]);
                children.append(std::move(child));
            });
        } else if (value.isArray()) {
            const QJsonArray array = value.toArray();
            children.reserve(array.size());
            qsizetype index = 0;
            for (const QJsonValue element : array) {
                if (endsHere(children))
                    break;
                TreeValue child = make(element, depth + 1);
                setIndex(child, index++);
                children.append(std::move(child));
            }
        }
        return children;
    }

    template <typename Value>
    static TreeValue root(const QString &key, const Value &value, bool sortKeys, bool *complete,
                          const StopToken &stop, std::int64_t budget)
    {
        auto tree = std::make_shared<Tree>();
        tree->sortKeys = sortKeys;
        tree->remaining.store(budget);
        tree->stop = stop;
        if (complete)
            *complete = ValueCounter(budget, stop).fits(value);
        TreeValueBuilder builder(std::move(tree));
        TreeValue root = builder.make(value, 0);
        root.m_key = key;
        return root;
    }
};

TreeValue TreeValue::make(const QString &key, const PlistValue &value, bool sortKeys, bool *complete,
                          const StopToken &stop, std::int64_t budget)
{
    return TreeValueBuilder::root(key, value, sortKeys, complete, stop, budget);
}

TreeValue TreeValue::make(const QString &key, const QJsonValue &value, bool sortKeys, bool *complete,
                          const StopToken &stop, std::int64_t budget)
{
    return TreeValueBuilder::root(key, value, sortKeys, complete, stop, budget);
}

qsizetype TreeValue::count() const
{
    return m_source ? m_source->count : 0;
}

bool TreeValue::childrenMade() const
{
    return !m_source || m_source->made.load(std::memory_order_acquire);
}

const QList<TreeValue> &TreeValue::children() const
{
    static const QList<TreeValue> none;
    if (!m_source)
        return none;
    Source &source = *m_source;
    std::call_once(source.once, [&source] {
        TreeValueBuilder builder(source.tree);
        source.children = std::visit([&](const auto &value) { return builder.children(value, source.depth); },
                                     source.value);
        source.made.store(true, std::memory_order_release);
    });
    return source.children;
}

QString TreeValue::value() const
{
    if (m_kind == Kind::dictionary || m_kind == Kind::array)
        return QString::number(count()) + QStringLiteral(" items");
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
