/*
 * Pins down the JSON form in which analysis records are stored, and the version label built from a
 * record. Two fixed records, one with every field filled and one nearly empty, are encoded and
 * then decoded or compared with the expected text. The fault tests encode the nearly empty record,
 * change a single key and check that the whole list is refused, or still read where the change is
 * harmless. One list of key names drives both the check of the written keys and the check that
 * each key is required.
 */
#include "engine/AnalysisRecord.h"
#include "formats/Json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest/QtTest>

class TestAnalysisRecord : public QObject {
    Q_OBJECT

private slots:
    void versionLabel_data();
    void versionLabel();
    void roundTrip_data();
    void roundTrip();
    void fractionalSecondsAreDropped();
    void emptyHistory();
    void encodedForm();
    void emptyCategoriesWrittenAsObject();
    void decodeFaults_data();
    void decodeFaults();
    void decodeListRejectsOtherDocuments_data();
    void decodeListRejectsOtherDocuments();
};

namespace {

// Sets a value for every key in allKeys, so a field lost in encoding or decoding makes the round
// trip fail. Id and date are fixed, so separate calls give equal records and a test may alter its
// own copy.
AnalysisRecord sampleRecord()
{
    AnalysisRecord record;
    record.id = QUuid::fromString(QStringLiteral("{6f1c2e3a-4b5d-4e6f-8a9b-0c1d2e3f4a5b}"));
    record.createdAt = QDateTime(QDate(2025, 3, 1), QTime(10, 20, 30), Qt::UTC);
    // The accent and the quotes put non-ASCII text and JSON escaping through the round trip.
    record.appName = QStringLiteral("Caf\u00e9 \"Deluxe\"");
    record.bundleId = QStringLiteral("com.example.cafe");
    record.version = QStringLiteral("2.4.1");
    record.build = QStringLiteral("817");
    record.minimumOS = QStringLiteral("15.0");
    record.stack = QStringLiteral("flutter");
    record.stackLabel = QStringLiteral("Flutter");
    record.confidence = QStringLiteral("high");
    record.evidence = {QStringLiteral("Frameworks/Flutter.framework"), QStringLiteral("App.framework")};
    record.fairPlay = true;
    record.architectures = {QStringLiteral("arm64")};
    record.sdkNames = {QStringLiteral("Firebase"), QStringLiteral("Sentry")};
    record.sdksByCategory = {{QStringLiteral("Analytics"), {QStringLiteral("Firebase")}},
                             {QStringLiteral("Crash reporting"), {QStringLiteral("Sentry")}}};
    record.frameworks = {QStringLiteral("Flutter"), QStringLiteral("Sentry")};
    record.hosts = {QStringLiteral("api.example.com")};
    record.urls = {QStringLiteral("https://api.example.com/v1/")};
    record.permissions = {QStringLiteral("NSCameraUsageDescription")};
    record.urlSchemes = {QStringLiteral("cafe")};
    record.languages = {QStringLiteral("de"), QStringLiteral("en")};
    record.ipaPath = QStringLiteral("/Users/someone/Downloads/Cafe 2.4.1.ipa");
    // The second row has a null subtitle. It is written as an empty string, and QString treats
    // null and empty as equal, so the round trip still matches.
    record.rows = {{QStringLiteral("stack"), QStringLiteral("Flutter"), QStringLiteral("high confidence")},
                   {QStringLiteral("sdk/Sentry"), QStringLiteral("Sentry"), QString()}};
    return record;
}

// Everything but id, date and name keeps its default, which covers the encoding of empty strings,
// lists and categories.
AnalysisRecord secondRecord()
{
    AnalysisRecord record;
    record.id = QUuid::fromString(QStringLiteral("{00000000-0000-4000-8000-000000000001}"));
    record.createdAt = QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59), Qt::UTC);
    record.appName = QStringLiteral("Plain");
    return record;
}

// The exact set of keys a record is written with. A key added to or dropped from the encoder must
// be changed here too, or encodedForm fails; a key listed here also gets a "missing" row in
// decodeFaults. The order doesn't matter, as users that depend on it sort a copy.
const QStringList allKeys{
    QStringLiteral("id"),
    QStringLiteral("createdAt"),
    QStringLiteral("appName"),
    QStringLiteral("bundleId"),
    QStringLiteral("version"),
    QStringLiteral("build"),
    QStringLiteral("minimumOS"),
    QStringLiteral("stack"),
    QStringLiteral("stackLabel"),
    QStringLiteral("confidence"),
    QStringLiteral("evidence"),
    QStringLiteral("fairPlay"),
    QStringLiteral("architectures"),
    QStringLiteral("sdkNames"),
    QStringLiteral("sdksByCategory"),
    QStringLiteral("frameworks"),
    QStringLiteral("hosts"),
    QStringLiteral("urls"),
    QStringLiteral("permissions"),
    QStringLiteral("urlSchemes"),
    QStringLiteral("languages"),
    QStringLiteral("ipaPath"),
    QStringLiteral("rows"),
};

} // namespace

