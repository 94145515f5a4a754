/*
 * Gives an analysis record its display version, its hashes and its JSON form for the history.
 * Encoding builds one object per record, with the security report only when there is one. Decoding
 * reads the same keys back through small typed readers and gives up at the first that fails, so a
 * half-filled record never reaches the caller. The list functions wrap these two, which means one
 * bad record rejects the whole list. A key added to or renamed in one direction has to change in
 * the other as well.
 */
#include "AnalysisRecord.h"

#include "SecurityReportJson.h"
#include "formats/Json.h"
#include "platform/Iso8601.h"
#include "platform/UuidText.h"

#include <QHashFunctions>
#include <QJsonArray>

QString AnalysisRecord::versionLabel() const
{
    // With no version the build stands alone: build 817 gives "build 817", and when both are empty
    // the label is empty too.
    if (version.isEmpty())
        return build.isEmpty() ? QString() : QStringLiteral("build ") + build;
    // A build that merely repeats the version is dropped: version 3.0 with build 3.0 reads "v3.0",
    // not "v3.0 (3.0)".
    if (build.isEmpty() || build == version)
        return QStringLiteral("v") + version;
    // Both values go into one arg() call, which fills the places in a single pass, so a "%2"
    // inside the version text is not replaced by the build.
    return QStringLiteral("v%1 (%2)").arg(version, build);
}

// Covers the same three fields that equality compares, so equal rows hash alike.
size_t qHash(const AnalysisRow &row, size_t seed)
{
    return qHashMulti(seed, row.id, row.title, row.subtitle);
}

// The security report takes part in equality but not in the hash. Equal records still hash alike,
// as a hash needs; two records that differ only in their report share a hash and are told apart by
// operator==. A field may be left out here, but one that equality ignores must not be added.
size_t qHash(const AnalysisRecord &record, size_t seed)
{
    size_t hash = qHashMulti(seed, record.id, record.createdAt, record.appName, record.bundleId,
                             record.version, record.build, record.minimumOS, record.stack, record.stackLabel,
                             record.confidence, record.evidence, int(record.fairPlay), record.architectures,
                             record.sdkNames, record.frameworks, record.hosts, record.urls,
                             record.permissions, record.urlSchemes, record.languages, record.ipaPath);
    // The map is folded in by hand, each step seeding the next with the hash so far. QMap iterates
    // in key order, so equal maps give the same sequence and the same result whatever order they
    // were filled in.
    for (auto it = record.sdksByCategory.cbegin(); it != record.sdksByCategory.cend(); ++it)
        hash = qHashMulti(hash, it.key(), it.value());
    // The rows are hashed in sequence on top of everything before, so the same rows in another
    // order normally give another hash.
    return qHashRange(record.rows.cbegin(), record.rows.cend(), hash);
}

namespace {

QJsonArray toArray(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

// Each reader fails (returns false) on a missing key or a value of the wrong JSON type.
bool readString(const QJsonObject &object, const QString &key, QString &out)
{
    // A missing key yields an undefined value, which is not a string, so this one test covers
    // missing keys, null and wrong types. `out` keeps its old content on failure.
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return false;
    out = value.toString();
    return true;
}

// One element that is not a string fails the whole list. By then `out` may hold the elements
// before it, so a caller must throw the target away on false, as decode() does with its local
// record.
bool readStringList(const QJsonValue &value, QStringList &out)
{
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    out.clear();
    out.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isString())
            return false;
        out.append(element.toString());
    }
    return true;
}

// Looks the key up and hands the value on; a missing key arrives as undefined and fails the array
// test.
bool readStringList(const QJsonObject &object, const QString &key, QStringList &out)
{
    return readStringList(object.value(key), out);
}

