// Real packages made by other tools: the analysis must give the facts their makers put in.

#include "engine/FolderBundle.h"
#include "engine/ZentropeEngine.h"

#include "TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest/QtTest>

// Runs the engine on whole packages and checks single facts of each record. Slots that unpack a
// package go through analyse(), which works inside m_scratch; that folder lives as long as the
// test object, so all slots share it.
class TestRealPackages : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;

    // Work and icon folders lie side by side, so cleanup() can demand an empty work folder without
    // looking at icons. The result holds a record or an error, so callers check has_value() before
    // using either.
    Expected<AnalysisRecord> analyse(const QString &ipa)
    {
        ZentropeEngine::Options options;
        options.workDir = m_scratch.filePath("work");
        options.iconsDir = m_scratch.filePath("icons");
        return ZentropeEngine::unzipAndInspect(ipa, options);
    }

private slots:
    // Qt Test calls this after each test function and, for failures(), after each data row, so
    // unpacked files must be gone after a failed analysis as well. A work folder that was never
    // created lists as empty and passes.
    void cleanup()
    {
        QCOMPARE(QDir(m_scratch.filePath("work")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void appWithFrameworks()
    {
        ZT_REQUIRE_FIXTURE(ipa, "ipa/sentry_ipa_with_asset.ipa");
        const auto r = analyse(ipa);
        QVERIFY(r.has_value());
        QCOMPARE(r->appName, QStringLiteral("DemoApp"));
        QCOMPARE(r->bundleId, QStringLiteral("com.emerge.DemoApp"));
        QCOMPARE(r->minimumOS, QStringLiteral("15.0"));
        QCOMPARE(r->architectures, QStringList{"arm64"});
        // The extra parentheses keep the comma inside the braces from splitting the macro
        // argument; one-item lists do without them.
        QCOMPARE(r->frameworks, (QStringList{"TestFmwk", "TestingFmwk"}));
        QCOMPARE(r->stack, QStringLiteral("native"));
        QVERIFY(!r->fairPlay);
    }

    // Spaces in the bundle and executable names; a binary Info.plist.
    void namesWithSpaces()
    {
        ZT_REQUIRE_FIXTURE(ipa, "ipa/fastlane_very capable app.ipa");
        const auto r = analyse(ipa);
        QVERIFY(r.has_value());
        QCOMPARE(r->appName, QStringLiteral("very capable app"));
        QCOMPARE(r->bundleId, QStringLiteral("org.fastlane.very-capable-app"));
        QCOMPARE(r->version, QStringLiteral("1.0"));
        QCOMPARE(r->build, QStringLiteral("1"));
        QCOMPARE(r->minimumOS, QStringLiteral("11.2"));
        QCOMPARE(r->architectures, QStringList{"arm64"});
    }

    // No Info.plist at all, a universal armv7 + arm64 executable and a binary InfoPlist.strings.
    void bundleWithoutInfoPlist()
    {
        ZT_REQUIRE_FIXTURE(ipa, "ipa/cordova-examples_Test2.ipa");
        const auto r = analyse(ipa);
        QVERIFY(r.has_value());
        QCOMPARE(r->appName, QString());
        QCOMPARE(r->architectures, (QStringList{"arm", "arm64"}));
        QCOMPARE(r->languages, QStringList{"en"});
        // The row at index 2 is there even without an Info.plist, and its subtitle keeps the space
        // and brackets with nothing filled in.
        QCOMPARE(r->rows[2].subtitle, QStringLiteral(" ()"));
    }

    // The executable named in Info.plist is missing; the web content is scanned for hosts.
    void webAppWithoutExecutable()
    {
        ZT_REQUIRE_FIXTURE(ipa, "ipa/cordova-examples_HelloCordova.ipa");
        const auto r = analyse(ipa);
        QVERIFY(r.has_value());
        QVERIFY(r->architectures.isEmpty());
        QVERIFY(r->sdkNames.contains("Cordova"));
        QVERIFY(r->hosts.contains("cordova.apache.org"));
    }

    // Code 9 is for a file that is not an archive, code 1 for an archive with no app where one is
    // expected; a Payload folder that is not at the top level counts as missing.
    void failures_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("code");
        QTest::newRow("not a zip") << "ipa/fastlane_not-an-ipa.ipa" << 9;
        QTest::newRow("empty Payload") << "ipa/fastlane_no-app-bundle.ipa" << 1;
        QTest::newRow("no Payload") << "ipa/isign_NotAnApp.ipa" << 1;
        QTest::newRow("Payload below a top folder") << "ipa/infiltrate-rn_app.ipa" << 1;
    }

    void failures()
    {
        QFETCH(QString, fixture);
        QFETCH(int, code);
        ZT_REQUIRE_FIXTURE(ipa, fixture);
        const auto r = analyse(ipa);
        QVERIFY(!r.has_value());
        QCOMPARE(r.error().domain, QStringLiteral("Zentrope"));
        QCOMPARE(r.error().code, code);
        if (code == 1)
            QCOMPARE(r.error().message, QStringLiteral("No .app bundle inside IPA"));
    }

    // An App Store framework still under FairPlay encryption marks the record.
    void encryptedFrameworkMeansFairPlay()
    {
        ZT_REQUIRE_FIXTURE(binary, "macho/covidsafe_KeychainSwift_cryptid1");
        QTemporaryDir dir;
        // This framework is all the bundle holds, with no Info.plist or main executable, so the
        // encryption flag and both architectures can only come from its binary. The folders must
        // exist first because QFile::copy() does not create them.
        const QString fw = dir.filePath("A.app/Frameworks/KeychainSwift.framework");
        QVERIFY(QDir().mkpath(fw));
        QVERIFY(QFile::copy(binary, fw + "/KeychainSwift"));
        // inspect() takes a bundle that is already a folder, so nothing is unpacked and a plain
        // record comes back.
        const AnalysisRecord r = ZentropeEngine::inspect(FolderBundle(dir.filePath("A.app")), "a.ipa");
        QVERIFY(r.fairPlay);
        QCOMPARE(r.architectures, (QStringList{"arm", "arm64"}));
        QCOMPARE(r.frameworks, QStringList{"KeychainSwift"});
    }
};

QTEST_GUILESS_MAIN(TestRealPackages)
#include "tst_realpackages.moc"