void TestAnalysisRecord::versionLabel_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("build");
    QTest::addColumn<QString>("expected");

    QTest::newRow("both") << QStringLiteral("2.4.1") << QStringLiteral("817")
                          << QStringLiteral("v2.4.1 (817)");
    // A build equal to the version adds nothing, so it is left out instead of giving "v2.4.1
    // (2.4.1)".
    QTest::newRow("build same as version")
        << QStringLiteral("2.4.1") << QStringLiteral("2.4.1") << QStringLiteral("v2.4.1");
    QTest::newRow("no build") << QStringLiteral("2.4.1") << QString() << QStringLiteral("v2.4.1");
    // Without a version the build stands alone, with a word in place of the "v" and the
    // parentheses.
    QTest::newRow("no version") << QString() << QStringLiteral("817") << QStringLiteral("build 817");
    QTest::newRow("neither") << QString() << QString() << QString();
}

void TestAnalysisRecord::versionLabel()
{
    QFETCH(QString, version);
    QFETCH(QString, build);
    QFETCH(QString, expected);

    AnalysisRecord record;
    record.version = version;
    record.build = build;
    QCOMPARE(record.versionLabel(), expected);
}

void TestAnalysisRecord::roundTrip_data()
{
    QTest::addColumn<bool>("pretty");
    QTest::newRow("compact") << false;
    QTest::newRow("pretty") << true;
}

void TestAnalysisRecord::roundTrip()
{
    QFETCH(bool, pretty);

    const QList<AnalysisRecord> records{sampleRecord(), secondRecord()};
    const std::optional<QList<AnalysisRecord>> back =
        AnalysisRecordJson::decodeList(AnalysisRecordJson::encodeList(records, pretty));
    QVERIFY(back.has_value());
    // Checked first because at() below must not run past the end.
    QCOMPARE(back->size(), 2);
    QVERIFY(back->at(0) == records.at(0));
    QVERIFY(back->at(1) == records.at(1));
    // Equal records must hash alike, or lookups in a QHash or QSet would miss them.
    QCOMPARE(qHash(back->at(0)), qHash(records.at(0)));
    QVERIFY(qHash(records.at(0)) != qHash(records.at(1)));
}

void TestAnalysisRecord::fractionalSecondsAreDropped()
{
    // 10:20:30.750 is written as 10:20:30Z, so it reads back as 10:20:30.000. Rounding would have
    // given 10:20:31.
    AnalysisRecord record = sampleRecord();
    record.createdAt = record.createdAt.addMSecs(750);

    const std::optional<QList<AnalysisRecord>> back =
        AnalysisRecordJson::decodeList(AnalysisRecordJson::encodeList({record}, false));
    QVERIFY(back.has_value());
    QCOMPARE(back->size(), 1);
    AnalysisRecord decoded = back->first();
    QVERIFY(!(decoded == record));
    QCOMPARE(decoded.createdAt, sampleRecord().createdAt); // truncated, not rounded
    // With the original time put back the records must be equal, which proves that nothing but the
    // fraction was lost.
    decoded.createdAt = record.createdAt;
    QVERIFY(decoded == record);
}

void TestAnalysisRecord::emptyHistory()
{
    // An empty list has the same form in both styles, with no line break between the brackets.
    QCOMPARE(AnalysisRecordJson::encodeList({}, false), QByteArray("[]"));
    QCOMPARE(AnalysisRecordJson::encodeList({}, true), QByteArray("[]"));
    // An empty history is a valid document: the optional is set and holds an empty list, unlike
    // the unreadable input tested further down.
    const std::optional<QList<AnalysisRecord>> back = AnalysisRecordJson::decodeList("[]");
    QVERIFY(back.has_value());
    QVERIFY(back->isEmpty());
}