bool readCategories(const QJsonObject &object, const QString &key, QMap<QString, QStringList> &out)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return false;
    const QJsonObject categories = value.toObject();
    out.clear();
    // Each category must map to an array of strings, and one bad list fails them all. An empty
    // object is valid and gives an empty map.
    for (auto it = categories.begin(); it != categories.end(); ++it) {
        QStringList names;
        if (!readStringList(it.value(), names))
            return false;
        out.insert(it.key(), names);
    }
    return true;
}

bool readRows(const QJsonObject &object, const QString &key, QList<AnalysisRow> &out)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return false;
    const QJsonArray array = value.toArray();
    out.clear();
    out.reserve(array.size());
    for (const QJsonValue &element : array) {
        // Rows are as strict as the record: an element that is not an object, or that lacks one of
        // its three strings, fails the list. An empty array is valid.
        if (!element.isObject())
            return false;
        const QJsonObject rowObject = element.toObject();
        AnalysisRow row;
        if (!readString(rowObject, QStringLiteral("id"), row.id) ||
            !readString(rowObject, QStringLiteral("title"), row.title) ||
            !readString(rowObject, QStringLiteral("subtitle"), row.subtitle))
            return false;
        out.append(row);
    }
    return true;
}

} // namespace

QJsonObject AnalysisRecordJson::encode(const AnalysisRecord &record)
{
    // Nested values are built first, since the object below takes them whole. Empty lists and maps
    // are still written as [] and {}, because decode() requires their keys to be present.
    QJsonObject categories;
    for (auto it = record.sdksByCategory.cbegin(); it != record.sdksByCategory.cend(); ++it)
        categories.insert(it.key(), toArray(it.value()));

    QJsonArray rows;
    for (const AnalysisRow &row : record.rows)
        rows.append(QJsonObject{{QStringLiteral("id"), row.id},
                                {QStringLiteral("title"), row.title},
                                {QStringLiteral("subtitle"), row.subtitle}});

    QJsonObject object{
        {QStringLiteral("id"), UuidText::canonical(record.id)},
        {QStringLiteral("createdAt"), Iso8601::format(record.createdAt)},
        {QStringLiteral("appName"), record.appName},
        {QStringLiteral("bundleId"), record.bundleId},
        {QStringLiteral("version"), record.version},
        {QStringLiteral("build"), record.build},
        {QStringLiteral("minimumOS"), record.minimumOS},
        {QStringLiteral("stack"), record.stack},
        {QStringLiteral("stackLabel"), record.stackLabel},
        {QStringLiteral("confidence"), record.confidence},
        {QStringLiteral("evidence"), toArray(record.evidence)},
        {QStringLiteral("fairPlay"), record.fairPlay},
        {QStringLiteral("architectures"), toArray(record.architectures)},
        {QStringLiteral("sdkNames"), toArray(record.sdkNames)},
        {QStringLiteral("sdksByCategory"), categories},
        {QStringLiteral("frameworks"), toArray(record.frameworks)},
        {QStringLiteral("hosts"), toArray(record.hosts)},
        {QStringLiteral("urls"), toArray(record.urls)},
        {QStringLiteral("permissions"), toArray(record.permissions)},
        {QStringLiteral("urlSchemes"), toArray(record.urlSchemes)},
        {QStringLiteral("languages"), toArray(record.languages)},
        {QStringLiteral("ipaPath"), record.ipaPath},
        {QStringLiteral("rows"), rows},
    };
    // The key is left out rather than written as null, and decode() reads its absence as "no
    // report".
    if (record.security)
        object.insert(QStringLiteral("security"), SecurityReportJson::encode(*record.security));
    return object;
}

