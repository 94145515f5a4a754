// Comparing two analyses: each part's added, removed and changed items, and the JSON of a comparison.

#include "engine/RecordDiff.h"
#include "engine/ZentropeEngine.h"

#include "TestSupport.h"

#include <QJsonArray>
#include <QTimeZone>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <functional>

namespace {

// The baseline that each singleChange row edits a copy of, so its values form the old side of the
// expected changes: version 4.1 and build 100 appear there as "v4.1 (100)". URL schemes, transport
// settings and privacy manifests stay unset, so rows that fill them expect added items and nothing
// removed.
AnalysisRecord sample()
{
    AnalysisRecord r;
    r.id = QUuid::createUuid();
    // A fixed time in UTC, so the JSON text "2024-03-01T10:00:00Z" doesn't depend on the machine's
    // time zone.
    r.createdAt = QDateTime(QDate(2024, 3, 1), QTime(10, 0), QTimeZone::utc());
    r.appName = QStringLiteral("Demo");
    r.bundleId = QStringLiteral("com.example.demo");
    r.version = QStringLiteral("4.1");
    r.build = QStringLiteral("100");
    r.minimumOS = QStringLiteral("15.0");
    r.stackLabel = QStringLiteral("Swift");
    r.architectures = {QStringLiteral("arm64")};
    // Two entries, so that one can be swapped while the other stays and merely moves to another
    // position.
    r.sdkNames = {QStringLiteral("Firebase"), QStringLiteral("Sentry")};
    r.frameworks = {QStringLiteral("A.framework")};
    r.hosts = {QStringLiteral("api.example.com")};
    r.permissions = {QStringLiteral("NSCameraUsageDescription")};
    r.languages = {QStringLiteral("en"), QStringLiteral("de")};
    SecurityReport s;
    BinarySecurity main;
    // The path opens the text of the signing and hardening items, as in "Demo · team TEAM1".
    main.path = QStringLiteral("Demo");
    main.pie = true;
    main.signature.present = true;
    main.signature.teamId = QStringLiteral("TEAM1");
    main.signature.identifier = QStringLiteral("com.example.demo");
    main.signature.cdhash = QStringLiteral("aa");
    // The entitlement is set to false rather than left out, so turning it on removes
    // "get-task-allow=false" as well as adding "get-task-allow=true".
    main.signature.entitlements =
        PlistValue(PlistValue::Dictionary{{QStringLiteral("get-task-allow"), PlistValue(false)}});
    main.linkedLibraries = {{QStringLiteral("/usr/lib/libSystem.B.dylib")}};
    s.binaries = {main};
    s.findings = {{QStringLiteral("low"), QStringLiteral("No PIE"), QStringLiteral("Demo")}};
    // The report is optional in the record. The edits below dereference it unchecked, so it has to
    // be set here.
    r.security = s;
    return r;
}

using Edit = std::function<void(AnalysisRecord &)>;

} // namespace

// Lets a std::function travel through the QVariant behind a test data column. The macro
// specialises a Qt template, so it has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Edit)

class TestRecordDiff : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;

    // Runs the whole engine on a package. Successive calls share the work and icon folders below
    // m_scratch, which is deleted with the test object. The result may hold an error, so callers
    // check has_value() before they dereference it.
    Expected<AnalysisRecord> analyse(const QString &ipa)
    {
        ZentropeEngine::Options options;
        options.workDir = m_scratch.filePath("work");
        options.iconsDir = m_scratch.filePath("icons");
        return ZentropeEngine::unzipAndInspect(ipa, options);
    }

