#include "model/AppModel.h"
#include "store/IpatoolRunner.h"

#include "FakeIpatool.h"
#include "StoreServer.h"
#include "TestSupport.h"
#include "ZipWriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

namespace {

// A single U+2026 character, not three dots; expected log lines are compared whole, so the
// difference matters.
const QString ellipsis = QString(QChar(0x2026));

// Builds a zip whose one entry is the app's Info.plist. The version goes into the plist text, so
// packages for "1.0" and "2.0" differ in their bytes and a test can tell them apart.
QByteArray demoIpa(const QByteArray &version = "1.0")
{
    ZipWriter zip;
    zip.addFile("Payload/Demo.app/Info.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>CFBundleIdentifier</key><string>com.example.demo</string>"
                "<key>CFBundleShortVersionString</key><string>" +
                    version + "</string><key>CFBundleName</key><string>Demo</string></dict></plist>\n");
    return zip.bytes();
}

// Returns the log lines without their prefix, each cut just after its first "] ". A line lacking
// that mark would lose its first character, as indexOf() gives -1 and the cut falls at 1. One
// entry comes out per log line, so positions match those in logLines().
QStringList messages(const AppModel &model)
{
    QStringList list;
    for (const QString &line : model.logLines())
        list << line.mid(line.indexOf("] ") + 2);
    return list;
}

// The size is that of the version 1.0 package init() serves, so the expected total equals what the
// tool really delivers. A price of 0 makes the app free, which decides whether a missing licence
// is fetched.
StoreApp demoApp(double price = 0)
{
    StoreApp app;
    app.id = 42;
    app.bundleId = "com.example.demo";
    app.name = "Demo";
    app.price = price;
    app.sizeBytes = demoIpa().size();
    return app;
}

} // namespace

// The account, search and download flows of the model against the stand-in tool and a local store.
class TestStoreFlows : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeIpatool> m_fake;
    std::unique_ptr<StoreServer> m_server;

    // Lets running work end and delivers its queued results, twice, because handling the first
    // results can start a session check. A failed QTRY_VERIFY returns from this helper only: the
    // calling test is marked as failed but still runs on.
    void waitIdle(AppModel &model)
    {
        model.waitForBackgroundWork();
        QTRY_VERIFY_WITH_TIMEOUT(!model.busy(), 30000);
        QCoreApplication::processEvents();
        model.waitForBackgroundWork(); // a follow-up session check
        QCoreApplication::processEvents();
    }
    // Scripts the fake's answers for one command. The comma-separated outcomes are used in order,
    // one per run: "twofactor,ok" makes the first login ask for a code and the second succeed. The
    // change is followed by apply(), like the others made to the fake here.
    void outcomes(const QByteArray &command, const QByteArray &list)
    {
        m_fake->setVariable("FAKE_IPATOOL_" + QString::fromLatin1(command), QString::fromLatin1(list));
        m_fake->apply();
    }

    // For tests whose subject comes after sign-in. It overwrites the LOGIN outcomes, so a test
    // that wants another answer has to call login() itself.
    void signIn(AppModel &model)
    {
        outcomes("LOGIN", "ok");
        model.setEmail("jane@example.com");
        model.setPassword("pw");
        model.login();
        waitIdle(model);
        QTRY_VERIFY(model.loggedIn());
    }