std::optional<AnalysisRecord> AnalysisRecordJson::decode(const QJsonObject &object)
{
    // Everything is read into this local record, so a failure halfway discards the fields already
    // set.
    AnalysisRecord record;

    QString idText;
    QString createdText;
    if (!readString(object, QStringLiteral("id"), idText) ||
        !readString(object, QStringLiteral("createdAt"), createdText))
        return std::nullopt;
    // These two are strings in JSON but must also parse, so text of the right type with bad
    // content is refused as well.
    const std::optional<QUuid> id = UuidText::parse(idText);
    const std::optional<QDateTime> createdAt = Iso8601::parseStrict(createdText);
    if (!id || !createdAt)
        return std::nullopt;
    record.id = *id;
    record.createdAt = *createdAt;

    // Tested by hand because there is no reader for booleans; a 0, a 1 or the string "true" is
    // refused.
    const QJsonValue fairPlay = object.value(QStringLiteral("fairPlay"));
    if (!fairPlay.isBool())
        return std::nullopt;
    record.fairPlay = fairPlay.toBool();

    // The chain stops at the first reader that fails, and the fields after it stay unread. Adding
    // a field here makes it mandatory, so histories saved without it would no longer decode.
    const bool complete = readString(object, QStringLiteral("appName"), record.appName) &&
                          readString(object, QStringLiteral("bundleId"), record.bundleId) &&
                          readString(object, QStringLiteral("version"), record.version) &&
                          readString(object, QStringLiteral("build"), record.build) &&
                          readString(object, QStringLiteral("minimumOS"), record.minimumOS) &&
                          readString(object, QStringLiteral("stack"), record.stack) &&
                          readString(object, QStringLiteral("stackLabel"), record.stackLabel) &&
                          readString(object, QStringLiteral("confidence"), record.confidence) &&
                          readStringList(object, QStringLiteral("evidence"), record.evidence) &&
                          readStringList(object, QStringLiteral("architectures"), record.architectures) &&
                          readStringList(object, QStringLiteral("sdkNames"), record.sdkNames) &&
                          readCategories(object, QStringLiteral("sdksByCategory"), record.sdksByCategory) &&
                          readStringList(object, QStringLiteral("frameworks"), record.frameworks) &&
                          readStringList(object, QStringLiteral("hosts"), record.hosts) &&
                          readStringList(object, QStringLiteral("urls"), record.urls) &&
                          readStringList(object, QStringLiteral("permissions"), record.permissions) &&
                          readStringList(object, QStringLiteral("urlSchemes"), record.urlSchemes) &&
                          readStringList(object, QStringLiteral("languages"), record.languages) &&
                          readString(object, QStringLiteral("ipaPath"), record.ipaPath) &&
                          readRows(object, QStringLiteral("rows"), record.rows);
    if (!complete)
        return std::nullopt;
    // A report that cannot be read leaves the record as one analysed before reports existed: the window
    // then asks for a new analysis, and the rest of the history still reads.
    const QJsonValue security = object.value(QStringLiteral("security"));
    // Only a key that is there goes to the report decoder. Its failure is not passed on as a
    // failure of the record.
    if (!security.isUndefined())
        record.security = SecurityReportJson::decode(security);
    return record;
}

// Records keep their order in the list, and an empty list is written as an empty array.
QByteArray AnalysisRecordJson::encodeList(const QList<AnalysisRecord> &records, bool pretty)
{
    QJsonArray array;
    for (const AnalysisRecord &record : records)
        array.append(encode(record));
    return Json::write(array, pretty);
}

std::optional<QList<AnalysisRecord>> AnalysisRecordJson::decodeList(QByteArrayView bytes)
{
    const std::optional<QJsonValue> document = Json::parse(bytes);
    // The top level has to be an array. An empty one gives an empty list, which callers can tell
    // apart from std::nullopt, the sign of an unreadable document.
    if (!document || !document->isArray())
        return std::nullopt;
    const QJsonArray array = document->toArray();
    QList<AnalysisRecord> records;
    records.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return std::nullopt;
        // The first record that fails ends the read, and the records decoded before it are dropped
        // with the local list.
        std::optional<AnalysisRecord> record = decode(element.toObject());
        if (!record)
            return std::nullopt;
        records.append(std::move(*record));
    }
    return records;
}