private slots:
    void sameRecordHasNoChanges()
    {
        const AnalysisRecord r = sample();
        const RecordComparison c = RecordDiff::compare(r, r);
        QVERIFY(c.changes.isEmpty());
        QCOMPARE(c.unchanged.size(), 18); // 12 parts of the record, 6 of the security report
        // An unchanged part carries its number of items: a single value such as the version counts
        // as 1, the two SDK names as 2.
        QCOMPARE(c.unchanged.at(0), (FieldSame{QStringLiteral("version"), 1}));
        QCOMPARE(c.unchanged.at(5), (FieldSame{QStringLiteral("sdks"), 2}));
        const QJsonObject json = RecordDiff::toJson(r, r, c);
        QCOMPARE(json.value("changes").toArray(), QJsonArray());
        QCOMPARE(json.value("old").toObject().value("version").toString(), QStringLiteral("4.1"));
        QCOMPARE(json.value("new").toObject().value("createdAt").toString(), QStringLiteral("2024-03-01T10:00:00Z"));
        // QUuid writes lower-case digits and the JSON has upper-case ones, hence toUpper() on the
        // expected side.
        QCOMPARE(json.value("old").toObject().value("id").toString(),
                 r.id.toString(QUuid::WithoutBraces).toUpper());
    }

    // Pairs an edit with the one FieldChange it must cause. A change is either a value, with from
    // and to, or a list, with added and removed; the two helpers fill one pair and leave the other
    // empty, which singleChange later uses to tell them apart.
    void singleChange_data()
    {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<FieldChange>("expected");
        const auto value = [](const char *field, const char *from, const char *to) {
            return FieldChange{field, {}, {}, from, to};
        };
        const auto list = [](const char *field, QStringList added, QStringList removed) {
            return FieldChange{field, added, removed, {}, {}};
        };
        // Version and build are compared as one text, so a new build alone is reported under
        // "version".
        QTest::newRow("build") << Edit([](AnalysisRecord &r) { r.build = "101"; })
                               << value("version", "v4.1 (100)", "v4.1 (101)");
        QTest::newRow("minimum OS") << Edit([](AnalysisRecord &r) { r.minimumOS = "16.0"; })
                                    << value("minimumOS", "15.0", "16.0");
        QTest::newRow("stack") << Edit([](AnalysisRecord &r) { r.stackLabel = "Flutter"; })
                               << value("stack", "Swift", "Flutter");
        QTest::newRow("FairPlay") << Edit([](AnalysisRecord &r) { r.fairPlay = true; }) << value("fairPlay", "no", "yes");
        // Sentry moves from second place to first and must not show up: lists are compared by what
        // they contain, not by position.
        QTest::newRow("SDK swapped") << Edit([](AnalysisRecord &r) { r.sdkNames = {"Sentry", "Adjust"}; })
                                     << list("sdks", {"Adjust"}, {"Firebase"});
        QTest::newRow("order alone is no change, language gone")
            << Edit([](AnalysisRecord &r) { r.languages = {"de"}; }) << list("languages", {}, {"en"});
        QTest::newRow("permission added")
            << Edit([](AnalysisRecord &r) { r.permissions << "NSMicrophoneUsageDescription"; })
            << list("permissions", {"NSMicrophoneUsageDescription"}, {});
        // The scheme is given twice but expected once, so repeated entries collapse into one added
        // item.
        QTest::newRow("URL scheme added, duplicated") << Edit([](AnalysisRecord &r) { r.urlSchemes = {"demo", "demo"}; })
                                                      << list("urlSchemes", {"demo"}, {});
        // Each signing fact is an item of its own. A new team replaces the team item, while the
        // unchanged identifier and code directory hash aren't reported.
        QTest::newRow("team") << Edit([](AnalysisRecord &r) { r.security->binaries[0].signature.teamId = "TEAM2"; })
                              << list("signing", {"Demo \u00B7 team TEAM2"}, {"Demo \u00B7 team TEAM1"});
        // Entitlements become "key=value" items, with an array written as "[T.a, T.b]". A changed
        // value is therefore one item removed and one added.
        QTest::newRow("entitlement") << Edit([](AnalysisRecord &r) {
            r.security->binaries[0].signature.entitlements =
                PlistValue(PlistValue::Dictionary{{"get-task-allow", PlistValue(true)},
                                                  {"keychain-access-groups", PlistValue::Array{"T.a", "T.b"}}});
        }) << list("entitlements", {"get-task-allow=true", "keychain-access-groups=[T.a, T.b]"},
                   {"get-task-allow=false"});
        QTest::newRow("hardening") << Edit([](AnalysisRecord &r) { r.security->binaries[0].pie = false; })
                                   << list("hardening", {"Demo \u00B7 PIE no"}, {"Demo \u00B7 PIE yes"});
        // Linked libraries are reported under "hardening", next to facts such as PIE, and not as a
        // part of their own.
        QTest::newRow("library") << Edit([](AnalysisRecord &r) {
            r.security->binaries[0].linkedLibraries << LinkedLibrary{"@rpath/X.framework/X"};
        }) << list("hardening", {"Demo \u00B7 links @rpath/X.framework/X"}, {});
        // An exception is one item with all its settings joined, so changing one setting would
        // replace the whole item. The two true flags give "insecure HTTP" and "subdomains".
        QTest::newRow("transport") << Edit([](AnalysisRecord &r) {
            r.security->transport.allowsArbitraryLoads = true;
            r.security->transport.exceptions = {{"example.com", true, true, "TLSv1.0"}};
        }) << list("transport",
                   {"NSAllowsArbitraryLoads",
                    "exception example.com \u00B7 insecure HTTP \u00B7 subdomains \u00B7 minimum TLSv1.0"},
                   {});
        // Every item starts with its manifest's path, which keeps equal entries of different
        // manifests apart. The reason code CA92.1 isn't part of the item's text.
        QTest::newRow("privacy") << Edit([](AnalysisRecord &r) {
            PrivacyManifest m;
            m.path = "PrivacyInfo.xcprivacy";
            m.trackingDomains = {"t.example.com"};
            m.accessedApis = {{"NSPrivacyAccessedAPICategoryUserDefaults", {"CA92.1"}}};
            r.security->privacy = {m};
        }) << list("privacy",
                   {"PrivacyInfo.xcprivacy \u00B7 tracking domain t.example.com",
                    "PrivacyInfo.xcprivacy \u00B7 uses NSPrivacyAccessedAPICategoryUserDefaults"},
                   {});
        QTest::newRow("finding") << Edit([](AnalysisRecord &r) { r.security->findings.clear(); })
                                 << list("findings", {}, {"low \u00B7 No PIE \u00B7 Demo"});
        QTest::newRow("report only in the newer")
            << Edit([](AnalysisRecord &r) { r.security.reset(); }) << value("security", "present", "absent");
    }

    void singleChange()
    {
        QFETCH(Edit, edit);
        QFETCH(FieldChange, expected);
        const AnalysisRecord older = sample();
        // A copy, so the edit leaves the older record as it was and whatever it doesn't touch is
        // equal on both sides, the id included.
        AnalysisRecord newer = older;
        edit(newer);
        const RecordComparison c = RecordDiff::compare(older, newer);
        // The whole list is compared, so an edit that also spilled over into another part would
        // fail here.
        QCOMPARE(c.changes, QList<FieldChange>{expected});
        // A part is listed either as changed or as unchanged, never as both.
        for (const FieldSame &same : c.unchanged)
            QVERIFY(same.field != expected.field);

        const QJsonArray changes = RecordDiff::toJson(older, newer, c).value("changes").toArray();
        QCOMPARE(changes.size(), 1);
        const QJsonObject change = changes.at(0).toObject();
        QCOMPARE(change.value("field").toString(), expected.field);
        // The JSON has only the keys that fit the kind of change. QJsonObject::keys() returns them
        // sorted, which is why "added" comes before "field" in the list form.
        if (expected.added.isEmpty() && expected.removed.isEmpty()) {
            QCOMPARE(change.keys(), (QStringList{"field", "from", "to"}));
            QCOMPARE(change.value("to").toString(), expected.to);
        } else {
            QCOMPARE(change.keys(), (QStringList{"added", "field", "removed"}));
            QCOMPARE(change.value("added").toArray(), QJsonArray::fromStringList(expected.added));
            QCOMPARE(change.value("removed").toArray(), QJsonArray::fromStringList(expected.removed));
        }
    }

    // The edits are made from the last part to the first, so the expected order can't come from
    // the order of editing.
    void differencesComeInTheRecordsOrder()
    {
        const AnalysisRecord older = sample();
        AnalysisRecord newer = older;
        newer.security->findings.clear();
        newer.hosts.clear();
        newer.version = "4.2";
        QStringList fields;
        for (const FieldChange &change : RecordDiff::compare(older, newer).changes)
            fields << change.field;
        QCOMPARE(fields, (QStringList{"version", "hosts", "findings"}));
    }

    // The same sample app, whole and thinned for one device: the thinned package's main executable was
    // signed anew, so its code directory hash is its one real difference.
    void twoSizesOfTheSameApp()
    {
        ZT_REQUIRE_FIXTURE(whole, "ipa/emerge_SizeTest.ipa");
        ZT_REQUIRE_FIXTURE(thinned, "ipa/emerge_SizeTest-thinned-0BF6FD52.ipa");
        const auto older = analyse(whole);
        const auto newer = analyse(thinned);
        QVERIFY(older.has_value());
        QVERIFY(newer.has_value());
        const RecordComparison c = RecordDiff::compare(*older, *newer);
        // Added holds the newer, thinned package's hash and removed the older one's, since the
        // comparison runs from the first argument to the second.
        QCOMPARE(c.changes, (QList<FieldChange>{
                                {"signing",
                                 {"SizeTest \u00B7 cdhash ab74deec69240d3be233c3277518f6e0c62c4516"},
                                 {"SizeTest \u00B7 cdhash 4903a6023ff233de7b59d370b765c5ec5b1700c7"},
                                 {},
                                 {}}}));
        // The 18 parts that sameRecordHasNoChanges counts, less "signing".
        QCOMPARE(c.unchanged.size(), 17);
        QVERIFY(RecordDiff::compare(*older, *older).changes.isEmpty());
    }
};

// Runs the slots with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestRecordDiff)
#include "tst_recorddiff.moc"
