/*
 * Checks that a security report survives the trip through JSON inside an analysis record, and that
 * a damaged report is dropped while its record still loads. Encoding goes through
 * AnalysisRecordJson, which puts the report under the key "security"; record() and encodedBinary()
 * prepare the input and dig out one binary entry. The round-trip and malformed cases are
 * data-driven: a _data slot fills a table and Qt Test runs the slot of the matching name once per
 * row. The tests share no state and may run in any order.
 */
#include "SampleSecurityReport.h"
#include "engine/AnalysisRecord.h"
#include "engine/SecurityReportJson.h"
#include "formats/Json.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest/QtTest>

class TestSecurityReportJson : public QObject {
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void binaryEntryShape();
    void entitlementsAsJson();
    void historyWithoutTheKey();
    void malformedReportReadsAsAbsent_data();
    void malformedReportReadsAsAbsent();
};

namespace {

// The id and time are fixed so that two separate calls give equal records; historyWithoutTheKey()
// compares against a freshly built one.
AnalysisRecord record(std::optional<SecurityReport> security)
{
    AnalysisRecord record;
    record.id = QUuid::fromString(QStringLiteral("{6f1c2e3a-4b5d-4e6f-8a9b-0c1d2e3f4a5b}"));
    record.createdAt = QDateTime(QDate(2025, 3, 1), QTime(10, 20, 30), Qt::UTC);
    record.appName = QStringLiteral("Cafe");
    record.security = std::move(security);
    return record;
}

// Qt's JSON lookups give Undefined or an empty container for a missing key or index, so an absent
// entry comes back as an empty object and shows up as a failed comparison in the caller.
QJsonObject encodedBinary(const SecurityReport &report, int index = 0)
{
    return AnalysisRecordJson::encode(record(report))
        .value("security")
        .toObject()
        .value("binaries")
        .toArray()
        .at(index)
        .toObject();
}

} // namespace

void TestSecurityReportJson::roundTrip_data()
{
    QTest::addColumn<SecurityReport>("report");
    QTest::newRow("full") << sampleSecurityReport();
    // A report that is set but holds nothing: it must come back as present, not as a record
    // without a report.
    QTest::newRow("empty") << SecurityReport();
    SecurityReport unsigned_;
    unsigned_.binaries.append(BinarySecurity{});
    unsigned_.binaries[0].path = QStringLiteral("Tool");
    QTest::newRow("unsigned binary, nothing optional") << unsigned_;
    SecurityReport malformed;
    // The optional profile has to be given a value before the next line can write through it.
    malformed.profile = ProvisioningProfile{};
    malformed.profile->malformed = true;
    malformed.binaries.append(BinarySecurity{});
    malformed.binaries[0].signature.present = true;
    malformed.binaries[0].signature.malformed = true;
    // pagesMatch has three states: a bare binary encodes it as null, so false has to stay distinct
    // from "not known".
    malformed.binaries[0].signature.pagesMatch = false;
    // A dictionary without keys is still a value, unlike the null that a binary without
    // entitlements encodes.
    malformed.binaries[0].signature.entitlements = PlistValue(PlistValue::Dictionary{});
    QTest::newRow("malformed parts, empty entitlements") << malformed;
}

void TestSecurityReportJson::roundTrip()
{
    QFETCH(SecurityReport, report);
    const AnalysisRecord original = record(report);
    // Through the history's bytes, as a restart reads them.
    const std::optional<QList<AnalysisRecord>> read =
        AnalysisRecordJson::decodeList(AnalysisRecordJson::encodeList({original}, true));
    // QVERIFY leaves the function on failure, so the dereferences below are reached with a value
    // present.
    QVERIFY(read);
    QCOMPARE(read->size(), 1);
    QVERIFY(read->at(0).security);
    // Compared before the whole record, so a failure here points at the report and one on the next
    // line at the other fields.
    QVERIFY(*read->at(0).security == report);
    QVERIFY(read->at(0) == original);
}

