#include "store/IpatoolRunner.h"

#include "FakeIpatool.h"
#include "TestSupport.h"
#include "ZipWriter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>
#include <optional>
#include <thread>

namespace {

// Must equal the identifier inside the Info.plist of demoIpa(). It is also the stem of the file
// name in dest().
const QString bundleId = "com.example.demo";

// Builds the smallest package the tests need: a zip with a single Info.plist. It is called once
// for the fixture and again for each comparison, so the same input has to give the same bytes
// every time.
QByteArray demoIpa()
{
    ZipWriter zip;
    zip.addFile("Payload/Demo.app/Info.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>CFBundleIdentifier</key><string>com.example.demo</string></dict></plist>\n");
    return zip.bytes();
}

// Turns the recorded JSON array into a string list, so that a whole command line is compared in
// one step, order included. A record without "argv" gives an empty list.
QStringList argvOf(const QJsonObject &line)
{
    QStringList argv;
    for (const QJsonValue &value : line.value("argv").toArray())
        argv << value.toString();
    return argv;
}

// Fills in the four fields the error text tests vary and leaves the success flag at its default,
// so those tests cannot depend on it.
IpatoolResult resultOf(const QString &out, const QString &err, int exitCode, const QJsonObject &json = {})
{
    IpatoolResult result;
    result.standardOutput = out;
    result.standardError = err;
    result.exitCode = exitCode;
    result.json = json;
    return result;
}

} // namespace

// The runner against the stand-in tool, named to it as its tool file. No keyring answers here (the session
// bus address leads nowhere), so the passphrase lives in memory.
class TestIpatoolRunner : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Holds the environment changes of the current test and undoes them when destroyed, so it has
    // to live as long as the tool may be started.
    std::unique_ptr<FakeIpatool> m_fake;
    std::unique_ptr<IpatoolRunner> m_runner;
    QString m_originalDir;
    // Collects what the runner reports through the handler set in init(). The handler writes here
    // through this object, and the list is emptied for every test.
    QStringList m_notices;

    // Folder handed to the runner for its own data. Nothing in this class creates it, and
    // commandLinesAndEnvironment() checks that the tool sees it as its home.
    QString state() const { return m_dir->filePath("state"); }

    // Target folder for packages. init() does not create it: tests that plant files there call
    // mkpath first, while outcomes() downloads with the folder still absent.
    QString ipas() const { return m_dir->filePath("ipas"); }
    QString dest() const { return ipas() + "/" + bundleId + ".ipa"; }

    // Scripts one command by a comma-separated list that is used up call by call. "LOGIN" with
    // "twofactor,ok" sets FAKE_IPATOOL_LOGIN, so the first login asks for a code and the second
    // succeeds.
    void useOutcomes(const QByteArray &command, const QByteArray &outcomes)
    {
        m_fake->setVariable("FAKE_IPATOOL_" + QString::fromLatin1(command), QString::fromLatin1(outcomes));
        m_fake->apply();
    }
    // Replaces the scripted behaviour with a JSON scenario keyed by command, such as "auth login".
    // A failing QVERIFY returns from this helper only: apply() is then skipped and the calling
    // test, already marked as failed, runs on.
    void writeScenario(const QJsonObject &scenario)
    {
        QVERIFY(m_fake->writeScenario(scenario));
        m_fake->apply();
    }
    void signIn()
    {
        useOutcomes("LOGIN", "ok");
        QVERIFY(m_runner->login("jane@example.com", "pw", std::nullopt).has_value());
    }

