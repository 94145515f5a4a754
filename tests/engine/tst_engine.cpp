#include "engine/FolderBundle.h"
#include "engine/ZentropeEngine.h"

#include "formats/PlistWriter.h"
#include "platform/UuidText.h"

#include "TestSupport.h"
#include "ZipWriter.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <atomic>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// A thin little-endian 64-bit Mach-O header with an optional 64-bit encryption command and one library.
QByteArray thinMachO(quint32 cpuType, bool encrypted = false, const QByteArray &dylib = QByteArray())
{
    // The commands are assembled before the header because the header stores their number and
    // their total size in bytes.
    QByteArray commands;
    // Writes the least significant byte first: 0x0100000C becomes 0C 00 00 01.
    auto put32 = [](QByteArray &out, quint32 v) {
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 0xFF));
    };
    int count = 0;
    if (!dylib.isEmpty()) {
        // The command is 24 bytes of fixed fields plus the zero-terminated name, padded to a
        // multiple of 8. "/usr/lib/libSystem.B.dylib" has 26 characters, 27 with its terminator;
        // 24 + 27 = 51 is padded to 56, so the name takes 32 bytes.
        QByteArray name = dylib + '\0';
        while ((24 + name.size()) % 8)
            name.append('\0');
        put32(commands, 0xC);
        // The size covers the whole command, padding included, since a reader adds it to the
        // command's start to find the next one.
        put32(commands, static_cast<quint32>(24 + name.size()));
        // Offset of the name from the start of the command, which is just after the six 32-bit
        // fields.
        put32(commands, 24);
        put32(commands, 2);
        put32(commands, 0);
        put32(commands, 0);
        commands.append(name);
        ++count;
    }
    // This command is written whether or not encrypted is set. The flag only chooses 1 or 0 in the
    // fifth field, so an unencrypted image still carries an encryption command.
    put32(commands, 0x2C);
    put32(commands, 24);
    put32(commands, 16384);
    put32(commands, 16384);
    put32(commands, encrypted ? 1 : 0);
    put32(commands, 0);
    ++count;
    QByteArray out;
    // The 64-bit header is eight 32-bit fields, 32 bytes in all, with the command count and the
    // command size in the fifth and sixth.
    put32(out, 0xFEEDFACF);
    put32(out, cpuType);
    put32(out, 0);
    put32(out, 2);
    put32(out, static_cast<quint32>(count));
    put32(out, static_cast<quint32>(commands.size()));
    put32(out, 0);
    put32(out, 0);
    return out + commands;
}

QByteArray infoPlist(const PlistValue::Dictionary &entries)
{
    return PlistWriter::toXml(PlistValue(entries));
}

const QStringList ignoredDomains = HostScanner::defaultIgnoredDomains();

} // namespace