void TestSecurityReportJson::binaryEntryShape()
{
    const SecurityReport report = sampleSecurityReport();
    const QJsonObject binary = encodedBinary(report);
    QCOMPARE(binary.value("path").toString(), QString("Cafe"));
    QCOMPARE(binary.value("teamId").toString(), QString("AB12CD34EF"));
    QCOMPARE(binary.value("identifier").toString(), QString("com.example.cafe"));
    QCOMPARE(binary.value("cdhash").toString(), QString("3f9a0c1e5b7d2a4c6e8f0a1b3c5d7e9f01234567"));
    QCOMPARE(binary.value("hashType").toString(), QString("sha256"));
    QCOMPARE(binary.value("signatureFlags").toArray(), QJsonArray{"runtime"});
    QCOMPARE(binary.value("pagesMatch"), QJsonValue(true));
    for (const char *key : {"pie", "stackProtector", "arc", "encrypted"})
        QCOMPARE(binary.value(key), QJsonValue(true));
    // Compared as a QJsonValue because toBool() would also give false for a missing key.
    QCOMPARE(binary.value("restrictSegment"), QJsonValue(false));
    // Install names in load order, and the same libraries with their kinds.
    QStringList names;
    for (const LinkedLibrary &library : report.binaries[0].linkedLibraries)
        names.append(library.installName);
    QCOMPARE(binary.value("linkedLibraries").toArray(), QJsonArray::fromStringList(names));
    // Index 2 is used in both arrays, which ties the order of "libraries" to that of
    // "linkedLibraries".
    const QJsonObject weak = binary.value("libraries").toArray().at(2).toObject();
    QCOMPARE(weak.value("installName").toString(), names[2]);
    QCOMPARE(weak.value("weak"), QJsonValue(true));
    QCOMPARE(binary.value("build").toObject(),
             (QJsonObject{{"platform", "iOS"}, {"minimumOS", "15.0"}, {"sdk", "17.2"}}));
    const QJsonObject signer = binary.value("certificates").toArray().at(0).toObject();
    QCOMPARE(signer.value("notAfter").toString(), QString("2027-01-01T12:00:00Z"));

    // Nothing optional: nulls, not missing keys, so readers of the output see every key.
    SecurityReport bare;
    bare.binaries.append(BinarySecurity{});
    const QJsonObject empty = encodedBinary(bare);
    for (const char *key : {"entitlements", "entitlementsPlist", "pagesMatch", "build"})
        QVERIFY2(empty.contains(key) && empty.value(key).isNull(), key);
    QCOMPARE(empty.value("linkedLibraries").toArray(), QJsonArray());

    const QJsonObject security = AnalysisRecordJson::encode(record(report)).value("security").toObject();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. The comparison is
    // exact: a new top-level key in the report has to be added here.
    QCOMPARE(QStringList(security.keys()),
             (QStringList{"binaries", "findings", "privacy", "profile", "transport"}));
    QCOMPARE(security.value("findings").toArray().at(0).toObject(),
             (QJsonObject{{"severity", "high"},
                          {"title", "Entitlement not granted by the profile"},
                          {"evidence", "aps-environment is claimed by Cafe but the profile does not grant it"}}));
    QCOMPARE(security.value("profile").toObject().value("expires").toString(), QString("2025-01-10T12:00:00Z"));
}

// Pins how property-list types look in plain JSON. Dates and data both become strings, so this
// form alone cannot tell them from real text.
void TestSecurityReportJson::entitlementsAsJson()
{
    const QJsonObject entitlements = encodedBinary(sampleSecurityReport()).value("entitlements").toObject();
    QCOMPARE(entitlements.value("application-identifier").toString(), QString("AB12CD34EF.com.example.cafe"));
    QCOMPARE(entitlements.value("get-task-allow"), QJsonValue(false));
    QCOMPARE(entitlements.value("keychain-access-groups").toArray().size(), 2);
    QCOMPARE(entitlements.value("com.example.level"), QJsonValue(3));
    QCOMPARE(entitlements.value("com.example.ratio"), QJsonValue(0.5));
    QCOMPARE(entitlements.value("com.example.since").toString(), QString("2024-05-06T12:00:00Z"));
    // Base64 of the bytes 01 02 FF. The final slash shows that the standard alphabet is used, not
    // the URL-safe one.
    QCOMPARE(entitlements.value("com.example.blob").toString(), QString("AQL/"));
    // The integer holds a 64-bit pattern plus an unsigned flag: -1 with the flag set means
    // 18446744073709551615. Ignoring the flag would give -1. JSON numbers are doubles here, so the
    // expected value is a rounded one too.
    QCOMPARE(SecurityReportJson::plistToJson(PlistValue(PlistValue::Integer{-1, true})),
             QJsonValue(18446744073709551615.0));
}

// A record without a report omits the key altogether, unlike the optional fields inside a binary,
// which are written as null. Decoding must accept the missing key and still return the record.
void TestSecurityReportJson::historyWithoutTheKey()
{
    QJsonObject object = AnalysisRecordJson::encode(record(std::nullopt));
    QVERIFY(!object.contains("security"));
    const std::optional<AnalysisRecord> read = AnalysisRecordJson::decode(object);
    QVERIFY(read);
    QVERIFY(!read->security);
    QVERIFY(*read == record(std::nullopt));
}