private slots:
    void initTestCase() { m_originalDir = QDir::currentPath(); }

    // Qt Test calls this before each test function and again for each data row, so no row sees the
    // files, passphrase or records of another.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_fake = std::make_unique<FakeIpatool>();
        m_runner = std::make_unique<IpatoolRunner>(IpatoolRunner::Config{state(), FakeIpatool::executable()});
        m_notices.clear();
        m_runner->setNoticeHandler([this](const QString &notice) { m_notices << notice; });
        QVERIFY(TestSupport::writeFile(m_dir->filePath("fixture.ipa"), demoIpa()));
        m_fake->setFixture(m_dir->filePath("fixture.ipa"));
        m_fake->apply();
    }

    void cleanup()
    {
        // toolLookup() moves the process into the temporary folder. It has to be left before m_dir
        // deletes it, and doing so here covers a test that failed half way too.
        QDir::setCurrent(m_originalDir);
        m_runner.reset();
        m_fake.reset(); // puts the environment back
        m_dir.reset();
    }

    // The rows fix the rule that the last line holding a complete JSON object wins, whatever noise
    // stands around it. In "array last" the line [1,2] is valid JSON but no object, so the search
    // goes back to the line before. In "broken last" the unfinished object is passed over in the
    // same way.
    void extractsTheLastJsonObjectLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // the "v" of the chosen object, or empty for none

        QTest::newRow("progress then json") << "downloading 10%\ndownloading 90%\n{\"v\":\"a\"}\n"
                                            << "a";
        QTest::newRow("two json lines") << "{\"v\":\"first\"}\n{\"v\":\"second\"}"
                                        << "second";
        QTest::newRow("array last") << "{\"v\":\"obj\"}\n[1,2]\n"
                                    << "obj";
        QTest::newRow("broken last") << "{\"v\":\"ok\"}\n{\"v\":\n"
                                     << "ok";
        // A carriage return alone ends a line. Progress that redraws itself would otherwise form
        // one long line with the object, and that line would not parse.
        QTest::newRow("cr progress") << "\r 10%\r 50%\r{\"v\":\"cr\"}"
                                     << "cr";
        QTest::newRow("crlf and tabs") << "x\r\n \t{\"v\":\"t\"}\t \r\n"
                                       << "t";
        // U+2028 and U+0085 count as line breaks too. The text falls into three lines, object a,
        // object b and "noise", so the answer is "b".
        QTest::newRow("unicode separators")
            << QString("{\"v\":\"a\"}") + QChar(0x2028) + "{\"v\":\"b\"}" + QChar(0x85) + "noise"
            << "b";
        // An object inside an array does not count: the array is not opened to look for one.
        QTest::newRow("none") << "plain text\n[{\"v\":1}]\n"
                              << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void extractsTheLastJsonObjectLine()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const std::optional<QJsonObject> json = IpatoolRunner::extractJSON(text);
        // An empty expected value stands for "no object found", so a row cannot use an empty "v"
        // as a value that was found.
        QCOMPARE(json.has_value(), !expected.isEmpty());
        if (json)
            QCOMPARE(json->value("v").toString(), expected);
    }

    // The rows show the order in which the message is chosen: a non-empty "error" field, then
    // "message", then the raw output, and last a text made from the exit code.
    void errorMessageAndTwoFactor_data()
    {
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QJsonObject>("json");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("needs2FA");

        QTest::newRow("error field") << ""
                                     << "" << 1 << QJsonObject{{"error", "license is required"}}
                                     << "license is required" << false;
        // An empty "error" does not hide "message". The request for a code is recognised even
        // though the tool exited with 0.
        QTest::newRow("empty error, message")
            << ""
            << "" << 0
            << QJsonObject{{"error", ""}, {"message", "2FA code is required; run the command again"}}
            << "2FA code is required; run the command again" << true;
        // Without JSON both streams are joined, standard error first, with a blank line between
        // them and the outer white space gone.
        QTest::newRow("raw output") << "out text\n"
                                    << "  panic: boom\n"
                                    << 2 << QJsonObject() << "panic: boom\n\nout text" << false;
        QTest::newRow("nothing at all") << ""
                                        << "" << 1 << QJsonObject() << "Request failed (1)" << false;
        // With no JSON at all, the need for a code is read from the plain text, and letter case
        // does not matter.
        QTest::newRow("two factor in any case")
            << "Enter your TWO-FACTOR code"
            << "" << 0 << QJsonObject() << "Enter your TWO-FACTOR code" << true;
        QTest::newRow("auth code") << ""
                                   << "" << 1 << QJsonObject{{"error", "auth code is required"}}
                                   << "auth code is required" << true;
    }
    void errorMessageAndTwoFactor()
    {
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(int, exitCode);
        QFETCH(QJsonObject, json);
        QFETCH(QString, message);
        QFETCH(bool, needs2FA);
        const IpatoolResult result = resultOf(out, err, exitCode, json);
        QCOMPARE(result.errorMessage(), message);
        QCOMPARE(result.needs2FA(), needs2FA);
    }

    // Of the four entries three survive, because the one with an empty bundle identifier is
    // dropped. Both spellings "bundleID" and "bundleId" are read, "trackName" stands in for
    // "name", and an app with neither is named by its bundle identifier. An id given as the string
    // "12" is not converted and becomes 0.
    void parsesApps()
    {
        const QJsonObject json{
            {"apps", QJsonArray{QJsonObject{{"id", 6443994440.0},
                                            {"bundleID", "com.big"},
                                            {"name", "Big"},
                                            {"version", "9.18.1 (645)"},
                                            {"price", 4.99}},
                                QJsonObject{{"bundleID", ""}, {"name", "dropped"}},
                                QJsonObject{{"bundleId", "com.track"}, {"trackName", "Track"}},
                                QJsonObject{{"bundleID", "com.bare"}, {"id", "12"}}}},
            {"results", QJsonArray{QJsonObject{{"bundleID", "com.ignored"}}}}};
        const QList<StoreApp> apps = IpatoolRunner::parseApps(json);
        QCOMPARE(apps.size(), 3);
        // 6443994440 is larger than 4294967295, the top of an unsigned 32-bit integer, so a
        // narrower id type would fail here. As a JSON double it is still exact.
        QCOMPARE(apps[0].id, qint64(6443994440));
        QCOMPARE(apps[0].version, QString("9.18.1 (645)"));
        QCOMPARE(apps[0].price, 4.99);
        QCOMPARE(apps[1].name, QString("Track"));
        QCOMPARE(apps[2].name, QString("com.bare"));
        QCOMPARE(apps[2].id, qint64(0));
        // An app from the tool's list starts without icon or size. ITunesClient::enrich() is what
        // adds them.
        QVERIFY(!apps[0].iconURL && !apps[0].sizeBytes && apps[0].source.isEmpty());

        // "results" only counts when "apps" is missing or not an array of objects; an empty "apps" wins.
        QCOMPARE(IpatoolRunner::parseApps({{"apps", QJsonArray{1}}, {"results", json["results"]}}).size(), 1);
        QCOMPARE(IpatoolRunner::parseApps({{"apps", QJsonArray()}, {"results", json["results"]}}).size(), 0);
    }

    // The tool is the configured file, else one beside the program or on PATH; never one found below
    // the working directory, which may be a folder somebody else controls.
    void toolLookup_data()
    {
        QTest::addColumn<QString>("configured"); // "" none, "stand-in", or "missing"
        QTest::addColumn<bool>("onPath");
        QTest::addColumn<bool>("found");
        QTest::newRow("configured file") << "stand-in" << false << true;
        // A configured path that does not exist is an error and not a reason to look further, even
        // though PATH could supply a tool.
        QTest::newRow("configured file missing, one on PATH") << "missing" << true << false;
        QTest::newRow("on PATH") << "" << true << true;
        QTest::newRow("only below the working directory") << "" << false << false;
    }
    // Both binaryURL() and run() are asked, so the lookup that reports a path and the one that
    // starts the tool cannot drift apart.
    void toolLookup()
    {
        QFETCH(QString, configured);
        QFETCH(bool, onPath);
        QFETCH(bool, found);
        // Planted where the working directory would offer it.
        QVERIFY(m_fake->installAt(m_dir->filePath(".build/ipatool")));
        QVERIFY(m_fake->installAt(m_dir->filePath("mac/.build/ipatool")));
        QVERIFY(QDir::setCurrent(m_dir->path()));
        const QString bin = m_dir->filePath("bin");
        QVERIFY(QDir().mkpath(bin));
        if (onPath)
            QVERIFY(m_fake->installAt(bin + "/ipatool"));
        const QByteArray path = qgetenv("PATH");
        // PATH is narrowed to the test's own folder, so that an ipatool installed on the machine
        // cannot be found and change the outcome.
        qputenv("PATH", QFile::encodeName(bin));
        const QString tool = configured == "stand-in"  ? FakeIpatool::executable()
                             : configured == "missing" ? m_dir->filePath("none/ipatool")
                                                       : QString();
        // A separate runner is needed, as the tool path is part of the configuration given at
        // construction.
        const IpatoolRunner runner({state(), tool});
        const Expected<QString> binary = runner.binaryURL();
        const Expected<IpatoolResult> result = runner.run({"auth", "info"}, 30);
        // Restored before the first comparison: a failing QCOMPARE returns at once and would leave
        // the narrowed PATH to the tests that follow.
        qputenv("PATH", path);

        QCOMPARE(binary.has_value(), found);
        QCOMPARE(result.has_value(), found);
        if (found) {
            QVERIFY(!binary->startsWith(m_dir->path() + "/.build"));
            QVERIFY(!binary->startsWith(m_dir->path() + "/mac"));
            QCOMPARE(m_fake->records().size(), 1);
        } else {
            QCOMPARE(binary.error(), AppError::zentrope(2, "Download helper is missing. Rebuild the app."));
            QCOMPARE(result.error(), binary.error());
            QVERIFY(m_fake->records().isEmpty()); // nothing ran
        }
    }

    // The application's runner takes its tool from ZENTROPE_IPATOOL, a file name and nothing else.
    void toolFromTheEnvironment()
    {
        const QByteArray saved = qgetenv("ZENTROPE_IPATOOL");
        qputenv("ZENTROPE_IPATOOL", QFile::encodeName(FakeIpatool::executable()));
        QCOMPARE(IpatoolRunner::configFromEnvironment(state()).toolPath, FakeIpatool::executable());
        QCOMPARE(IpatoolRunner::configFromEnvironment(state()).stateFolder, state());
        // An unset variable gives an empty tool path, which is the "none configured" case of
        // toolLookup_data().
        qunsetenv("ZENTROPE_IPATOOL");
        QCOMPARE(IpatoolRunner::configFromEnvironment(state()).toolPath, QString());
        qputenv("ZENTROPE_IPATOOL", saved);
    }

    // Makes two logins and a search, then compares the three recorded command lines as whole
    // lists. A changed order, an extra option or a split argument would therefore fail.
    void commandLinesAndEnvironment()
    {
        useOutcomes("LOGIN", "twofactor,ok");
        useOutcomes("SEARCH", "empty");
        // An empty code is treated like no code: the expected line for this call has no
        // --auth-code.
        const Expected<IpatoolResult> first = m_runner->login("jane@example.com", "pa ss", QString());
        // A request for a second factor comes back as a value and not as an error, which lets the
        // caller ask for the code and log in again.
        QVERIFY(first && first->needs2FA());
        const Expected<IpatoolResult> second = m_runner->login("jane@example.com", "pa ss", "123456");
        QVERIFY(second && second->success && !second->needs2FA());
        QVERIFY(m_runner->search("chess", 15).has_value());

        const QList<QJsonObject> lines = m_fake->records();
        QCOMPARE(lines.size(), 3);
        const QString passphrase = m_runner->passphrase();
        // The form is fixed at 32 lowercase hex digits. The same passphrase must appear in all
        // three command lines, so it may not change between runs of one runner.
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(passphrase).hasMatch());
        const QStringList prefix{"--non-interactive", "--format", "json", "--keychain-passphrase",
                                 passphrase};
        // "pa ss" stays a single argument, blank included, because the arguments are passed as a
        // list and not through a shell.
        const QStringList loginWithoutCode =
            prefix + QStringList{"auth", "login", "--email", "jane@example.com", "--password", "pa ss"};
        const QStringList loginWithCode = loginWithoutCode + QStringList{"--auth-code", "123456"};
        const QStringList searchLine = prefix + QStringList{"search", "chess", "--limit", "15"};
        QCOMPARE(argvOf(lines[0]), loginWithoutCode);
        QCOMPARE(argvOf(lines[1]), loginWithCode);
        QCOMPARE(argvOf(lines[2]), searchLine);
        for (const QJsonObject &line : lines) {
            QVERIFY(!argvOf(line).contains("--verbose"));
            QCOMPARE(line["stdin"].toString(), QString("null"));
            const QJsonObject env = line["env"].toObject();
            // HOME and the XDG folders all lie under the state folder, so the tool's files stay
            // out of the user's own home.
            QCOMPARE(env["HOME"].toString(), state());
            QCOMPARE(env["XDG_STATE_HOME"].toString(), state() + "/state");
            QCOMPARE(env["XDG_DATA_HOME"].toString(), state() + "/data");
            QCOMPARE(env["XDG_CACHE_HOME"].toString(), state() + "/cache");
            QVERIFY(env["DBUS_SESSION_BUS_ADDRESS"].toString().startsWith("unix:path=" + state()));
        }
    }

    // The first call creates the passphrase and gives the notice. The second returns the same text
    // silently, hence one notice after two calls.
    void passphraseInMemoryWhenNoKeyringAnswers()
    {
        const QString first = m_runner->passphrase();
        QCOMPARE(m_runner->passphrase(), first);
        QCOMPARE(m_notices.size(), 1);
        QVERIFY(m_notices.first().contains("until IPA Quorval quits"));
        QVERIFY(!QDir(state()).entryList(QDir::Files).contains("passphrase"));
    }

    // An empty domain marks a row that must succeed, and an empty message means that any non-empty
    // text will do. The tool's own wording passes through in some rows, such as "app not found",
    // and is replaced by advice to the user in others, such as a wrong password.
    void outcomes_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("outcome");
        QTest::addColumn<QString>("domain"); // empty: success
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");

        const QString expired = "Session expired. Sign out and sign in again with a 2FA code.";
        QTest::newRow("login wrong password")
            << QByteArray("LOGIN") << QByteArray("wrong-password") << "ipatool" << 1
            << "Check the account information you entered and try again.";
        QTest::newRow("login disabled")
            << QByteArray("LOGIN") << QByteArray("disabled") << "ipatool" << 1 << "account is disabled";
        QTest::newRow("login panic") << QByteArray("LOGIN") << QByteArray("panic") << "ipatool" << 2 << "";
        QTest::newRow("search http error")
            << QByteArray("SEARCH") << QByteArray("http-error") << "ipatool" << 4 << "request failed";
        QTest::newRow("download licence") << QByteArray("DOWNLOAD") << QByteArray("license-required")
                                          << "ipatool" << 6 << "license is required";
        QTest::newRow("download not found")
            << QByteArray("DOWNLOAD") << QByteArray("not-found") << "ipatool" << 6 << "app not found";
        // This row and the next two differ in what the tool says, yet all must end in code 9 with
        // the same advice, so callers handle an expired session in one way.
        QTest::newRow("download token expired")
            << QByteArray("DOWNLOAD") << QByteArray("expired") << "ipatool" << 9 << expired;
        QTest::newRow("download needs code")
            << QByteArray("DOWNLOAD") << QByteArray("expired-needs-code") << "ipatool" << 9 << expired;
        QTest::newRow("download sign in required")
            << QByteArray("DOWNLOAD") << QByteArray("sign-in-required") << "ipatool" << 9 << expired;
        QTest::newRow("download interrupted")
            << QByteArray("DOWNLOAD") << QByteArray("interrupted") << "ipatool" << 6
            << "failed to download file: failed to write file: unexpected EOF";
        QTest::newRow("download ok") << QByteArray("DOWNLOAD") << QByteArray("ok") << "" << 0 << "";
    }
    void outcomes()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, outcome);
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, message);
        // A LOGIN row must meet its scripted outcome on its first login. Signing in beforehand
        // would be a login of its own, with the outcome "ok".
        if (command != "LOGIN")
            signIn();
        useOutcomes(command, outcome);

        AppError error;
        bool failed = false;
        if (command == "LOGIN") {
            const auto result = m_runner->login("jane@example.com", "pw", std::nullopt);
            failed = !result;
            if (failed)
                error = result.error();
        } else if (command == "SEARCH") {
            const auto result = m_runner->search("chess", 15);
            failed = !result;
            if (failed)
                error = result.error();
        } else {
            const auto result = m_runner->download(bundleId, dest());
            failed = !result;
            if (failed)
                error = result.error();
            else
                QCOMPARE(TestSupport::readFile(*result), demoIpa());
        }
        QCOMPARE(failed, !domain.isEmpty());
        if (!failed)
            return;
        QCOMPARE(error.domain, domain);
        QCOMPARE(error.code, code);
        if (message.isEmpty())
            QVERIFY(!error.message.isEmpty());
        else
            QCOMPARE(error.message, message);
        // "not-found" has the same domain and code 6 as "license-required", so the check has to
        // tell the two apart by more than the code.
        QCOMPARE(IpatoolRunner::isLicenseRequired(error), outcome == "license-required");
    }

    void outputShapes_data()
    {
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<bool>("success");

        QTest::newRow("json only on stderr")
            << QJsonObject{{"outcome", "stderr-json"}, {"then", "ok"}} << true;
        // 3 << 20 is 3145728 bytes, far more than a pipe usually buffers. The runner has to drain
        // both pipes while the tool runs: reading one to its end first would leave the tool
        // blocked on the other.
        QTest::newRow("flood on both pipes")
            << QJsonObject{{"outcome", "flood"}, {"stream", "both"}, {"bytes", 3 << 20}, {"then", "ok"}}
            << true;
        QTest::newRow("crlf") << QJsonObject{{"outcome", "crlf"}, {"then", "ok"}} << true;
        QTest::newRow("two json lines") << QJsonObject{{"outcome", "two-json"}, {"then", "ok"}} << true;
        QTest::newRow("no final newline")
            << QJsonObject{{"outcome", "no-final-newline"}, {"then", "ok"}} << true;
        // An exit code of 0 is not enough: "success": false in the JSON makes the result a
        // failure.
        QTest::newRow("exit 0, success false")
            << QJsonObject{{"outcome", "mismatch"}, {"exit", 0}, {"then", "ok"}} << false;
        QTest::newRow("killed by a signal") << QJsonObject{{"outcome", "signal"}} << false;
    }
    // run() returns a result even when the tool fails, and only the success flag tells. Turning a
    // failed result into an error is left to calls such as login(), as outcomes() shows.
    void outputShapes()
    {
        QFETCH(QJsonObject, behaviour);
        QFETCH(bool, success);
        writeScenario({{"account", QJsonObject{{"name", "Jane Appleseed"}, {"email", "jane@example.com"}}},
                       {"commands", QJsonObject{{"auth login", behaviour}}}});
        const Expected<IpatoolResult> result =
            m_runner->run({"auth", "login", "--email", "jane@example.com", "--password", "pw"}, 60);
        QVERIFY(result.has_value());
        QCOMPARE(result->success, success);
        if (success)
            QCOMPARE(result->json.value("email").toString(), QString("jane@example.com"));
    }

    // Output that is not valid UTF-8 is dropped as a whole and not repaired in part, so no JSON
    // can be found in it either.
    void invalidUtf8GivesEmptyText()
    {
        writeScenario({{"commands", QJsonObject{{"auth info", QJsonObject{{"outcome", "non-utf8"},
                                                                          {"where", "stdout-noise"},
                                                                          {"then", "blank"}}}}}});
        const Expected<IpatoolResult> result = m_runner->run({"auth", "info"}, 30);
        QVERIFY(result.has_value());
        QCOMPARE(result->standardOutput, QString());
        QVERIFY(result->json.isEmpty());
    }

    void timeLimit_data()
    {
        QTest::addColumn<bool>("ignoreTerm");
        QTest::newRow("ends on SIGTERM") << false;
        QTest::newRow("ignores SIGTERM") << true;
    }
    // The limit of 1.5 seconds is 1500 ms on the clock. With ignoreTerm the tool outlives SIGTERM,
    // so run() can only return in that row if the runner does more than send that signal and wait.
    void timeLimit()
    {
        QFETCH(bool, ignoreTerm);
        writeScenario({{"commands", QJsonObject{{"auth info", QJsonObject{{"outcome", "hang"},
                                                                          {"ignoreTerm", ignoreTerm}}}}}});
        QElapsedTimer clock;
        clock.start();
        const Expected<IpatoolResult> result = m_runner->run({"auth", "info"}, 1.5);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(!result);
        QCOMPARE(result.error(), AppError::zentrope(3, "The request timed out"));
        QVERIFY2(elapsed >= 1500, qPrintable(QString::number(elapsed))); // never before the limit
    }

    // A stopped job ends its tool at once, whatever the time limit.
    void stoppedJobEndsTheTool()
    {
        writeScenario({{"commands", QJsonObject{{"auth info", QJsonObject{{"outcome", "hang"}}}}}});
        const StopToken job;
        std::optional<Expected<IpatoolResult>> result;
        // run() blocks until the tool ends, so it needs its own thread while this one asks for the
        // stop. The result is read only after join(), which is why it needs no lock.
        std::thread worker([&] {
            result = m_runner->run({"auth", "info"}, IpatoolRunner::downloadTimeout, job);
        });
        // Waiting for the record makes sure that the stop meets a running tool. An earlier stop
        // would test the case where nothing has been started.
        QTRY_COMPARE_WITH_TIMEOUT(m_fake->records().size(), 1, 30000); // the tool has started
        job.requestStop();
        worker.join();
        QVERIFY(result && !result->has_value());
        QVERIFY(result->error().isStopped());
    }

    void timedOutDownloadLeavesNoPartialFile()
    {
        // Versions 2.3.0 to 2.5 resume from a stale partial file; up to 2.3.0 they patch an existing package.
        writeScenario(
            {{"emulate", "2.3.0"},
             {"commands", QJsonObject{{"download", QJsonObject{{"outcome", "hang"}, {"growTmp", true}}}}}});
        signIn();
        // The runner's own limit is long; run() is what enforces it, so drive the download through a
        // short-limit run first to leave a partial file, as a killed download would.
        QVERIFY(QDir().mkpath(ipas()));
        // Calls run() with a limit of one second. The scripted download hangs while its .tmp file
        // grows, so being killed leaves that file behind.
        const Expected<IpatoolResult> killed =
            m_runner->run({"download", "--bundle-identifier", bundleId, "--output", dest()}, 1.0);
        QVERIFY(!killed);
        QVERIFY(QFileInfo::exists(dest() + ".tmp"));

        // The next download starts clean, so a resuming tool cannot write a corrupt package.
        writeScenario({{"emulate", "2.3.0"}});
        // Two leftovers now wait for the next download: the .tmp file of the killed run and an old
        // package at the target. That the result equals demoIpa() shows that neither found its way
        // into it.
        QVERIFY(TestSupport::writeFile(dest(), "old corrupt package"));
        const Expected<QString> file = m_runner->download(bundleId, dest());
        QVERIFY2(file.has_value(), qPrintable(file ? QString() : file.error().message));
        QCOMPARE(TestSupport::readFile(*file), demoIpa());
        QVERIFY(!QFileInfo::exists(dest() + ".tmp"));
    }

    // In both rows the tool saves under a name other than the one asked for. The runner has to
    // find the file when its output names the path and also when it does not.
    void downloadedFileIsFoundByTheToolsNameOnly_data()
    {
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<bool>("found");
        QTest::newRow("reported output") << "other-name" << true;
        QTest::newRow("silent, own name") << "other-name-silent" << true;
    }
    void downloadedFileIsFoundByTheToolsNameOnly()
    {
        QFETCH(QString, outcome);
        QFETCH(bool, found);
        signIn();
        QVERIFY(QDir().mkpath(ipas()));
        // Another app's cached package, with a name that sorts last, is never taken for this one.
        QVERIFY(TestSupport::writeFile(ipas() + "/zzz.other.app.ipa", "another app"));
        useOutcomes("DOWNLOAD", outcome.toUtf8());
        const Expected<QString> file = m_runner->download(bundleId, dest());
        QCOMPARE(file.has_value(), found);
        // The file found is named com.example.demo_ and something more, not dest(). Callers must
        // therefore use the returned path and not the one they passed in.
        QVERIFY(QFileInfo(*file).fileName().startsWith(bundleId + "_"));
        QCOMPARE(TestSupport::readFile(*file), demoIpa());
    }
};

// Starts the tests with a QCoreApplication, so no display is needed. The .moc include below is
// required because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestIpatoolRunner)
#include "tst_ipatoolrunner.moc"