// The scratch directory lives as long as the test object, so files written by one slot are still
// there for the next. Each archive therefore needs a name of its own.
class TestEngine : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;

    QString workDir() const { return m_scratch.filePath(QStringLiteral("work")); }

    // The icons folder is a sibling of the work folder, so files placed there do not count as
    // leftovers in verifyNoTemporaryFolderLeft.
    ZentropeEngine::Options options() const
    {
        ZentropeEngine::Options o;
        o.workDir = workDir();
        o.iconsDir = m_scratch.filePath(QStringLiteral("icons"));
        return o;
    }

    // Returns an empty path when writing fails. The test does not stop here; the failure shows up
    // in the checks that the caller makes on the engine's answer.
    QString writeZip(const QString &name, const ZipWriter &zip)
    {
        const QString path = m_scratch.filePath(name);
        if (!zip.writeTo(path))
            return {};
        return path;
    }

    // Hidden entries are included, so a leftover whose name starts with a dot is found too. A work
    // folder that does not exist lists as empty and passes. QVERIFY2 returns only from this
    // helper: the calling slot carries on, although the failure is recorded.
    void verifyNoTemporaryFolderLeft()
    {
        const QStringList left =
            QDir(workDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        QVERIFY2(left.isEmpty(), qPrintable(left.join(", ")));
    }

private slots:
    // When this check fails, Qt Test skips the other slots, so none of them runs without a usable
    // scratch directory.
    void initTestCase() { QVERIFY(m_scratch.isValid()); }

    void unzipAndInspectReadsIdentity()
    {
        ZipWriter zip;
        zip.addDirectory("Payload/");
        // Both names are given, and the display name is the one expected. CFBundleVersion is an
        // integer here, so the expected build "817" also covers the conversion from number to
        // text.
        zip.addFile("Payload/Demo.app/Info.plist", infoPlist({{"CFBundleDisplayName", "Demo"},
                                                              {"CFBundleName", "DemoApp"},
                                                              {"CFBundleIdentifier", "com.example.demo"},
                                                              {"CFBundleShortVersionString", "2.4.1"},
                                                              {"CFBundleVersion", 817},
                                                              {"MinimumOSVersion", "15.0"}}));
        zip.addFile("Payload/Demo.app/Demo", thinMachO(0x0100000C, false, "/usr/lib/libSystem.B.dylib"),
                    0755);
        const QString ipa = writeZip("identity.ipa", zip);
        const auto record = ZentropeEngine::unzipAndInspect(ipa, options());
        QVERIFY2(record.has_value(), record ? "" : qPrintable(record.error().message));
        QCOMPARE(record->appName, QStringLiteral("Demo"));
        QCOMPARE(record->bundleId, QStringLiteral("com.example.demo"));
        QCOMPARE(record->version, QStringLiteral("2.4.1"));
        QCOMPARE(record->build, QStringLiteral("817"));
        QCOMPARE(record->minimumOS, QStringLiteral("15.0"));
        QCOMPARE(record->ipaPath, ipa);
        QCOMPARE(record->architectures, QStringList{"arm64"});
        QVERIFY(!record->id.isNull());
        // The creation time is expected in whole seconds, without a millisecond part.
        QCOMPARE(record->createdAt.time().msec(), 0);
        verifyNoTemporaryFolderLeft();
    }

    void bundleLocation_data()
    {
        QTest::addColumn<QStringList>("entries");  // files of the archive; names ending in "/" are folders
        QTest::addColumn<QString>("expectedName"); // empty: no bundle
        QTest::newRow("top level, no Payload") << QStringList{"Top.app/Info.plist"} << "Top";
        // Zeta is added to the archive first, so taking the first archive entry would give the
        // wrong bundle; the choice goes by name.
        QTest::newRow("two bundles: first by name")
            << QStringList{"Payload/Zeta.app/Info.plist", "Payload/Alpha.app/Info.plist"} << "Alpha";
        // The .app suffix is matched with case, so Demo.APP does not count as a bundle.
        QTest::newRow("upper-case extension") << QStringList{"Payload/Demo.APP/Info.plist"} << "";
        QTest::newRow("empty Payload") << QStringList{"Payload/"} << "";
        // Once a Payload folder exists, only that folder is searched. The top level serves as a
        // fallback only when there is no Payload, as in the first row.
        QTest::newRow("Payload without app, app at top is not used")
            << QStringList{"Payload/readme.txt", "Top.app/Info.plist"} << "";
        QTest::newRow("no Payload, nothing") << QStringList{"NotAnApp.txt"} << "";
    }

    void bundleLocation()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, expectedName);
        ZipWriter zip;
        for (const QString &entry : entries) {
            if (entry.endsWith('/')) {
                zip.addDirectory(entry);
            } else {
                // Names the bundle after the folder that holds the file:
                // "Payload/Zeta.app/Info.plist" gives "Zeta.app" and then "Zeta". The record's
                // appName thus tells which bundle was chosen.
                const QString name = entry.section('/', -2, -2).section('.', 0, 0);
                zip.addFile(entry, infoPlist({{"CFBundleName", name}}));
            }
        }
        // The row's tag becomes part of the file name with its spaces replaced, for example
        // "loc-empty_Payload.ipa", so each row writes its own archive.
        const QString ipa =
            writeZip(QStringLiteral("loc-%1.ipa").arg(QTest::currentDataTag()).replace(' ', '_'), zip);
        const auto record = ZentropeEngine::unzipAndInspect(ipa, options());
        // Every row without a bundle must give the same error, whatever the reason none was found.
        if (expectedName.isEmpty()) {
            QVERIFY(!record.has_value());
            QCOMPARE(record.error().domain, QStringLiteral("Zentrope"));
            QCOMPARE(record.error().code, 1);
            QCOMPARE(record.error().message, QStringLiteral("No .app bundle inside IPA"));
        } else {
            QVERIFY(record.has_value());
            QCOMPARE(record->appName, expectedName);
        }
        verifyNoTemporaryFolderLeft();
    }

    // A failing unzip passes its exit status on as the error code and its output as the message.
    // Only the word "zipfile" is looked for, so the rest of unzip's wording may vary.
    void notAZipFailsWithUnzipsOwnWords()
    {
        const QString ipa = m_scratch.filePath(QStringLiteral("text.ipa"));
        QVERIFY(TestSupport::writeFile(ipa, "this is not a zip"));
        const auto record = ZentropeEngine::unzipAndInspect(ipa, options());
        QVERIFY(!record.has_value());
        QCOMPARE(record.error().domain, QStringLiteral("Zentrope"));
        QCOMPARE(record.error().code, 9); // unzip: the archive has no central directory
        QVERIFY2(record.error().message.contains(QLatin1String("zipfile")),
                 qPrintable(record.error().message));
        verifyNoTemporaryFolderLeft();
    }

    void runReportsStatusAndOutput()
    {
        // Standard output and standard error arrive in one text, in the order in which they were
        // written.
        const auto ok = ZentropeEngine::run("/bin/sh", {"-c", "echo out; echo err >&2"});
        QVERIFY(ok.has_value());
        QCOMPARE(*ok, QStringLiteral("out\nerr\n"));
        // On a non-zero exit status the collected output becomes the error message, with its line
        // break kept.
        const auto failed = ZentropeEngine::run("/bin/sh", {"-c", "echo warning; exit 1"});
        QVERIFY(!failed.has_value());
        QCOMPARE(failed.error().code, 1);
        QCOMPARE(failed.error().message, QStringLiteral("warning\n"));
        // The bytes FF FE are not valid UTF-8, so the output cannot be shown as text and a fixed
        // message takes its place.
        const auto binary = ZentropeEngine::run("/bin/sh", {"-c", "printf '\\377\\376'; exit 2"});
        QVERIFY(!binary.has_value());
        QCOMPARE(binary.error().message, QStringLiteral("unzip failed"));
        // No output at all is different from undecodable output: the message stays empty and the
        // fixed text is not used.
        const auto quiet = ZentropeEngine::run("/bin/sh", {"-c", "exit 4"});
        QCOMPARE(quiet.error().message, QString());
    }

    // A stopped job ends unzip wherever it is and leaves no unpack folder. Here a stand-in unzip never
    // ends by itself.
    void stopEndsUnzip()
    {
        const QString standIn = m_scratch.filePath(QStringLiteral("hanging-unzip"));
        // With exec the shell is replaced by sleep, so ending the started process ends the sleep
        // itself and leaves no child behind.
        QVERIFY(TestSupport::writeFile(standIn, "#!/bin/sh\nexec sleep 600\n"));
        QVERIFY(QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("ZENTROPE_UNZIP", QFile::encodeName(standIn));
        const auto restore = qScopeGuard([] { qunsetenv("ZENTROPE_UNZIP"); });
        ZipWriter zip;
        zip.addFile("Payload/Demo.app/Info.plist", infoPlist({{"CFBundleName", "Demo"}}));
        const QString ipa = m_scratch.filePath(QStringLiteral("prefixed.ipa"));
        QVERIFY(TestSupport::writeFile(ipa, "junk" + zip.bytes())); // not plain: unzip unpacks it

        ZentropeEngine::Options stoppable = options();
        // The options hold a copy of the token, and requestStop is called on the original. The
        // test works only because both refer to the same stop state.
        const StopToken job;
        stoppable.stop = job;
        std::optional<Expected<AnalysisRecord>> result;
        // The worker sets this after storing its result. The result itself is read only after
        // join, so the two threads never touch it at the same time.
        std::atomic<bool> finished{false};
        std::thread analysis([&] {
            result = ZentropeEngine::unzipAndInspect(ipa, stoppable);
            finished = true;
        });
        // Waits for the unpack folder to appear, so the stop request arrives while the job is
        // under way and not before it starts.
        QTRY_VERIFY(!QDir(workDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()); // unpacking
        job.requestStop();
        // The outcome of the wait is stored and checked after join. A failed check returns from
        // the slot, and destroying a std::thread that was not joined terminates the program.
        const bool ended = QTest::qWaitFor([&] { return finished.load(); }, 30000);
        analysis.join();
        QVERIFY2(ended, "unzip went on after its job was stopped");
        QVERIFY(result && !result->has_value());
        // A stopped job must be distinguishable from one that failed, so the error carries its own
        // mark.
        QVERIFY(result->error().isStopped());
        verifyNoTemporaryFolderLeft();

        // A named pipe is never read: it would block whoever opened it.
        const QString pipe = m_scratch.filePath(QStringLiteral("never.ipa"));
        QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        // Fresh options without a stop request are used, so the refusal of the pipe must come back
        // as an ordinary error.
        const auto fromPipe = ZentropeEngine::unzipAndInspect(pipe, options());
        QVERIFY(!fromPipe && !fromPipe.error().isStopped());
        verifyNoTemporaryFolderLeft();

        // A job stopped before it starts unpacks nothing.
        const auto early = ZentropeEngine::unzipAndInspect(writeZip("stopped.ipa", zip), stoppable);
        // The options still hold the token that was stopped above. A stop request is not used up
        // by the job it ended, so a new job with this token ends at once.
        QVERIFY(!early && early.error().isStopped());
        verifyNoTemporaryFolderLeft();
    }

    // A hostile package: links that lead out of the bundle, to a device, and a pipe, must never be read
    // (a pipe or /dev/zero would hang the analysis or exhaust memory).
    void hostileLinksAndPipesAreNotRead()
    {
        QTemporaryDir dir;
        const QString app = dir.filePath("Evil.app");
        QVERIFY(QDir().mkpath(app));
        const QString secret = dir.filePath("secret.json");
        QVERIFY(TestSupport::writeFile(secret, "{\"u\":\"https://secret.example.net/x\"}"));
        // Following this link would add secret.example.net to the hosts, which the exact
        // comparison below would catch.
        QVERIFY(QFile::link(secret, app + "/leak.json"));
        // With the property list linked to a device there is no readable identity, which is why
        // the expected appName is empty.
        QVERIFY(QFile::link("/dev/zero", app + "/Info.plist"));
        QVERIFY(QFile::link("/dev/urandom", app + "/random.txt"));
        QCOMPARE(::mkfifo(QFile::encodeName(app + "/pipe.json").constData(), 0600), 0);
        // A folder link to the parent directory makes secret.json reachable as
        // up.framework/secret.json, without any file link.
        QVERIFY(QFile::link(dir.path(), app + "/up.framework"));
        QVERIFY(TestSupport::writeFile(app + "/ok.json", "{\"u\":\"https://fine.example.org/a\"}"));
        const FolderBundle bundle(app);
        const AnalysisRecord record = ZentropeEngine::inspect(bundle, "x.ipa");
        // Only the regular file ok.json may contribute a host.
        QCOMPARE(record.hosts, QStringList{"fine.example.org"});
        QCOMPARE(record.appName, QString());
        // Asking the bundle for the path directly must fail as well; leaving it out of the listing
        // would not be enough.
        QVERIFY(!bundle.read("up.framework/secret.json").has_value());
    }

    // Folders are listed as entries of their own, just before their contents, and upper case sorts
    // before lower case. A hidden folder is skipped together with everything in it, so .git/config
    // does not appear. A missing directory gives the same empty list as an empty one.
    void walkSkipsHiddenAndSortsByName()
    {
        QTemporaryDir dir;
        QVERIFY(TestSupport::writeFile(dir.filePath("b.txt"), "x"));
        QVERIFY(TestSupport::writeFile(dir.filePath("A/x.txt"), "x"));
        QVERIFY(TestSupport::writeFile(dir.filePath(".git/config"), "x"));
        QVERIFY(TestSupport::writeFile(dir.filePath("A/.DS_Store"), "x"));
        QCOMPARE(ZentropeEngine::walk(dir.path()), (QStringList{"A", "A/x.txt", "b.txt"}));
        QTemporaryDir empty;
        QCOMPARE(ZentropeEngine::walk(empty.path()), QStringList());
        QCOMPARE(ZentropeEngine::walk(empty.filePath("missing")), QStringList());
    }

    // Scalars are turned into text, while arrays, dictionaries, data and dates give an empty
    // string.
    void stringOfValues_data()
    {
        QTest::addColumn<PlistValue>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("string") << PlistValue("text") << "text";
        QTest::newRow("integer") << PlistValue(42) << "42";
        QTest::newRow("negative") << PlistValue(std::int64_t(-7)) << "-7";
        // The stored bits are all ones. With the unsigned flag set they stand for 2^64 - 1, not
        // for -1.
        QTest::newRow("unsigned max") << PlistValue(PlistValue::Integer{-1, true}) << "18446744073709551615";
        QTest::newRow("real") << PlistValue(1.5) << "1.5";
        // A real number without a fraction is written without a decimal point.
        QTest::newRow("whole real") << PlistValue(3.0) << "3";
        QTest::newRow("true") << PlistValue(true) << "1";
        QTest::newRow("false") << PlistValue(false) << "0";
        QTest::newRow("array") << PlistValue(PlistValue::Array{PlistValue("a")}) << "";
        QTest::newRow("dictionary") << PlistValue(PlistValue::Dictionary{{"k", "v"}}) << "";
        QTest::newRow("data") << PlistValue(QByteArray("abc")) << "";
        QTest::newRow("date") << PlistValue(QDateTime::currentDateTimeUtc()) << "";
    }

    // An absent key gives the same empty string as a value with no text form, so a caller cannot
    // tell the two apart from the result.
    void stringOfValues()
    {
        QFETCH(PlistValue, value);
        QFETCH(QString, expected);
        const PlistValue dict(PlistValue::Dictionary{{"key", value}});
        QCOMPARE(ZentropeEngine::string(dict, u"key"), expected);
        QCOMPARE(ZentropeEngine::string(dict, u"absent"), QString());
    }

    // Lays out one bundle in which each file feeds a certain field of the record, several of them
    // with an entry that must be left out, and then compares lists, labels and rows.
    void inspectBuildsTheWholeRecord()
    {
        QTemporaryDir dir;
        const QString app = dir.filePath("Shop.app");
        const auto put = [&](const QString &rel, const QByteArray &bytes) {
            QVERIFY(TestSupport::writeFile(app + '/' + rel, bytes));
        };
        // Two URL types repeat the same scheme and the third holds a string where a list is
        // expected. The result keeps the repeat and ignores the malformed one.
        put("Info.plist",
            infoPlist({{"CFBundleName", "Shop"},
                       {"NSPhotoLibraryUsageDescription", "photos"},
                       {"NSCameraUsageDescription", "camera"},
                       {"CFBundleURLTypes",
                        PlistValue::Array{
                            PlistValue::Dictionary{{"CFBundleURLSchemes", PlistValue::Array{"fb123"}}},
                            PlistValue::Dictionary{{"CFBundleURLSchemes", PlistValue::Array{"fb123"}}},
                            PlistValue::Dictionary{{"CFBundleURLSchemes", "notalist"}}}}}));
        put("Shop", thinMachO(0x0100000C, false, "@rpath/Alamofire.framework/Alamofire"));
        // Only the extension's binary is encrypted; that is enough to set fairPlay for the whole
        // app.
        put("PlugIns/Widget.appex/Widget", thinMachO(0x0100000C, true));
        put("Frameworks/Foo.framework/Foo", thinMachO(0x01000007));
        put("Frameworks/Foo.framework/Info.plist", infoPlist({}));
        // Bar lies inside another framework, so it is absent from the expected list, which names
        // only those directly under Frameworks.
        put("Frameworks/Foo.framework/Frameworks/Bar.framework/Bar", "not mach-o");
        put("Frameworks/Alamofire.framework/Alamofire", "stub");
        put("en.lproj/Main.strings", "\"a\" = \"b\";");
        // Base.lproj is not a language and must not be reported, whereas the fr.lproj nested in a
        // framework below does count.
        put("Base.lproj/Main.storyboardc/Info.plist", infoPlist({}));
        put("de.lproj/Localizable.strings", "\"a\" = \"b\";");
        put("Frameworks/Foo.framework/fr.lproj/x.strings", "x");
        // This is the only file with "Segment" in its path, so a file name alone is enough for an
        // SDK to be reported.
        put("SegmentControl.nib", "x");
        // The stray parenthesis makes this invalid JSON, yet both hosts are expected, so the file
        // does not need to parse. The upper-case letters of CDN are kept.
        put("config.json",
            "{\"api\":\"https://api.example.com/v1\"), \"cdn\": \"https://CDN.example.com/x\"}");
        put("Frameworks/libswiftCore.dylib", "x");

        const FolderBundle bundle(app);
        const AnalysisRecord r = ZentropeEngine::inspect(bundle, "/x/Shop.ipa");
        QCOMPARE(r.appName, QStringLiteral("Shop"));
        // Listing order: Frameworks/Foo.framework/Foo, PlugIns/Widget.appex/Widget, Shop.
        QCOMPARE(r.architectures, (QStringList{"x86_64", "arm64"}));
        QVERIFY(r.fairPlay);
        // Each framework is reported by its folder name without the suffix, in name order.
        QCOMPARE(r.frameworks, (QStringList{"Alamofire", "Foo"}));
        QCOMPARE(r.languages, (QStringList{"de", "en", "fr"}));
        QCOMPARE(r.permissions, (QStringList{"NSCameraUsageDescription", "NSPhotoLibraryUsageDescription"}));
        QCOMPARE(r.urlSchemes, (QStringList{"fb123", "fb123"}));
        QCOMPARE(r.sdkNames, (QStringList{"Segment", "Alamofire"}));
        QCOMPARE(r.sdksByCategory.value("networking"), QStringList{"Alamofire"});
        QCOMPARE(r.sdksByCategory.value("analytics"), QStringList{"Segment"});
        QCOMPARE(r.stack, QStringLiteral("native"));
        QCOMPARE(r.stackLabel, QString::fromUtf8("Native \u00B7 Swift + SwiftUI"));
        QCOMPARE(r.hosts, (QStringList{"api.example.com", "CDN.example.com"}));

        QStringList ids;
        for (const AnalysisRow &row : r.rows)
            ids.append(row.id);
        // The order of the rows is fixed, and the checks below use their positions: 2 is the
        // version, 4 FairPlay, 5 the architectures and 9 the permissions.
        QCOMPARE(ids, (QStringList{"stack", "bundle", "version", "minos", "fp", "arch", "sdks", "fw", "hosts",
                                   "perm"}));
        // The subtitle is the version followed by the build in parentheses. With neither in the
        // property list only the space and the parentheses remain.
        QCOMPARE(r.rows[2].subtitle, QStringLiteral(" ()"));
        QCOMPARE(r.rows[4].subtitle, QStringLiteral("encrypted binary"));
        QCOMPARE(r.rows[5].subtitle, QStringLiteral("x86_64, arm64"));
        QCOMPARE(r.rows[9].subtitle,
                 QStringLiteral("NSCameraUsageDescription, NSPhotoLibraryUsageDescription"));
    }

    // The first six rows are present even without any data, with empty or negative subtitles. The
    // rows for SDKs, frameworks, hosts and permissions are left out when they have nothing to
    // show.
    void emptyBundleGivesTheSixFixedRows()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.filePath("Empty.app")));
        const AnalysisRecord r = ZentropeEngine::inspect(FolderBundle(dir.filePath("Empty.app")), "e.ipa");
        QCOMPARE(r.rows.size(), 6);
        QCOMPARE(r.rows[3], (AnalysisRow{"minos", "Minimum iOS", ""}));
        QCOMPARE(r.rows[4], (AnalysisRow{"fp", "FairPlay", "not detected"}));
        QCOMPARE(r.rows[5], (AnalysisRow{"arch", "Arch", ""}));
        QCOMPARE(r.stackLabel, QString::fromUtf8("Native \u00B7 UIKit"));
        QCOMPARE(r.confidence, QStringLiteral("medium"));
        QVERIFY(!r.fairPlay);
    }

    // The binary's own encryption command says 0, so the flag can come only from the SC_Info
    // folder.
    void scInfoFolderMeansEncrypted()
    {
        QTemporaryDir dir;
        QVERIFY(TestSupport::writeFile(dir.filePath("A.app/SC_Info/A.sinf"), "x"));
        QVERIFY(TestSupport::writeFile(dir.filePath("A.app/A"), thinMachO(0x0100000C)));
        const AnalysisRecord r = ZentropeEngine::inspect(FolderBundle(dir.filePath("A.app")), "a.ipa");
        QVERIFY(r.fairPlay);
        QCOMPARE(r.rows[4].subtitle, QStringLiteral("encrypted binary"));
    }

    // Only the first 40 Mach-O files in listing order are read: the 41st to 45th carry an architecture that
    // must therefore not appear.
    void atMostFortyMachOFiles()
    {
        QTemporaryDir dir;
        // The number is padded to two digits so that name order equals numeric order; without it
        // bin10 would sort before bin2. Files 40 to 44 are also marked encrypted, so fairPlay
        // reveals an extra read as well.
        for (int i = 0; i < 45; ++i) {
            const quint32 cpu = i < 40 ? 0x0100000C : 0x01000007;
            QVERIFY(
                TestSupport::writeFile(dir.filePath(QStringLiteral("B.app/bin%1").arg(i, 2, 10, QChar('0'))),
                                       thinMachO(cpu, i >= 40)));
        }
        const AnalysisRecord r = ZentropeEngine::inspect(FolderBundle(dir.filePath("B.app")), "b.ipa");
        QCOMPARE(r.architectures, QStringList{"arm64"});
        QVERIFY(!r.fairPlay);
    }

    // The record keeps all 25 hosts, but the row's subtitle is cut to 20, without an ellipsis to
    // show that more exist. The hosts row is the last one here because the bundle declares no
    // permissions.
    void hostsRowShowsTwentyOfMany()
    {
        QTemporaryDir dir;
        QByteArray text;
        for (int i = 0; i < 25; ++i)
            text += QStringLiteral("https://h%1.example.net/\n").arg(i).toUtf8();
        QVERIFY(TestSupport::writeFile(dir.filePath("H.app/hosts.txt"), text));
        const AnalysisRecord r = ZentropeEngine::inspect(FolderBundle(dir.filePath("H.app")), "h.ipa");
        QCOMPARE(r.hosts.size(), 25);
        const AnalysisRow hostsRow = r.rows.last();
        QCOMPARE(hostsRow.id, QStringLiteral("hosts"));
        QCOMPARE(hostsRow.subtitle.split(", ").size(), 20);
        QVERIFY(!hostsRow.subtitle.contains(QChar(0x2026)));
    }

    void identityFallbacks_data()
    {
        QTest::addColumn<PlistValue>("info");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("versionRow");
        QTest::newRow("display name wins")
            << PlistValue(PlistValue::Dictionary{{"CFBundleDisplayName", "Foo"}, {"CFBundleName", "FooApp"}})
            << "Foo"
            << " ()";
        // An empty display name counts as missing and lets CFBundleName take over.
        QTest::newRow("empty display name")
            << PlistValue(PlistValue::Dictionary{{"CFBundleDisplayName", ""}, {"CFBundleName", "FooApp"}})
            << "FooApp"
            << " ()";
        QTest::newRow("neither") << PlistValue(PlistValue::Dictionary{}) << ""
                                 << " ()";
        QTest::newRow("version and build")
            << PlistValue(PlistValue::Dictionary{{"CFBundleShortVersionString", "2.4.1"},
                                                 {"CFBundleVersion", "817"}})
            << ""
            << "2.4.1 (817)";
        // A property list that is valid but not a dictionary acts like one without any keys.
        QTest::newRow("top level is an array") << PlistValue(PlistValue::Array{"x"}) << ""
                                               << " ()";
    }

    void identityFallbacks()
    {
        QFETCH(PlistValue, info);
        QFETCH(QString, name);
        QFETCH(QString, versionRow);
        QTemporaryDir dir;
        QVERIFY(TestSupport::writeFile(dir.filePath("I.app/Info.plist"), PlistWriter::toXml(info)));
        const AnalysisRecord r = ZentropeEngine::inspect(FolderBundle(dir.filePath("I.app")), "i.ipa");
        QCOMPARE(r.appName, name);
        QCOMPARE(r.rows[2].subtitle, versionRow);
    }

    // Only the part after the last dot of the last path component counts: "a/b.tar.gz" gives "gz"
    // and "a.b/c" gives nothing. A leading dot marks a hidden name, so ".app" has no extension
    // either.
    void pathExtensions_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("extension");
        QTest::newRow("plain") << "Payload/Foo.app"
                               << "app";
        QTest::newRow("double") << "a/b.tar.gz"
                                << "gz";
        QTest::newRow("none") << "README"
                              << "";
        QTest::newRow("hidden name") << ".app"
                                     << "";
        QTest::newRow("trailing dot") << "foo."
                                      << "";
        QTest::newRow("dot in folder only") << "a.b/c"
                                            << "";
    }

    void pathExtensions()
    {
        QFETCH(QString, path);
        QFETCH(QString, extension);
        QCOMPARE(ZentropeEngine::pathExtension(path), extension);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