void TestAnalysisRecord::encodedForm()
{
    const QJsonObject object = AnalysisRecordJson::encode(sampleRecord());
    QStringList keys = object.keys();
    QStringList expectedKeys = allKeys;
    keys.sort();
    expectedKeys.sort();
    QCOMPARE(keys, expectedKeys);
    // The record was made from a lower-case id in braces; the written form is upper case without
    // braces.
    QCOMPARE(object.value(QStringLiteral("id")).toString(),
             QStringLiteral("6F1C2E3A-4B5D-4E6F-8A9B-0C1D2E3F4A5B"));
    QCOMPARE(object.value(QStringLiteral("createdAt")).toString(), QStringLiteral("2025-03-01T10:20:30Z"));
    // Comparing as a QJsonValue checks the type as well, so a number 1 or the text "true" would
    // fail.
    QCOMPARE(object.value(QStringLiteral("fairPlay")), QJsonValue(true));
    // The empty subtitle is still written, because the decoder refuses a row that lacks one.
    QCOMPARE(object.value(QStringLiteral("rows")).toArray().at(1),
             QJsonValue(QJsonObject{{QStringLiteral("id"), QStringLiteral("sdk/Sentry")},
                                    {QStringLiteral("title"), QStringLiteral("Sentry")},
                                    {QStringLiteral("subtitle"), QString()}}));

    const QByteArray compact = AnalysisRecordJson::encodeList({sampleRecord()}, false);
    // In these raw strings the backslashes are literal: every slash is expected to be escaped.
    QVERIFY(compact.contains(R"("ipaPath":"\/Users\/someone\/Downloads\/Cafe 2.4.1.ipa")"));
    QVERIFY(compact.contains(R"("urls":["https:\/\/api.example.com\/v1\/"])"));
    // Catches a URL written anywhere with bare slashes.
    QVERIFY(!compact.contains("://"));
    // Keys in code-point order at every level: records and rows alike.
    QVERIFY(compact.startsWith(R"([{"appName":"Caf)"));
    QVERIFY(compact.contains(R"({"id":"stack","subtitle":"high confidence","title":"Flutter"})"));
    // Each key must be found after the one before it. A missing key fails as well, since indexOf
    // then returns -1, which is never greater than previous.
    qsizetype previous = -1;
    QStringList sortedKeys = allKeys;
    sortedKeys.sort(); // all ASCII: QString order is code-point order
    for (const QString &key : sortedKeys) {
        // The colon in the search matters: the first row has the id "stack", and without the colon
        // that value, which comes before the real "stack" key, would be found instead.
        const qsizetype at = compact.indexOf("\"" + key.toUtf8() + "\":");
        QVERIFY2(at > previous, qPrintable(key));
        previous = at;
    }
    // Pretty output puts one member per line with the spaced separator.
    QVERIFY(AnalysisRecordJson::encodeList({sampleRecord()}, true).contains("\n    \"appName\" : \"Caf"));
}

void TestAnalysisRecord::emptyCategoriesWrittenAsObject()
{
    const QByteArray compact = AnalysisRecordJson::encodeList({secondRecord()}, false);
    // The decoder refuses an array here, so an empty map written as [] would make the record
    // unreadable.
    QVERIFY(compact.contains(R"("sdksByCategory":{})"));
    QVERIFY(compact.contains(R"("rows":[])"));
    QVERIFY(AnalysisRecordJson::encodeList({secondRecord()}, true).contains(R"("sdksByCategory" : {})"));
}

void TestAnalysisRecord::decodeFaults_data()
{
    // Each row changes one key of the second of two records; Undefined removes the key.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<bool>("readable");

    // Every key is required, even those whose value may be empty.
    for (const QString &key : allKeys)
        QTest::addRow("missing %s", qPrintable(key)) << key << QJsonValue(QJsonValue::Undefined) << false;

    const auto row = [](const char *name, const char *key, const QJsonValue &value, bool readable) {
        QTest::newRow(name) << QString::fromLatin1(key) << value << readable;
    };
    // Values of the wrong type are refused, not converted: 5 doesn't become "5", and null doesn't
    // stand for an empty string.
    row("string as number", "appName", 5, false);
    row("string as null", "version", QJsonValue::Null, false);
    row("fairPlay as string", "fairPlay", QStringLiteral("true"), false);
    row("fairPlay as number", "fairPlay", 1, false);
    row("list as string", "evidence", QStringLiteral("x"), false);
    // One bad element spoils the whole list; it is not skipped.
    row("list with a number", "hosts", QJsonArray{QStringLiteral("a"), 2}, false);
    row("list with null", "languages", QJsonArray{QJsonValue::Null}, false);
    row("categories as array", "sdksByCategory", QJsonArray{}, false);
    row("category as string", "sdksByCategory", QJsonObject{{QStringLiteral("Ads"), QStringLiteral("x")}},
        false);
    row("category with a number", "sdksByCategory", QJsonObject{{QStringLiteral("Ads"), QJsonArray{1}}},
        false);
    row("rows as object", "rows", QJsonObject{}, false);
    row("row as string", "rows", QJsonArray{QStringLiteral("x")}, false);
    row("row without subtitle", "rows",
        QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("a")},
                               {QStringLiteral("title"), QStringLiteral("b")}}},
        false);
    row("row title as number", "rows",
        QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("a")},
                               {QStringLiteral("title"), 1},
                               {QStringLiteral("subtitle"), QStringLiteral("c")}}},
        false);
    row("id not a UUID", "id", QStringLiteral("not-a-uuid"), false);
    // QUuid::fromString accepts braces, so parsing alone would let this through; the decoder has
    // to check the form too.
    row("id in braces", "id", QStringLiteral("{00000000-0000-4000-8000-000000000001}"), false);
    row("id as number", "id", 1, false);
    // Only the form the encoder writes is accepted. This row and the next name the same instant as
    // the valid text, yet are refused for how they are written.
    row("date with fraction", "createdAt", QStringLiteral("2024-12-31T23:59:59.000Z"), false);
    row("date with offset", "createdAt", QStringLiteral("2024-12-31T23:59:59+00:00"), false);
    // The shape is right but February has no 30th, so the date itself must be validated.
    row("impossible date", "createdAt", QStringLiteral("2024-02-30T23:59:59Z"), false);

    row("lower-case id", "id", QStringLiteral("00000000-0000-4000-8000-000000000001"), true);
    // Unknown keys are ignored in a record, and in a row too, as the next case shows.
    row("extra key ignored", "comment", QStringLiteral("hello"), true);
    row("row with extra key", "rows",
        QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("a")},
                               {QStringLiteral("title"), QStringLiteral("b")},
                               {QStringLiteral("subtitle"), QStringLiteral("c")},
                               {QStringLiteral("badge"), 3}}},
        true);
}

