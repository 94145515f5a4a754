/*
 * Runs the inspect tool as a child process and checks its exit code, standard output, standard
 * error and the icon files it writes. The calls go through inspect(), which gives the child a data
 * folder and a temporary folder below m_dir, so what it leaves there can be checked.
 * initTestCase() must have written good.ipa and bad.ipa first, because the later tests pass these
 * paths; none.ipa is never created. The icon tests read fixture packages instead.
 */
#include "engine/AnalysisRecord.h"

#include "formats/PlistWriter.h"
#include "platform/ChildProcess.h"

#include "TestSupport.h"
#include "ZipWriter.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest/QtTest>

class TestInspectCli : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    ChildProcess::Result inspect(const QStringList &arguments)
    {
        ChildProcess::Options options;
        options.program = QStringLiteral(ZENTROPE_INSPECT_EXE);
        options.arguments = arguments;
        options.deadlineMs = 120000;
        // The tool must not touch the user's data folder: point it somewhere we can watch.
        options.environment = {{"XDG_DATA_HOME", m_dir.filePath("data")}, {"TMPDIR", m_dir.filePath("tmp")}};
        // Only tmp is created, as a temporary folder has to exist before the child uses it. The
        // data folder is left missing, so goodAndBadFiles() can tell from its absence that nothing
        // was stored.
        QDir().mkpath(m_dir.filePath("tmp"));
        const auto result = ChildProcess::run(options);
        // A run without a result becomes a default Result, so a test sees the failure only through
        // the fields it compares.
        return result.has_value() ? *result : ChildProcess::Result{};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        ZipWriter zip;
        zip.addFile("Payload/Cli.app/Info.plist",
                    PlistWriter::toXml(PlistValue(PlistValue::Dictionary{
                        {"CFBundleName", "Cli"}, {"CFBundleIdentifier", "com.example/cli"}})));
        QVERIFY(zip.writeTo(m_dir.filePath("good.ipa")));
        QVERIFY(TestSupport::writeFile(m_dir.filePath("bad.ipa"), "plain text"));
    }

    void goodAndBadFiles()
    {
        const auto result =
            inspect({m_dir.filePath("good.ipa"), m_dir.filePath("bad.ipa"), m_dir.filePath("none.ipa")});
        // One failing file is enough for exit code 1, yet the record of the good file is still
        // printed.
        QCOMPARE(result.exitCode, 1);
        const auto records = AnalysisRecordJson::decodeList(result.standardOutput);
        QVERIFY2(records.has_value(), result.standardOutput.constData());
        QCOMPARE(records->size(), 1);
        QCOMPARE(records->first().appName, QStringLiteral("Cli"));
        QCOMPARE(records->first().ipaPath, m_dir.filePath("good.ipa"));
        // The JSON output writes a slash as \/, so the bundle id com.example/cli appears with a
        // backslash before its slash.
        QVERIFY(result.standardOutput.contains("com.example\\/cli"));
        QVERIFY(!result.standardOutput.contains("\n  ")); // compact unless asked
        const QStringList errors = QString::fromUtf8(result.standardError).split('\n', Qt::SkipEmptyParts);
        // The error lines follow the order of the arguments, bad.ipa before none.ipa, and each
        // starts with the path as it was passed.
        QVERIFY(errors.first().startsWith(m_dir.filePath("bad.ipa") + ": "));
        QVERIFY(errors.last().startsWith(m_dir.filePath("none.ipa") + ": "));
        QVERIFY(!QFileInfo::exists(m_dir.filePath("data/Zentrope")));
        QCOMPARE(QDir(m_dir.filePath("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void prettyOutputAndSuccess()
    {
        const auto result = inspect({"--pretty", m_dir.filePath("good.ipa")});
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.standardOutput.contains("\n  "));
        QVERIFY(result.standardError.isEmpty());
        QVERIFY(AnalysisRecordJson::decodeList(result.standardOutput).has_value());
    }

    void usage()
    {
        const auto help = inspect({"--help"});
        QCOMPARE(help.exitCode, 0);
        QVERIFY(help.standardOutput.contains("zentrope-inspect [--pretty] [--icon DIR] FILE.ipa"));
        // Exit code 2 is for wrong usage, here no file, --icon without its folder and an unknown
        // option. It stays distinct from 1, which reports a file that failed.
        QCOMPARE(inspect({}).exitCode, 2);
        QCOMPARE(inspect({"--icon"}).exitCode, 2);
        QCOMPARE(inspect({"--bogus", m_dir.filePath("good.ipa")}).exitCode, 2);
    }

    // Real packages keep their icon in the asset catalog, or only in crushed PNG files.
    void writesIcons_data()
    {
        QTest::addColumn<QString>("package");
        // A width of 0 means that no icon file may be written.
        QTest::addColumn<int>("width");
        QTest::newRow("asset catalog") << "ipa/sentry_ipa_with_asset.ipa" << 1024;
        QTest::newRow("no Info.plist, no icon") << "ipa/cordova-examples_Test2.ipa" << 0;
        QTest::newRow("catalog beside crushed files") << "ipa/cordova-examples_HelloCordova.ipa" << 180;
    }
    void writesIcons()
    {
        QFETCH(QString, package);
        QFETCH(int, width);
        ZT_REQUIRE_FIXTURE(path, package);
        QTemporaryDir icons;
        const auto result = inspect({"--icon", icons.path(), path});
        QCOMPARE(result.exitCode, 0);
        const auto records = AnalysisRecordJson::decodeList(result.standardOutput);
        QVERIFY(records && records->size() == 1);
        // The icon is named after the record's id in upper case without braces. The case matters
        // on a case-sensitive file system.
        const QString file =
            icons.filePath(records->first().id.toString(QUuid::WithoutBraces).toUpper() + ".png");
        // A package without an icon is no error: the exit code is still 0 and the record is still
        // listed.
        if (width == 0) {
            QVERIFY(!QFileInfo::exists(file));
            return;
        }
        const QImage icon(file);
        // A missing or undecodable file gives a null image of width 0, so the test ends here
        // before any pixel is read.
        QCOMPARE(icon.width(), width);
        // Decoded, not garbage: a real icon is not one flat colour.
        QVERIFY(icon.pixelColor(icon.width() / 2, icon.height() / 2) != icon.pixelColor(2, 2) ||
                icon.pixelColor(icon.width() / 3, icon.height() / 2) != icon.pixelColor(2, 2));
    }
};

QTEST_GUILESS_MAIN(TestInspectCli)
#include "tst_inspect_cli.moc"
