#include "TreeValue.h"

#include "platform/LocalizedOrder.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QVariant>

#include <atomic>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

std::atomic<std::uint64_t> lastId{0};

// The parsers bound nesting far below this; it only keeps a value built in code from exhausting the stack.
constexpr int maxDepth = 4096;

const QList<TreeValue> &noChildren()
{
    static const QList<TreeValue> empty;
    return empty;
}

// The order in which to visit `keys` (read order): the localized standard order when sorting, with ties
// kept in read order. Documents repeat the same few key sets thousands of times (every keyframe of an
// animation has the same keys), so each distinct set is sorted once.
class KeyOrder {
public:
    std::vector<qsizetype> order(const QStringList &keys, bool sortKeys)
    {
        std::vector<qsizetype> indices(static_cast<size_t>(keys.size()));
        std::iota(indices.begin(), indices.end(), qsizetype(0));
        if (!sortKeys || keys.size() < 2)
            return indices;
        const bool cacheable = keys.size() <= 64;
        QString signature;
        if (cacheable) {
            signature = keys.join(QChar(0));
            const auto found = m_cache.constFind(signature);
            if (found != m_cache.constEnd())
                return *found;
        }
        QStringList sorted = keys;
        LocalizedOrder::sort(sorted);
        // Map the sorted names back to their positions; a name read twice takes its positions in turn.
        QHash<QString, QList<qsizetype>> positions;
        for (qsizetype i = keys.size() - 1; i >= 0; --i)
            positions[keys[i]].append(i);
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            QList<qsizetype> &list = positions[sorted[i]];
            indices[static_cast<size_t>(i)] = list.takeLast();
        }
        if (cacheable && m_cache.size() < 4096)
            m_cache.insert(signature, indices);
        return indices;
    }

private:
    QHash<QString, std::vector<qsizetype>> m_cache;
};

} // namespace

struct TreeValueBuilder {
    bool sortKeys;
    KeyOrder keyOrder;

    static TreeValue node(TreeValue::Kind kind, QString value)
    {
        TreeValue result;
        result.m_id = ++lastId;
        result.m_kind = kind;
        result.m_value = std::move(value);
        return result;
    }

    static QString countText(qsizetype count) { return QString::number(count) + QStringLiteral(" items"); }

    static TreeValue container(TreeValue::Kind kind, QList<TreeValue> children)
    {
        TreeValue result = node(kind, countText(children.size()));
        result.m_children = std::make_shared<const QList<TreeValue>>(std::move(children));
        return result;
    }

    static TreeValue tooDeep() { return node(TreeValue::Kind::unknown, QStringLiteral("…")); }

    static void setKey(TreeValue &value, const QString &key) { value.m_key = key; }
    static void setIndex(TreeValue &value, qsizetype index) { value.m_index = index; }

    TreeValue make(const PlistValue &value, int depth)
    {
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
            for (const qsizetype i : keyOrder.order(keys, sortKeys)) {
                TreeValue child = make(entries[i].second, depth + 1);
                setKey(child, entries[i].first);
                children.append(std::move(child));
            }
            return container(TreeValue::Kind::dictionary, std::move(children));
        }
        case Type::Array: {
            if (depth >= maxDepth)
                return tooDeep();
            const PlistValue::Array &elements = value.toArray();
            QList<TreeValue> children;
            children.reserve(elements.size());
            for (qsizetype i = 0; i < elements.size(); ++i) {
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
            return node(TreeValue::Kind::number, integer.isUnsigned
                                                     ? QString::number(static_cast<quint64>(integer.value))
                                                     : QString::number(integer.value));
        }
        case Type::Real:
            return node(TreeValue::Kind::number, TreeValue::numberText(value.toReal()));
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
        switch (value.type()) {
        case QJsonValue::Object: {
            if (depth >= maxDepth)
                return tooDeep();
            const QJsonObject object = value.toObject();
            // Qt keeps an object's keys in code-point order; that is the "read order" here.
            const QStringList keys = object.keys();
            QList<TreeValue> children;
            children.reserve(keys.size());
            for (const qsizetype i : keyOrder.order(keys, sortKeys)) {
                TreeValue child = make(object.value(keys[i]), depth + 1);
                setKey(child, keys[i]);
                children.append(std::move(child));
            }
            return container(TreeValue::Kind::dictionary, std::move(children));
        }
        case QJsonValue::Array: {
            if (depth >= maxDepth)
                return tooDeep();
            const QJsonArray array = value.toArray();
            QList<TreeValue> children;
            children.reserve(array.size());
            qsizetype index = 0;
            for (const QJsonValue element : array) {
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
                return node(TreeValue::Kind::number, QString::number(variant.toLongLong()));
            return node(TreeValue::Kind::number, TreeValue::numberText(value.toDouble()));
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

TreeValue TreeValue::make(const QString &key, const PlistValue &value, bool sortKeys)
{
    TreeValueBuilder builder{sortKeys, {}};
    TreeValue root = builder.make(value, 0);
    root.m_key = key;
    return root;
}

TreeValue TreeValue::make(const QString &key, const QJsonValue &value, bool sortKeys)
{
    TreeValueBuilder builder{sortKeys, {}};
    TreeValue root = builder.make(value, 0);
    root.m_key = key;
    return root;
}

QString TreeValue::key() const
{
    return m_index >= 0 ? QStringLiteral("Item ") + QString::number(m_index) : m_key;
}

const QList<TreeValue> &TreeValue::children() const
{
    return m_children ? *m_children : noChildren();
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
