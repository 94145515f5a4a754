/*
 * Runs AppModel against a fresh data folder for each test and checks both its visible state and
 * the files it leaves on disk. Work given to runBusy runs off the calling thread and hands back a
 * step that is applied later through the event loop, so tests wait with waitIdle or a QTRY macro
 * before they look. Cache removal, counting and clearing form a second line of background work,
 * awaited with waitForBackgroundWork. Several tests close one model and open another on the same
 * folder to see what was really saved.
 */
#include "model/AppModel.h"
#include "model/AppPaths.h"

#include "formats/PlistWriter.h"
#include "platform/UuidText.h"

#include "TestEnvironment.h"
#include "TestSupport.h"
#include "ZipWriter.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest/QtTest>

#include <atomic>
#include <memory>

namespace {

// Each call makes a new id, so two records of the same name are still different. The time is fixed
// in whole seconds, and the package path names a file that is not created here.
AnalysisRecord sampleRecord(const QString &name)
{
    AnalysisRecord r;
    r.id = QUuid::createUuid();
    r.createdAt = QDateTime::fromSecsSinceEpoch(1740824430, Qt::UTC);
    r.appName = name;
    r.bundleId = "com.example." + name.toLower();
    r.ipaPath = "/ipas/" + name + ".ipa";
    r.rows = {{"stack", "Stack", "Native"}};
    return r;
}

// The smallest package these tests import: a ZIP holding one Info.plist. Its CFBundleName is what
// later appears as the record's appName.
QByteArray sampleIpa(const QString &name)
{
    ZipWriter zip;
    zip.addFile("Payload/" + name + ".app/Info.plist",
                PlistWriter::toXml(PlistValue(PlistValue::Dictionary{{"CFBundleName", name}})));
    return zip.bytes();
}

} // namespace

class TestAppModel : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;

    QString support() const { return m_home->filePath("Zentrope"); }
    QString history() const { return support() + "/analyses.json"; }

    // The first wait lets the work finish, and the QTRY loop then runs events so that its result
    // is applied and busy goes off. If that check fails, its macro returns from this helper but
    // not from the calling test.
    void waitIdle(AppModel &model)
    {
        model.waitForBackgroundWork();
        QTRY_VERIFY_WITH_TIMEOUT(!model.busy(), 30000);
        model.waitForBackgroundWork(); // the count that the operation's end asked for
    }

    // A package of the cache: in a folder of its own, ipas/<canonical UUID>/, under `name`.
    void verifyOwnFolder(const QString &ipaPath, const QString &name)
    {
        const QFileInfo info(ipaPath);
        QCOMPARE(info.fileName(), name);
        QVERIFY(info.isFile());
        const QString folder = info.dir().dirName();
        const std::optional<QUuid> id = UuidText::parse(folder);
        // Parsing alone might accept another spelling of the same UUID, so the canonical form is
        // compared with the folder's name as well. The test of `id` comes first because it is
        // dereferenced right after.
        QVERIFY2(id && UuidText::canonical(*id) == folder, qPrintable(folder));
        // The folder holding the package must lie directly in ipas, not deeper.
        QCOMPARE(QFileInfo(info.absolutePath()).absolutePath(), support() + "/ipas");
    }

    // A record whose browse folder holds many files: removing it keeps the cache's one thread busy for a
    // while, so that what is asked for next waits in line behind it.
    AnalysisRecord recordWithLargeBrowseFolder()
    {
        const AnalysisRecord record = sampleRecord("Browsed");
        // The folder's name carries the record's id; that is how deleting the record finds it. The
        // loops below fill it with 100 times 100, so 10,000 files.
        const QString folder = AppPaths::child("work") + "/browse-" + UuidText::canonical(record.id);
        for (int sub = 0; sub < 100; ++sub)
            for (int file = 0; file < 100; ++file)
                if (!TestSupport::writeFile(folder + QStringLiteral("/%1/%2").arg(sub).arg(file), "x"))
                    return {};
        // On a failed write the function returns an empty record, whose id is null. Callers have
        // to check for that, since QVERIFY cannot be used in a function that returns a value.
        return record;
    }