private slots:
    // QtTest calls this before each test and each data row. The empty data folder is what lets
    // tests expect exact counts of analyses and cached files.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_fake = std::make_unique<FakeIpatool>();
        // The models made here take their tool from this variable, as the application does.
        qputenv("ZENTROPE_IPATOOL", QFile::encodeName(FakeIpatool::executable()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->filePath("data")));
        QVERIFY(TestSupport::writeFile(m_dir->filePath("fixture.ipa"), demoIpa()));
        m_fake->setFixture(m_dir->filePath("fixture.ipa"));
        m_fake->apply();
        // Started before its variable is set, since the address is taken from the running server.
        m_server = std::make_unique<StoreServer>();
        qputenv("ZENTROPE_STORE_URL", m_server->url().toString().toUtf8());
    }

    void cleanup()
    {
        // The models are locals of the test functions, so they are already gone when the server,
        // tool and folder they use are removed.
        m_server.reset();
        m_fake.reset(); // puts the environment back
        m_dir.reset();
    }

    // The first login ends in a demand for a code, the second sends it. The password must survive
    // the first attempt, because login() is called again without setting it; success then clears
    // both password and code.
    void signInWithTwoFactorCode()
    {
        outcomes("LOGIN", "twofactor,ok");
        AppModel model;
        waitIdle(model);
        QVERIFY(!model.loggedIn()); // no session yet: the check says so and logs nothing
        QVERIFY(messages(model).filter("Session").isEmpty());

        model.setEmail("jane@example.com");
        model.setPassword("secret pw");
        model.login();
        waitIdle(model);
        QVERIFY(model.needs2FA());
        QVERIFY(!model.loggedIn());
        QCOMPARE(model.password(), QString("secret pw"));
        QCOMPARE(messages(model).last(), QString("2FA code required"));

        model.setTwoFactor("123456");
        model.login();
        waitIdle(model);
        QTRY_VERIFY(model.loggedIn());
        QVERIFY(!model.needs2FA());
        QCOMPARE(model.password(), QString());
        QCOMPARE(model.twoFactor(), QString());
        QCOMPARE(model.accountEmail(), QString("jane@example.com"));
        QVERIFY(!model.accountName().isEmpty());
        // lastIndexOf() picks the second attempt, which keeps the first one's lines out. The slice
        // runs to the end of the log, so an extra line would fail as well.
        QCOMPARE(messages(model).mid(messages(model).lastIndexOf("Signing in" + ellipsis)),
                 (QStringList{"Signing in" + ellipsis, "Logged in", "Session: " + model.accountName()}));

        const QList<QJsonObject> lines = m_fake->records();
        // Each match overwrites the one before, which leaves the arguments of the last login, the
        // one with the code.
        QJsonArray lastLogin;
        for (const QJsonObject &line : lines)
            if (line["argv"].toArray().contains(QJsonValue("login")))
                lastLogin = line["argv"].toArray();
        QCOMPARE(lastLogin.at(lastLogin.size() - 2).toString(), QString("--auth-code"));
        QCOMPARE(lastLogin.last().toString(), QString("123456"));
    }

    // The tool's own sign-out is made to fail, yet the session must end in the model. The account
    // name is cleared while the email stays filled in.
    void failedSignOutStillSignsOut()
    {
        AppModel model;
        waitIdle(model);
        signIn(model);
        outcomes("REVOKE", "secret-service-missing");
        model.logout();
        waitIdle(model);
        QVERIFY(!model.loggedIn());
        QCOMPARE(model.accountName(), QString());
        QCOMPARE(model.email(), QString("jane@example.com"));
        QCOMPARE(messages(model).last(), QString("Signed out"));
    }

    void searchMergesWebAndAccountResults()
    {
        const QByteArray web =
            QJsonDocument(
                QJsonObject{{"results", QJsonArray{QJsonObject{{"bundleId", "com.tencent.xin"},
                                                               {"trackId", 414478124},
                                                               {"trackName", "WeChat (web)"},
                                                               {"artworkUrl100", "https://img/1.png"}}}}})
                .toJson();
        // Answers /search with one fixed app and any other path as a lookup: id=1,2 gives two
        // entries with the icons 1.png and 2.png. All entries share the bundleId "x", so copying
        // it into the results would break the check for distinct ids as soon as two apps were
        // filled in. The bytes are captured by value because the handler stays with the server
        // after this function's locals are gone.
        m_server->setHandler([web](const StoreServer::Request &request) {
            if (request.path == "/search")
                return StoreServer::Response{200, web};
            QJsonArray results;
            for (const QString &id : request.parameter("id").split(','))
                results.append(QJsonObject{{"bundleId", "x"},
                                           {"trackId", id.toLongLong()},
                                           {"artworkUrl100", "https://img/" + id + ".png"},
                                           {"fileSizeBytes", "1000"}});
            return StoreServer::Response{200, QJsonDocument(QJsonObject{{"results", results}}).toJson()};
        });

        AppModel model;
        waitIdle(model);
        const QStringList before = model.logLines(); // the keyring notice of the session check
        model.setQuery("  \n ");
        model.search();
        QVERIFY(!model.busy());
        QCOMPARE(model.logLines(), before);

        model.setQuery(" chess ");
        model.search();
        waitIdle(model);
        QCOMPARE(model.results().size(), 1); // signed out: the web service only
        // Skipping as many messages as there were log lines before leaves this search alone; the
        // blanks around the query are gone from the text.
        QCOMPARE(messages(model).mid(before.size()),
                 (QStringList{"Searching chess" + ellipsis, "Found 1 apps"}));

        signIn(model);
        // Drops the earlier requests, so that last() below belongs to the coming search.
        m_server->clearRequests();
        outcomes("SEARCH", "auto");
        model.search();
        waitIdle(model);
        const QList<StoreApp> results = model.results();
        QVERIFY(results.size() > 1);
        QCOMPARE(results.first().name, QString("WeChat (web)")); // the web result wins the duplicate
        QSet<QString> bundleIds;
        for (const StoreApp &app : results) {
            QVERIFY(!bundleIds.contains(app.bundleId));
            bundleIds.insert(app.bundleId);
            QVERIFY(app.iconURL.has_value());
        }
        QCOMPARE(messages(model).last(), QString("Found %1 apps").arg(results.size()));
        QCOMPARE(m_server->requests().last().path, QString("/lookup"));

        // The account's search failing leaves the web results and shows no error.
        outcomes("SEARCH", "http-error");
        model.search();
        waitIdle(model);
        QCOMPARE(model.results().size(), 1);
        QCOMPARE(model.errorMessage(), std::nullopt);
    }

    void downloadShowsProgressAndAnalyses()
    {
        AppModel model;
        waitIdle(model);
        signIn(model);
        // The tool holds the partial file half written until the test has seen it.
        const QString release = m_dir->filePath("release");
        const qint64 half = demoApp().sizeBytes.value() / 2;
        // The tool writes in steps and stops after half the bytes until the release file appears,
        // so the half-way state lasts as long as the checks below need it.
        writeScenario({{"commands", QJsonObject{{"download", QJsonObject{{"outcome", "slow"},
                                                                         {"steps", 8},
                                                                         {"stepMs", 50},
                                                                         {"holdUntil", release},
                                                                         {"holdAfterBytes", half}}}}}});
        QSignalSpy finished(&model, &AppModel::downloadFinished);
        model.setSelectedApp(demoApp());
        model.downloadAndAnalyze();
        QCOMPARE(model.downloadTotalBytes(), demoApp().sizeBytes);
        // Set by the call itself, before the event loop has run again.
        QCOMPARE(model.downloadedBytes(), std::optional<qint64>(0));
        // Keep the event loop running: the progress monitor lives on this thread.
        QTRY_VERIFY_WITH_TIMEOUT(model.downloadedBytes().value_or(0) >= half, 30000);
        QVERIFY(*model.downloadedBytes() < *model.downloadTotalBytes());
        QCOMPARE(finished.count(), 0);
        // Creating the file, even empty, lets the tool write the rest.
        QVERIFY(TestSupport::writeFile(release, {}));
        QTRY_VERIFY_WITH_TIMEOUT(!model.busy(), 30000);
        waitIdle(model);

        QCOMPARE(finished.count(), 1); // the moment for the sound
        QCOMPARE(model.downloadedBytes(), std::nullopt);
        QCOMPARE(model.downloadTotalBytes(), std::nullopt);
        QCOMPARE(model.analyses().size(), 1);
        const AnalysisRecord record = model.analyses().first();
        QCOMPARE(model.selectedAnalysis()->id, record.id);
        const QStringList log = messages(model);
        const qsizetype start = log.indexOf("Downloading com.example.demo" + ellipsis);
        QVERIFY(start >= 0);
        // Compared up to the end of the log: a download adds these three lines and none for its
        // progress.
        QCOMPARE(log.mid(start),
                 (QStringList{"Downloading com.example.demo" + ellipsis,
                              "Downloaded com.example.demo.ipa, inspecting" + ellipsis,
                              "Analyzed " + record.appName + " \u00B7 " + record.stackLabel}));
    }

    // The tool writes every download of an app to the same name; each record still keeps its own package,
    // moved out of the tool's way into a folder of its own.
    void twoDownloadsOfOneAppKeepTheirOwnPackages()
    {
        AppModel model;
        waitIdle(model);
        signIn(model);
        model.setSelectedApp(demoApp());
        QList<QByteArray> packages;
        for (const QByteArray &version : {QByteArray("1.0"), QByteArray("2.0")}) {
            const QString fixture = m_dir->filePath("fixture-" + QString::fromLatin1(version) + ".ipa");
            // Prepended because the model lists the newest analysis first; packages.at(i) then
            // belongs to records.at(i).
            packages.prepend(demoIpa(version));
            QVERIFY(TestSupport::writeFile(fixture, packages.first()));
            m_fake->setFixture(fixture);
            m_fake->apply();
            model.downloadAndAnalyze();
            waitIdle(model);
            QVERIFY2(!model.errorMessage(), qPrintable(model.errorMessage().value_or("")));
        }

        const QString ipas = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Zentrope/ipas";
        const QList<AnalysisRecord> records = model.analyses();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records.at(0).version, QString("2.0"));
        QCOMPARE(records.at(1).version, QString("1.0"));
        QVERIFY(records.at(0).ipaPath != records.at(1).ipaPath);
        for (int i = 0; i < 2; ++i) {
            const QFileInfo package(records.at(i).ipaPath);
            QCOMPARE(package.fileName(), QString("com.example.demo.ipa"));
            // Two steps up from the package must be ipas, so exactly one folder lies between them.
            QCOMPARE(QFileInfo(package.absolutePath()).absolutePath(), ipas);
            QCOMPARE(TestSupport::readFile(package.filePath()), packages.at(i));
        }
        QVERIFY(!QFileInfo::exists(ipas + "/com.example.demo.ipa"));
        QVERIFY(!QFileInfo::exists(ipas + "/com.example.demo.ipa.tmp"));
        QCOMPARE(model.cacheFileCount(), 2);
    }

    // Closing the model stops its running download and the tool; nothing waits for the tool's own end.
    void closingTheModelEndsADownload()
    {
        // Held by pointer so that the test chooses, and can time, the moment the model is
        // destroyed.
        auto model = std::make_unique<AppModel>();
        waitIdle(*model);
        signIn(*model);
        // Would never end: the tool waits for a file nobody writes.
        writeScenario(
            {{"commands", QJsonObject{{"download", QJsonObject{{"outcome", "slow"},
                                                               {"holdUntil", m_dir->filePath("never")}}}}}});
        model->setSelectedApp(demoApp());
        model->downloadAndAnalyze();
        // Bytes have to arrive first, or the model might be closed before the tool is running.
        QTRY_VERIFY_WITH_TIMEOUT(model->downloadedBytes().value_or(0) > 0, 30000);

        QElapsedTimer clock;
        clock.start();
        model.reset();
        // A generous limit: only a close that waits for the tool's own end (never) fails it.
        QVERIFY2(clock.elapsed() < 10000, "closing waited for the download");
    }

    // The failure must reach the user as one instruction, both as the error and in the log, with
    // the progress cleared and no analysis kept.
    void expiredSessionFailsTheDownload()
    {
        AppModel model;
        waitIdle(model);
        signIn(model);
        outcomes("DOWNLOAD", "expired");
        model.setSelectedApp(demoApp());
        model.downloadAndAnalyze();
        waitIdle(model);
        const QString expired = "Session expired. Sign out and sign in again with a 2FA code.";
        QCOMPARE(model.errorMessage(), std::optional<QString>(expired));
        QCOMPARE(messages(model).last(), "Error: " + expired);
        QCOMPARE(model.downloadedBytes(), std::nullopt);
        QVERIFY(model.analyses().isEmpty());
    }

    void freeAppGetsItsLicenceOnce_data()
    {
        QTest::addColumn<double>("price");
        QTest::addColumn<bool>("retried");
        QTest::newRow("free") << 0.0 << true;
        QTest::newRow("paid") << 0.99 << false;
    }
    // The first download is refused for want of a licence. At price 0 the model runs the tool
    // again with --purchase, giving two downloads, one analysis and no error. At 0.99 it stops
    // after the first with an error, and the "ok" outcome stays unused.
    void freeAppGetsItsLicenceOnce()
    {
        QFETCH(double, price);
        QFETCH(bool, retried);
        AppModel model;
        waitIdle(model);
        signIn(model);
        outcomes("DOWNLOAD", "license-required,ok");
        model.setSelectedApp(demoApp(price));
        model.downloadAndAnalyze();
        waitIdle(model);
        QCOMPARE(model.analyses().size(), retried ? 1 : 0);
        QCOMPARE(model.errorMessage().has_value(), !retried);
        int downloads = 0;
        bool purchased = false;
        for (const QJsonObject &line : m_fake->records()) {
            const QJsonArray argv = line["argv"].toArray();
            if (argv.contains(QJsonValue("download"))) {
                ++downloads;
                // Overwritten by each download, so it describes the last: the retry of the free
                // app or the single try of the paid one.
                purchased = argv.contains(QJsonValue("--purchase"));
            }
        }
        QCOMPARE(downloads, retried ? 2 : 1);
        QCOMPARE(purchased, retried);
        QCOMPARE(messages(model).filter("free license").size(), retried ? 1 : 0);
    }

private:
    // For behaviour a list of outcomes can't express, such as holding a download. It is no slot,
    // so QtTest does not run it as a test. When writing fails, QVERIFY leaves this helper before
    // apply() but not the calling test.
    void writeScenario(const QJsonObject &scenario)
    {
        QVERIFY(m_fake->writeScenario(scenario));
        m_fake->apply();
    }
};

// Creates a QCoreApplication, whose event loop QTRY_VERIFY and the model's queued results depend
// on, without needing a display.
QTEST_GUILESS_MAIN(TestStoreFlows)
#include "tst_storeflows.moc"