void TestAnalysisRecord::decodeFaults()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(bool, readable);

    // Starts from a valid encoding, so the one changed key is the only possible cause of a
    // failure.
    QJsonObject changed = AnalysisRecordJson::encode(secondRecord());
    if (value.isUndefined())
        changed.remove(key);
    else
        changed.insert(key, value);
    // The intact record comes first: a fault in the second must still reject the list, not return
    // the readable part.
    const QJsonArray document{AnalysisRecordJson::encode(sampleRecord()), changed};

    const std::optional<QList<AnalysisRecord>> records =
        AnalysisRecordJson::decodeList(Json::write(document, true));
    QCOMPARE(records.has_value(), readable);
    // The single-record decoder must agree with the list decoder about the same object.
    QCOMPARE(AnalysisRecordJson::decode(changed).has_value(), readable);
    if (readable) {
        QCOMPARE(records->size(), 2);
        QVERIFY(records->first() == sampleRecord());
        // Only the id is compared, because a readable change may alter other fields, such as the
        // rows.
        QCOMPARE(records->at(1).id, secondRecord().id);
    }
}

void TestAnalysisRecord::decodeListRejectsOtherDocuments_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A file of no bytes is unreadable, which is not the same as an empty history; that is written
    // as [].
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("history");
    QTest::newRow("object") << QByteArray("{}");
    // A JSON string whose text happens to be []: it must not be parsed a second time.
    QTest::newRow("scalar") << QByteArray("\"[]\"");
    QTest::newRow("null") << QByteArray("null");
    QTest::newRow("element not an object") << QByteArray("[1]");
    // Cuts the closing } and ], so the text breaks off after the last member. Nothing may be
    // salvaged from it.
    QTest::newRow("truncated") << AnalysisRecordJson::encodeList({sampleRecord()}, false).chopped(2);
}

void TestAnalysisRecord::decodeListRejectsOtherDocuments()
{
    QFETCH(QByteArray, bytes);
    // No value, as opposed to an empty list, lets a caller tell an unreadable history from one
    // without records.
    QVERIFY(!AnalysisRecordJson::decodeList(bytes).has_value());
}

QTEST_GUILESS_MAIN(TestAnalysisRecord)
#include "tst_analysisrecord.moc"