private slots:
    void init()
    {
        // Qt Test calls init before each test function. The assignment deletes the previous
        // temporary folder, so no history or cache carries over from one test to the next.
        m_home = TestEnvironment::freshDataFolder();
        QVERIFY(m_home->isValid());
    }

    void firstStart()
    {
        AppModel model;
        QVERIFY(model.analyses().isEmpty());
        QVERIFY(!model.selectedAnalysis());
        QCOMPARE(model.status(), QStringLiteral("Idle"));
        QCOMPARE(model.cacheBytes(), 0);
        QCOMPARE(model.cacheFileCount(), 0);
        QVERIFY(QFileInfo(support()).isDir());
        // Starting creates the data folder but does not write a history; there is nothing to save
        // yet.
        QVERIFY(!QFileInfo::exists(history()));
    }

    void historySurvivesARestart()
    {
        const AnalysisRecord older = sampleRecord("Older");
        const AnalysisRecord newer = sampleRecord("Newer");
        {
            // The inner scope closes the first model before the next one reads the same folder.
            AppModel model;
            model.addAnalysis(older);
            model.addAnalysis(newer);
        }
        AppModel again;
        // New records go to the front, and after a restart the newest one is selected.
        QCOMPARE(again.analyses(), (QList<AnalysisRecord>{newer, older}));
        QCOMPARE(again.selectedAnalysis(), std::optional<AnalysisRecord>(newer));
        QVERIFY(!QFileInfo::exists(history() + ".tmp"));
        // Hidden files are listed too, so a leftover temporary file under a dotted name would also
        // be caught.
        QCOMPARE(QDir(support()).entryList({"analyses*"}, QDir::Files | QDir::Hidden),
                 QStringList{"analyses.json"});
    }

    // An unreadable history starts the model empty and is moved aside, never overwritten, by the next save.
    void unreadableHistoryIsKeptAside()
    {
        // No model has run in this test yet, so the folder has to be made by hand.
        QDir().mkpath(support());
        // This is valid JSON with an invalid id: the history counts as unreadable because of its
        // content, not only when the text fails to parse.
        const QByteArray broken = "[{\"id\":\"not-a-uuid\"}]";
        QVERIFY(TestSupport::writeFile(history(), broken));
        AppModel model;
        QVERIFY(model.analyses().isEmpty());
        model.addAnalysis(sampleRecord("Fresh"));
        // The name of the file set aside has a varying part, hence the pattern. It must hold the
        // old bytes unchanged.
        const QStringList aside = QDir(support()).entryList({"analyses.unreadable-*.json"}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(TestSupport::readFile(support() + '/' + aside.first()), broken);
        AppModel again;
        QCOMPARE(again.analyses().size(), 1);
        // A second save of a readable history moves nothing further aside.
        again.addAnalysis(sampleRecord("More"));
        QCOMPARE(QDir(support()).entryList({"analyses.unreadable-*.json"}, QDir::Files).size(), 1);
    }

    void logKeepsTheNewest400()
    {
        AppModel model;
        QSignalSpy status(&model, &AppModel::statusChanged);
        for (int i = 1; i <= 401; ++i)
            model.log(QStringLiteral("message %1").arg(i));
        QCOMPARE(model.logLines().size(), 400);
        // After 401 messages the first has been dropped and the second leads. Including "] " in
        // the comparison rules out a longer number or text that merely ends the same way.
        QVERIFY(model.logLines().first().endsWith("] message 2"));
        QCOMPARE(model.status(), QStringLiteral("message 401"));
        QVERIFY(QRegularExpression("^\\[\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\\] message 401$")
                    .match(model.logLines().last())
                    .hasMatch());
        model.log("message 401");
        // The log itself takes the repeated line; it is only the status signal that stays at 401,
        // one for each distinct message.
        QCOMPARE(status.count(), 401); // same status again: no change announced
    }

    void runBusyReportsFailureAndClearsItOnTheNextRun()
    {
        AppModel model;
        QSignalSpy busy(&model, &AppModel::busyChanged);
        // The function returns either an error or a step to be applied afterwards. An error ends
        // up in errorMessage and in the log.
        model.runBusy("Failing", [](const StopToken &) {
            return Expected<AppModel::UiStep>(AppError::zentrope(5, "it broke"));
        });
        // busy is already on when runBusy returns, before any event has been handled.
        QVERIFY(model.busy());
        waitIdle(model);
        QCOMPARE(model.errorMessage(), std::optional<QString>("it broke"));
        QVERIFY(model.logLines().last().endsWith("] Error: it broke"));
        QCOMPARE(busy.count(), 2);

        bool applied = false;
        model.runBusy("Working", [&applied](const StopToken &) {
            // The step refers to a local variable, so the test has to wait for the operation to
            // end before that variable goes away.
            return Expected<AppModel::UiStep>(AppModel::UiStep([&applied] { applied = true; }));
        });
        QVERIFY(!model.errorMessage()); // cleared before the work starts
        waitIdle(model);
        QVERIFY(applied);
        QVERIFY(!model.errorMessage());
    }

    // Whatever starts work, only one operation runs: a second one is refused while the first runs, an
    // import waits its turn, and busy is true exactly while an operation runs.
    void oneOperationAtATime()
    {
        QTemporaryDir source;
        const QString ipa = source.filePath("Queued.ipa");
        QVERIFY(TestSupport::writeFile(ipa, sampleIpa("Queued")));
        AppModel model;
        // Background work from the start is let finish first, so that the spy below counts only
        // what this test sets off.
        waitIdle(model);
        QSignalSpy busy(&model, &AppModel::busyChanged);
        std::atomic<bool> release{false};
        // The loop holds the operation open until the test lets go. It also watches the stop
        // token: should a check fail early, closing the model can still end it.
        QVERIFY(model.runBusy("Holding", [&release](const StopToken &stop) {
            while (!release.load() && !stop.shouldStop())
                QThread::msleep(5);
            return Expected<AppModel::UiStep>(AppModel::UiStep());
        }));
        QVERIFY(model.busy());

        bool ran = false;
        QVERIFY(!model.runBusy("Second", [&ran](const StopToken &) {
            ran = true;
            return Expected<AppModel::UiStep>(AppModel::UiStep());
        }));
        // Query, account data and a selected app are filled in so that search, login and download
        // have their input. What keeps them from starting is then the running operation, not a
        // missing field.
        model.setQuery("maps");
        model.search();
        model.setEmail("ada@example.com");
        model.setPassword("secret");
        model.login();
        model.logout();
        StoreApp app;
        app.bundleId = "com.example.maps";
        model.setSelectedApp(app);
        model.downloadAndAnalyze();
        model.importIPA(QUrl::fromLocalFile(ipa));
        // The waiting import has not logged anything either: its "Inspecting" line appears once
        // its turn comes.
        QCOMPARE(model.logLines().size(), 1); // only "Holding": nothing else started
        QVERIFY(!model.downloadedBytes());
        QCOMPARE(model.pendingImports(), QStringList{ipa});
        QCOMPARE(busy.count(), 1);

        // When the operation ends, the waiting import starts, and busy follows both.
        release = true;
        QTRY_COMPARE_WITH_TIMEOUT(model.analyses().size(), 1, 30000);
        QTRY_VERIFY(!model.busy());
        QVERIFY(!ran);
        QVERIFY(model.pendingImports().isEmpty());
        QCOMPARE(busy.count(), 4); // on, off, on for the import, off
        // "Holding", "Inspecting Queued.ipa" and the closing message about the analysis.
        QCOMPARE(model.logLines().size(), 3);
        QVERIFY(model.logLines().at(1).endsWith(QString::fromUtf8("] Inspecting Queued.ipa\u2026")));
    }

    // Each model stops only its own work: closing one model leaves another's operation running, and
    // closing that one stops it.
    void closingAModelStopsOnlyItsOwnWork()
    {
        auto first = std::make_unique<AppModel>();
        waitIdle(*first);
        // The flags are atomic because the work sets them on another thread while the test reads
        // them.
        std::atomic<bool> started{false};
        std::atomic<bool> stopped{false};
        first->runBusy("Long", [&](const StopToken &stop) {
            started = true;
            while (!stop.shouldStop())
                QThread::msleep(5);
            stopped = true;
            return Expected<AppModel::UiStep>(AppModel::UiStep());
        });
        // Waiting for the start makes sure that real running work is there to be stopped, not an
        // operation still about to begin.
        QTRY_VERIFY(started.load());
        {
            AppModel second;
            waitIdle(second);
        }
        QVERIFY(!stopped.load());
        QVERIFY(first->busy());
        first.reset(); // returns once its work has noticed the stop
        // Checked right after reset() with no further waiting: the flag can be relied on here only
        // if the destructor waited for the work to end.
        QVERIFY(stopped.load());
    }

    void importAnalysesAndKeepsTheCopy()
    {
        QTemporaryDir source;
        const QString ipa = source.filePath("Demo.ipa");
        QVERIFY(TestSupport::writeFile(ipa, sampleIpa("Demo")));
        AppModel model;
        QSignalSpy selected(&model, &AppModel::selectedAnalysisChanged);
        model.importIPA(QUrl::fromLocalFile(ipa));
        // section() cuts off the time stamp. The line is there at once, without any waiting,
        // because an idle model starts the import directly.
        QCOMPARE(model.logLines().first().section("] ", 1), QString::fromUtf8("Inspecting Demo.ipa\u2026"));
        waitIdle(model);
        QVERIFY2(!model.errorMessage(), qPrintable(model.errorMessage().value_or("")));
        QCOMPARE(model.analyses().size(), 1);
        const AnalysisRecord record = model.analyses().first();
        QCOMPARE(record.appName, QStringLiteral("Demo"));
        verifyOwnFolder(record.ipaPath, "Demo.ipa");
        QCOMPARE(model.selectedAnalysis()->id, record.id);
        QCOMPARE(model.status(), QStringLiteral("Analyzed Demo"));
        QCOMPARE(model.cacheFileCount(), 1);
        // The cache holds exactly one file of the package's size, so the import has left nothing
        // else behind to be counted.
        QCOMPARE(model.cacheBytes(), QFileInfo(ipa).size());
        QVERIFY(QFileInfo::exists(history()));

        // Importing the cached copy itself makes another copy, and the first stays as it was.
        model.importIPA(QUrl::fromLocalFile(record.ipaPath));
        waitIdle(model);
        QVERIFY2(!model.errorMessage(), qPrintable(model.errorMessage().value_or("")));
        QCOMPARE(model.analyses().size(), 2);
        const QString second = model.analyses().first().ipaPath;
        QVERIFY(second != record.ipaPath);
        verifyOwnFolder(second, "Demo.ipa");
        QCOMPARE(TestSupport::readFile(record.ipaPath), TestSupport::readFile(ipa));
        QCOMPARE(TestSupport::readFile(second), TestSupport::readFile(ipa));
        QCOMPARE(model.cacheFileCount(), 2);
        // The work folder must be empty again after both imports.
        QCOMPARE(QDir(support() + "/work").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    // Two different packages under one file name each keep their own copy, and so does a package that a
    // record of an older version names directly in the ipas folder.
    void sameFileNameKeepsEachPackage()
    {
        QTemporaryDir first, second;
        const QByteArray firstBytes = sampleIpa("First"), secondBytes = sampleIpa("Second");
        QVERIFY(TestSupport::writeFile(first.filePath("App.ipa"), firstBytes));
        QVERIFY(TestSupport::writeFile(second.filePath("App.ipa"), secondBytes));
        const QString older = AppPaths::child("ipas") + "/App.ipa";
        // The content need not be a package: this file is not imported, it only has to survive
        // next to the new folders.
        QVERIFY(TestSupport::writeFile(older, "older package"));
        AppModel model;
        model.importIPA(QUrl::fromLocalFile(first.filePath("App.ipa")));
        model.importIPA(QUrl::fromLocalFile(second.filePath("App.ipa")));
        // busy goes off for a moment between two queued imports, so waitIdle alone could return
        // after the first. Waiting for two records comes first for that reason.
        QTRY_COMPARE_WITH_TIMEOUT(model.analyses().size(), 2, 30000);
        waitIdle(model);
        QVERIFY2(!model.errorMessage(), qPrintable(model.errorMessage().value_or("")));

        const AnalysisRecord newer = model.analyses().at(0), earlier = model.analyses().at(1);
        QCOMPARE(earlier.appName, QStringLiteral("First"));
        QCOMPARE(newer.appName, QStringLiteral("Second"));
        QVERIFY(earlier.ipaPath != newer.ipaPath);
        verifyOwnFolder(earlier.ipaPath, "App.ipa");
        verifyOwnFolder(newer.ipaPath, "App.ipa");
        QCOMPARE(TestSupport::readFile(earlier.ipaPath), firstBytes);
        QCOMPARE(TestSupport::readFile(newer.ipaPath), secondBytes);
        QCOMPARE(TestSupport::readFile(older), QByteArray("older package"));
        // Two imported copies and the older file directly in the ipas folder.
        QCOMPARE(model.cacheFileCount(), 3);
    }

    void failedImportKeepsHistoryAndCopy()
    {
        QTemporaryDir source;
        const QString ipa = source.filePath("Broken.ipa");
        QVERIFY(TestSupport::writeFile(ipa, "not a zip"));
        AppModel model;
        model.importIPA(QUrl::fromLocalFile(ipa));
        waitIdle(model);
        QVERIFY(model.errorMessage().has_value());
        QVERIFY(model.logLines().last().contains("] Error: "));
        QVERIFY(model.analyses().isEmpty());
        // The copy is made before the analysis fails, and it stays in its own folder although no
        // record points to it.
        const QStringList folders = QDir(support() + "/ipas").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QCOMPARE(folders.size(), 1);
        verifyOwnFolder(support() + "/ipas/" + folders.first() + "/Broken.ipa", "Broken.ipa");

        // A copy that fails leaves no folder behind.
        model.importIPA(QUrl::fromLocalFile(source.filePath("Missing.ipa")));
        waitIdle(model);
        QVERIFY(model.errorMessage().has_value());
        QVERIFY(model.analyses().isEmpty());
        // Files and hidden entries are listed as well, so the failed copy may leave nothing at all
        // beside the one folder from before.
        QCOMPARE(QDir(support() + "/ipas").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 folders);
    }

    void deleteMovesTheSelection()
    {
        const AnalysisRecord a = sampleRecord("A"), b = sampleRecord("B"), c = sampleRecord("C");
        AppModel model;
        model.addAnalysis(a);
        model.addAnalysis(b);
        model.addAnalysis(c); // history: C, B, A; C selected
        // The icon and the browse folder are found through the record's id, so both paths have to
        // be built from its canonical form.
        const QString icon = AppPaths::child("icons") + '/' + UuidText::canonical(c.id) + ".png";
        const QString browse = AppPaths::child("work") + "/browse-" + UuidText::canonical(c.id);
        QVERIFY(TestSupport::writeFile(icon, "png"));
        QVERIFY(TestSupport::writeFile(browse + "/x/file", "x"));

        model.deleteAnalysis(b); // not selected: selection stays
        QCOMPARE(model.selectedAnalysis()->id, c.id);
        // B is already gone, so A is the one record left to take over the selection.
        model.deleteAnalysis(c); // selected: newest remaining
        QCOMPARE(model.selectedAnalysis()->id, a.id);
        model.waitForBackgroundWork(); // the browse folder goes off the UI thread
        QVERIFY(!QFileInfo::exists(icon));
        QVERIFY(!QFileInfo::exists(browse));
        // The record may be the model's own (the selection, as a view hands it over): it is replaced
        // while the deletion runs.
        model.deleteAnalysis(*model.selectedAnalysis());
        QVERIFY(!model.selectedAnalysis());
        QVERIFY(model.analyses().isEmpty());
        // A second model reads the history from disk and shows that the deletions were saved, not
        // just applied in memory.
        AppModel again;
        QVERIFY(again.analyses().isEmpty());
    }

    void clearCacheEmptiesIpasAndWork()
    {
        AppModel model;
        model.addAnalysis(sampleRecord("Kept"));
        QVERIFY(TestSupport::writeFile(AppPaths::child("ipas") + "/a.ipa", "12345"));
        QVERIFY(TestSupport::writeFile(AppPaths::child("ipas") + "/.hidden", "123"));
        QVERIFY(TestSupport::writeFile(AppPaths::child("work") + "/browse-X/deep/file", "12"));
        QVERIFY(TestSupport::writeFile(AppPaths::child("icons") + "/icon.png", "1"));
        // The files were written behind the model's back, so it has to be asked for a new count.
        model.refreshCacheStats();
        model.waitForBackgroundWork();
        QCOMPARE(model.cacheFileCount(), 2); // the hidden file is not counted
        // 5 bytes in ipas plus 2 in work make 7. The hidden file's 3 bytes and the icon's 1 are
        // left out.
        QCOMPARE(model.cacheBytes(), 7);
        model.clearCache();
        QTRY_COMPARE(model.status(), QStringLiteral("Cache cleared"));
        QCOMPARE(model.cacheFileCount(), 0);
        QCOMPARE(model.cacheBytes(), 0);
        // The hidden file is removed even though it was not counted. Icons are outside what a
        // clear touches.
        QVERIFY(!QFileInfo::exists(AppPaths::child("ipas") + "/.hidden"));
        QVERIFY(QFileInfo::exists(AppPaths::child("icons") + "/icon.png"));
        QCOMPARE(model.analyses().size(), 1);
    }

    // A count asked for before a clear but done after it was asked for never shows: the cache goes straight
    // to empty.
    void clearingWhileCountingEndsEmpty()
    {
        const AnalysisRecord record = recordWithLargeBrowseFolder();
        QVERIFY(!record.id.isNull());
        QVERIFY(TestSupport::writeFile(AppPaths::child("ipas") + "/a.ipa", "12345"));
        AppModel model;
        model.addAnalysis(record);
        model.waitForBackgroundWork();
        // 10,000 browse files plus a.ipa.
        QCOMPARE(model.cacheFileCount(), 10001);
        QSignalSpy counted(&model, &AppModel::cacheFileCountChanged);
        // These three calls line up behind one another: the slow removal, the counts, then the
        // clear. A count done after the removal would find one file and must not be shown.
        model.deleteAnalysis(record); // asks for a count behind the removal
        model.refreshCacheStats();
        model.clearCache();
        QTRY_COMPARE(model.status(), QStringLiteral("Cache cleared"));
        model.waitForBackgroundWork();
        QCOMPARE(model.cacheFileCount(), 0);
        QCOMPARE(model.cacheBytes(), 0);
        // One signal means the number went from 10001 straight to 0; showing the stale count of 1
        // in between would have made it two.
        QCOMPARE(counted.count(), 1); // never the count of a.ipa alone
        QCOMPARE(QDir(AppPaths::child("ipas")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
        QCOMPARE(QDir(AppPaths::child("work")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // An import asked for just after a clear that waits in line is not emptied by that clear.
    void importAfterAClearKeepsItsPackage()
    {
        QTemporaryDir source;
        const QString ipa = source.filePath("After.ipa");
        QVERIFY(TestSupport::writeFile(ipa, sampleIpa("After")));
        const AnalysisRecord record = recordWithLargeBrowseFolder();
        QVERIFY(!record.id.isNull());
        AppModel model;
        model.addAnalysis(record);
        model.waitForBackgroundWork();
        // The slow removal keeps the cache's thread busy, so the clear is still waiting when the
        // import is asked for. The import's copy must not land in a folder that this clear then
        // empties.
        model.deleteAnalysis(record);
        model.clearCache();
        model.importIPA(QUrl::fromLocalFile(ipa));
        QTRY_COMPARE_WITH_TIMEOUT(model.analyses().size(), 1, 30000);
        waitIdle(model);
        QVERIFY2(!model.errorMessage(), qPrintable(model.errorMessage().value_or("")));
        // The record alone would not prove it; the package's bytes have to be there after the
        // clear is done.
        QCOMPARE(TestSupport::readFile(model.analyses().first().ipaPath), TestSupport::readFile(ipa));
        QCOMPARE(model.cacheFileCount(), 1);
    }

    void fieldsAnnounceOnlyRealChanges()
    {
        AppModel model;
        QSignalSpy query(&model, &AppModel::queryChanged);
        model.setQuery("maps");
        model.setQuery("maps");
        QCOMPARE(query.count(), 1);
        QSignalSpy selection(&model, &AppModel::selectedAnalysisChanged);
        const AnalysisRecord r = sampleRecord("Same");
        model.setSelectedAnalysis(r);
        model.setSelectedAnalysis(r);
        // The first call moves the selection from none to the record. The second passes an equal
        // record and must stay silent.
        QCOMPARE(selection.count(), 1);
    }
};

QTEST_GUILESS_MAIN(TestAppModel)
#include "tst_appmodel.moc"