// Each row changes one value in an otherwise valid encoded sample, so a rejection can be put down
// to that change. An empty path replaces the whole report, and Undefined removes the key.
void TestSecurityReportJson::malformedReportReadsAsAbsent_data()
{
    QTest::addColumn<QByteArray>("path"); // "a/b/0/c": where in the report to put `value`
    QTest::addColumn<QJsonValue>("value");
    QTest::newRow("not an object") << QByteArray() << QJsonValue(42);
    QTest::newRow("null") << QByteArray() << QJsonValue(QJsonValue::Null);
    QTest::newRow("binaries not an array") << QByteArray("binaries") << QJsonValue("x");
    QTest::newRow("binary not an object") << QByteArray("binaries/0") << QJsonValue(1);
    QTest::newRow("path missing") << QByteArray("binaries/0/path") << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("pie a string") << QByteArray("binaries/0/pie") << QJsonValue("yes");
    // This row and the next are proper JSON numbers, so checking the type is not enough: the
    // version must also be whole and not negative.
    QTest::newRow("version negative") << QByteArray("binaries/0/codeDirectoryVersion") << QJsonValue(-1);
    QTest::newRow("version fraction") << QByteArray("binaries/0/codeDirectoryVersion") << QJsonValue(1.5);
    QTest::newRow("entitlements not a plist") << QByteArray("binaries/0/entitlementsPlist") << QJsonValue("<nope");
    QTest::newRow("date not ISO 8601") << QByteArray("profile/expires") << QJsonValue("10 Jan 2025");
    QTest::newRow("library kind missing") << QByteArray("binaries/0/libraries/0/weak")
                                          << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("transport missing") << QByteArray("transport") << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("finding title a number") << QByteArray("findings/0/title") << QJsonValue(7);
    QTest::newRow("purpose not a string") << QByteArray("privacy/0/collectedData/0/purposes/0") << QJsonValue(true);
}

// One bad value at any tested depth discards the whole report rather than just the part around it,
// but neither the record that holds it nor its neighbours.
void TestSecurityReportJson::malformedReportReadsAsAbsent()
{
    QFETCH(QByteArray, path);
    QFETCH(QJsonValue, value);
    // Replaces (or removes, for Undefined) the value at `path` inside `root`.
    std::function<QJsonValue(QJsonValue, QList<QByteArray>)> put = [&](QJsonValue root, QList<QByteArray> steps) {
        // The path is used up, so the new value takes the place of whatever was here.
        if (steps.isEmpty())
            return value;
        // The list of steps is passed by value, so taking one off does not disturb the caller's
        // copy.
        const QByteArray step = steps.takeFirst();
        if (root.isArray()) {
            // Qt's JSON containers are values: this is a copy, and the changed child has to be
            // stored back at each level on the way up. For "binaries/0/pie" that means the binary,
            // then the array, then the report.
            QJsonArray array = root.toArray();
            array[step.toInt()] = put(array.at(step.toInt()), steps);
            return QJsonValue(array);
        }
        QJsonObject object = root.toObject();
        // The path must name keys the encoder writes. A missing key reads as Undefined, which
        // turns into an empty object, so a misspelt step would add a new key instead of damaging
        // an existing one.
        const QJsonValue inner = put(object.value(step), steps);
        if (inner.isUndefined())
            object.remove(step);
        else
            object.insert(step, inner);
        return QJsonValue(object);
    };
    QJsonObject object = AnalysisRecordJson::encode(record(sampleSecurityReport()));
    // Splitting an empty byte array gives one empty step, which put() would take for a key named
    // "", hence the separate case for an empty path.
    object.insert("security", put(object.value("security"), path.isEmpty() ? QList<QByteArray>() : path.split('/')));

    QVERIFY(!SecurityReportJson::decode(object.value("security")));
    // The rest of the record, and of the history, still reads.
    const QByteArray history =
        Json::write(QJsonArray{object, AnalysisRecordJson::encode(record(sampleSecurityReport()))}, false);
    const std::optional<QList<AnalysisRecord>> read = AnalysisRecordJson::decodeList(history);
    QVERIFY(read);
    // The damaged record counts as well: it is kept without its report, not skipped.
    QCOMPARE(read->size(), 2);
    QVERIFY(!read->at(0).security);
    QCOMPARE(read->at(0).appName, QString("Cafe"));
    // The intact record comes second, so this shows that the damage does not carry over to what
    // follows it.
    QVERIFY(read->at(1).security);
}

QTEST_GUILESS_MAIN(TestSecurityReportJson)
#include "tst_securityreportjson.moc"
