/*
 * Launches the fake ipatool executable as a child process and checks its exit codes, raw output,
 * call records and the files it leaves. Each test row gets a new FakeIpatool, which holds the
 * configuration and the folder the process works in. A test sets outcomes, a scenario, a fixture
 * or a version on it first, because start() takes the environment from it at launch. run() then
 * waits and returns a Run with both streams, while tests that must watch or signal a live process
 * call start() themselves. The data functions supply the rows, mostly as expected JSON values or
 * patterns over the output.
 */
#include "FakeIpatool.h"
#include "TestSupport.h"
#include "ZipWriter.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest/QtTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

const QString kPassphrase = QStringLiteral("0123456789abcdef0123456789abcdef");
// The space means the password only arrives intact as a single argument, never joined with others
// and split again.
const QString kPassword = QStringLiteral("pa ss-Word!");
const QString kEmail = QStringLiteral("jane@example.com");
const QString kTwoFactor = QStringLiteral(
    "2FA code is required; run the command again and supply a code using the `--auth-code` flag");

// Global flags that go before the command. They rule out prompts and select JSON output, which
// Run::last() relies on; rows that need text mode or a prompt build their own list.
QStringList prefix()
{
    return {"--non-interactive", "--format", "json", "--keychain-passphrase", kPassphrase};
}

QStringList loginArguments(const QString &password, const QString &code = {})
{
    QStringList arguments =
        prefix() + QStringList{"auth", "login", "--email", kEmail, "--password", password};
    // Without a code the flag is left out altogether, which is how a first login differs from the
    // one that answers the two-factor request.
    if (!code.isEmpty())
        arguments << "--auth-code" << code;
    return arguments;
}

// Serves both as the file the tool delivers and as the bytes expected at the destination, so a
// test builds it once and compares against that copy.
QByteArray fixtureIpa()
{
    ZipWriter zip;
    zip.addFile("Payload/Demo.app/Info.plist",
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                "<key>CFBundleIdentifier</key><string>com.example.demo</string></dict></plist>\n");
    // Enough bytes that the transfer takes several visible steps.
    zip.addFile("Payload/Demo.app/Demo", QByteArray(40000, 'D'), 0755);
    return zip.bytes();
}

struct Run {
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    // The last line of standard output, parsed.
    QJsonObject last() const
    {
        // Trimming first keeps the final newline from producing an empty last entry. Empty output
        // still splits into one empty entry, so last() has something to return, and text that is
        // not a JSON object gives an empty object.
        const QList<QByteArray> lines = out.trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last().trimmed()).object();
    }
};

// Launches the tool without waiting for it, so the caller has to wait and must keep the process
// object alive meanwhile.
void start(QProcess &process, const FakeIpatool &fake, const QStringList &arguments)
{
    process.setProgram(FakeIpatool::executable());
    process.setArguments(arguments);
    process.setProcessEnvironment(fake.processEnvironment());
    // Relative paths on the command line, such as the x.ipa of one row, resolve inside the fake's
    // own folder.
    process.setWorkingDirectory(fake.root());
    // Reading standard input meets end of file at once, so a prompt cannot block the test. The
    // tool records this input as "null", which the two-factor test checks.
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
}

Run run(const FakeIpatool &fake, const QStringList &arguments)
{
    QProcess process;
    start(process, fake, arguments);
    // While it waits, QProcess keeps moving both pipes into its own buffers, so a child that
    // writes more than a pipe can hold still gets to its end.
    process.waitForFinished(60000);
    // An exit code means nothing after death by a signal, so -1 takes its place; the segfault row
    // expects exactly that.
    return {process.exitStatus(), process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), process.readAllStandardError()};
}

// The signals a process ignores, from the kernel's own view of it.
bool ignoresSigterm(qint64 pid)
{
    const QByteArray status = TestSupport::readFile(QStringLiteral("/proc/%1/status").arg(pid));
    // The kernel prints the mask in hexadecimal, with signal n at bit n - 1. SIGTERM is 15 on
    // Linux, so bit 14 counts: a mask of 0000000000004000 means ignored, 0000000000000000 means
    // not.
    const QRegularExpression ignored(QStringLiteral("SigIgn:\\s*([0-9a-f]+)"));
    const auto match = ignored.match(QString::fromLatin1(status));
    return match.hasMatch() && (match.captured(1).toULongLong(nullptr, 16) & (1ULL << (SIGTERM - 1)));
}

// Gives -1 for a missing file, so that it differs from an empty one; a test for more than 0
// rejects both.
qint64 sizeOf(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() ? info.size() : -1;
}

// The changes to the entries of one folder, in the order the kernel reports them ("create NAME",
// "modify NAME", "delete NAME", "moved-from NAME", "moved-to NAME"); runs of one change to one entry count
// once. Nothing is missed while the test is busy elsewhere: the kernel queues every change.
class FolderEvents {
public:
    // Only changes made after the watch is added are reported, so construct this before starting
    // the process to observe. Non-blocking mode lets take() stop at an empty queue, and
    // close-on-exec keeps the descriptor out of the child.
    explicit FolderEvents(const QString &folder) : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        // A failed watch ends in the same state as a failed inotify_init1: the descriptor is -1,
        // so isValid() covers both cases and the destructor does not close it a second time.
        if (m_fd >= 0 &&
            ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                                IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO) < 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~FolderEvents()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isValid() const { return m_fd >= 0; }

    // Removes and returns what is queued at this moment without waiting for more. For the full
    // history, call it after the process has ended.
    QStringList take()
    {
        QStringList events;
        // The records are read in place through an inotify_event pointer, so the buffer needs that
        // type's alignment.
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t size = ::read(m_fd, buffer, sizeof buffer);
            // On a non-blocking descriptor an empty queue shows up as -1 with EAGAIN, the normal
            // way out of the loop. Other read errors end it too.
            if (size <= 0)
                break;
            for (ssize_t at = 0; at < size;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                // The kernel pads the name with null bytes and counts them in len; decoding up to
                // the first null drops them. A len of 0 means the event carries no name.
                const QString name = QFile::decodeName(event->len ? event->name : "");
                // The first matching bit wins. The kernel can also send events that were not asked
                // for, such as a queue overflow, and these become "other" instead of disappearing.
                QString what = event->mask & IN_CREATE       ? "create"
                               : event->mask & IN_MODIFY     ? "modify"
                               : event->mask & IN_DELETE     ? "delete"
                               : event->mask & IN_MOVED_FROM ? "moved-from"
                               : event->mask & IN_MOVED_TO   ? "moved-to"
                                                             : "other";
                const QString entry = what + " " + name;
                // Only neighbouring repeats merge: modify a, modify a, delete a, modify a becomes
                // modify a, delete a, modify a. The number of writes therefore does not matter,
                // but their place among other changes does.
                if (events.isEmpty() || events.last() != entry)
                    events.append(entry);
                // Records vary in length. A 16-byte header with a len of 32 puts the next record
                // 48 bytes further on.
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return events;
    }

private:
    int m_fd;
};

} // namespace

// The stand-in download tool on its own: the behaviours the runner's tests rely on, checked at the level
// of bytes, files and processes.
class TestFakeIpatool : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeIpatool> m_fake;

    // Performs a successful login for tests about later commands. Clearing the outcomes afterwards
    // keeps the "ok" set here from remaining in the configuration for the test's own runs.
    void signIn()
    {
        m_fake->setOutcomes(FakeIpatool::Command::Login, "ok");
        QCOMPARE(run(*m_fake, loginArguments(kPassword)).exitCode, 0);
        m_fake->setOutcomes(FakeIpatool::Command::Login, {});
    }

private slots:
    // QtTest calls this before every data row as well as every plain test, so call records and
    // their seq numbers start afresh each time.
    void init()
    {
        m_fake = std::make_unique<FakeIpatool>();
        QVERIFY(m_fake->isValid());
        // Checked up front, because a missing executable would otherwise only show as an odd exit
        // status in some later comparison.
        QVERIFY(QFileInfo(FakeIpatool::executable()).isExecutable());
    }

    // Runs after a failed test too, so no configuration or record reaches the next row.
    void cleanup() { m_fake.reset(); }

    void twoFactorRoundTrip_data()
    {
        QTest::addColumn<QJsonObject>("scenario");
        QTest::addColumn<QString>("outcomes");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("secondExit");
        QTest::addColumn<QString>("secondKey");
        QTest::addColumn<QString>("secondValue");

        // The scenario holds the code as a hash of the six digits without a space, while the
        // password stands in clear.
        const QString codeHash =
            "sha256:" + QCryptographicHash::hash("123456", QCryptographicHash::Sha256).toHex();
        const QJsonObject credentials{
            {"credentials", QJsonObject{{"password", kPassword}, {"code", codeHash}}}};
        // The outcomes are handed out one per login: the first call gets "twofactor" and the
        // second "ok". The rows with credentials leave the list empty and let the scenario decide.
        QTest::newRow("named outcomes")
            << QJsonObject() << "twofactor,ok" << kPassword << 0 << "email" << kEmail;
        // The code goes in with a space, which the tool strips before comparing.
        QTest::newRow("credentials checked") << credentials << "" << kPassword << 0 << "email" << kEmail;
        // The first call answers a wrong password just as it answers the right one. The error
        // appears only in the second call, once a code is supplied.
        QTest::newRow("wrong password looks like 2FA")
            << credentials << ""
            << "wrong" << 1 << "error"
            << "Check the account information you entered and try again.";
    }
    // Logs in twice with the same password, first without and then with a code, and follows the
    // exit code, the last JSON line, the account file and the call record through both.
    void twoFactorRoundTrip()
    {
        QFETCH(QJsonObject, scenario);
        QFETCH(QString, outcomes);
        QFETCH(QString, password);
        QFETCH(int, secondExit);
        QFETCH(QString, secondKey);
        QFETCH(QString, secondValue);
        if (!scenario.isEmpty())
            QVERIFY(m_fake->writeScenario(scenario));
        m_fake->setOutcomes(FakeIpatool::Command::Login, outcomes);

        const Run first = run(*m_fake, loginArguments(password));
        // A request for a code exits with 0 although nobody is signed in. What sets it apart is
        // the message, together with the missing "success" key and the missing account file.
        QCOMPARE(first.exitCode, 0);
        QCOMPARE(first.last().value("message").toString(), kTwoFactor);
        QVERIFY(!first.last().contains("success"));
        QVERIFY(!QFileInfo::exists(m_fake->accountPath()));

        const Run second = run(*m_fake, loginArguments(password, "123 456"));
        QCOMPARE(second.exitCode, secondExit);
        QCOMPARE(second.last().value(secondKey).toString(), secondValue);
        // toBool() gives false for a missing key as well, so a failed login passes whether
        // "success" is false or absent.
        QCOMPARE(second.last().value("success").toBool(), secondExit == 0);
        QCOMPARE(QFileInfo::exists(m_fake->accountPath()), secondExit == 0);

        const QList<QJsonObject> records = m_fake->records();
        QCOMPARE(records.size(), 2);
        QCOMPARE(records[0].value("seq").toInt(), 1);
        QCOMPARE(records[1].value("seq").toInt(), 2);
        QCOMPARE(records[1].value("stdin").toString(), QString("null"));
        QCOMPARE(records[1].value("env").toObject().value("HOME").toString(), m_fake->home());
        // The record keeps the arguments as they were received, so the code still has its space
        // here even though the comparison ignores it.
        const QList<QByteArray> argv = FakeIpatool::arguments(records[1]);
        QCOMPARE(argv.mid(argv.size() - 2), (QList<QByteArray>{"--auth-code", "123 456"}));
    }

    // Eight logins compete for a list whose first entry may be used once. If two of them read the
    // call counter at the same time, either "twofactor" would come up twice or a seq number would
    // repeat.
    void parallelRunsCountEachCallOnce()
    {
        m_fake->setOutcomes(FakeIpatool::Command::Login, "twofactor,ok");
        // QProcess cannot be copied, which QList requires of its elements, so the list holds
        // shared pointers.
        QList<std::shared_ptr<QProcess>> processes;
        for (int i = 0; i < 8; ++i) {
            processes.append(std::make_shared<QProcess>());
            start(*processes.last(), *m_fake, loginArguments(kPassword));
        }
        int twoFactor = 0;
        for (const auto &process : processes) {
            QVERIFY(process->waitForFinished(60000));
            // contains() yields a bool, which adds 1 for each process that was asked for a code.
            twoFactor += process->readAllStandardOutput().contains("2FA code is required");
        }
        QCOMPARE(twoFactor, 1);
        QList<int> seqs;
        for (const QJsonObject &record : m_fake->records())
            seqs << record.value("seq").toInt();
        // Sorted because the processes may write their records in any order; only gaps and
        // duplicates matter.
        std::sort(seqs.begin(), seqs.end());
        QCOMPARE(seqs, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    }

    // The partial file <dest>.tmp is written, vanishes, is written again and is renamed onto dest, while
    // dest appears before the partial file first vanishes. The kernel's record of the folder's changes
    // shows every step in order, however briefly a file exists and however slowly the test runs.
    void downloadChoreography()
    {
        const QByteArray fixture = fixtureIpa();
        QVERIFY(TestSupport::writeFile(m_fake->root() + "/fixture.ipa", fixture));
        m_fake->setFixture(m_fake->root() + "/fixture.ipa");
        QVERIFY(m_fake->writeScenario(
            {{"commands",
              QJsonObject{{"download", QJsonObject{{"outcome", "ok"}, {"steps", 4}, {"stepMs", 150}}}}}}));
        signIn();
        QVERIFY(QDir().mkpath(m_fake->root() + "/ipas"));
        const QString dest = m_fake->root() + "/ipas/com.example.demo.ipa";
        // The folder has to exist before it can be watched, and the watch has to be in place
        // before the tool runs. The fixture lies outside this folder, so it adds no events.
        FolderEvents events(m_fake->root() + "/ipas");
        QVERIFY(events.isValid());

        const Run result = run(*m_fake, prefix() + QStringList{"download", "--bundle-identifier",
                                                               "com.example.demo", "--output", dest});
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.last().value("output").toString(), dest);
        // Comparing with a QJsonValue also demands that the key is present; toBool() would give
        // false for a missing one.
        QCOMPARE(result.last().value("purchased"), QJsonValue(false));
        QCOMPARE(result.last().value("success"), QJsonValue(true));
        QCOMPARE(TestSupport::readFile(dest), fixture);
        QVERIFY(!QFileInfo::exists(dest + ".tmp"));

        const QStringList seen = events.take();
        const QString tmp = "com.example.demo.ipa.tmp";
        const QString ipa = "com.example.demo.ipa";
        // Each entry is a change, a space and a name, so this keeps the partial file's events and
        // drops those of the destination, whose name lacks the .tmp ending.
        const QStringList partial = seen.filter(" " + tmp);
        // Two rounds: the first ends in a deletion, the second in the rename. Each shows a single
        // "modify" however many writes it took, as take() merges neighbours; a change to the
        // destination between two writes would split them.
        QCOMPARE(partial, (QStringList{"create " + tmp, "modify " + tmp, "delete " + tmp, "create " + tmp,
                                       "modify " + tmp, "moved-from " + tmp}));
        // indexOf() returns -1 for an entry that never occurred, which would count as earlier than
        // the deletion, hence the separate test against 0.
        const qsizetype destCreated = seen.indexOf("create " + ipa);
        QVERIFY2(destCreated >= 0 && destCreated < seen.indexOf("delete " + tmp),
                 qPrintable(seen.join(", ")));
        // The rename comes last, so the destination is complete only now. Its mere existence
        // earlier, shown by the "create" above, does not mean that the download is done.
        QCOMPARE(seen.last(), "moved-to " + ipa);
    }

    // Leftovers of an earlier run, as each release treats them.
    void downloadLeftovers_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("staleTmp");
        QTest::addColumn<bool>("largerDest");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("error"); // empty: success with the fixture at dest

        // The same partial file makes 2.4.0 fail, while 2.6.0 in the next row completes it.
        QTest::newRow("stale tmp, 2.4")
            << "2.4.0" << true << false << "ipas"
            << "failed to apply patches: failed to open zip reader: zip: not a valid "
               "zip file";
        QTest::newRow("stale tmp resumed, 2.6") << "2.6.0" << true << false << "ipas"
                                                << "";
        // The old file is the fixture plus 100000 extra bytes. 2.3.0 reports a broken zip, whereas
        // 2.3.1 has to leave exactly the fixture.
        QTest::newRow("larger old dest, 2.3.0") << "2.3.0" << false << true << "ipas"
                                                << "failed to open zip reader";
        QTest::newRow("larger old dest truncated, 2.3.1") << "2.3.1" << false << true << "ipas"
                                                          << "";
        // The rows are built before init() creates the fake, so its folder is not known yet. %1
        // stands for the destination and is filled in by the test.
        QTest::newRow("missing folder")
            << "2.6.0" << false << false << "absent"
            << "failed to download file: failed to open file: open %1.tmp: no such file "
               "or directory";
    }
    void downloadLeftovers()
    {
        QFETCH(QString, version);
        QFETCH(bool, staleTmp);
        QFETCH(bool, largerDest);
        QFETCH(QString, folder);
        QFETCH(QString, error);
        const QByteArray fixture = fixtureIpa();
        QVERIFY(TestSupport::writeFile(m_fake->root() + "/fixture.ipa", fixture));
        m_fake->setFixture(m_fake->root() + "/fixture.ipa");
        m_fake->setEmulatedVersion(version);
        QVERIFY(m_fake->writeScenario({{"commands", QJsonObject{{"download", QJsonObject{{"stepMs", 0}}}}}}));
        signIn();
        // Only "ipas" is created. The row that names "absent" keeps a destination whose folder
        // does not exist.
        QVERIFY(QDir().mkpath(m_fake->root() + "/ipas"));
        const QString dest = m_fake->root() + "/" + folder + "/app.ipa";
        // The leftover is a true beginning of the fixture, so appending the rest gives the right
        // file. A fixture of 41000 bytes would leave 16400.
        if (staleTmp)
            QVERIFY(TestSupport::writeFile(dest + ".tmp", fixture.left(fixture.size() * 2 / 5)));
        if (largerDest)
            QVERIFY(TestSupport::writeFile(dest, fixture + QByteArray(100000, 'X')));

        const Run result =
            run(*m_fake, prefix() + QStringList{"download", "-b", "com.example.demo", "-o", dest});
        if (error.isEmpty()) {
            QCOMPARE(result.exitCode, 0);
            QCOMPARE(TestSupport::readFile(dest), fixture);
            QVERIFY(!QFileInfo::exists(dest + ".tmp"));
        } else {
            QCOMPARE(result.exitCode, 1);
            // QString::arg() prints a warning when there is no placeholder to replace, so it is
            // called only for the message that has one.
            QCOMPARE(result.last().value("error").toString(), error.contains("%1") ? error.arg(dest) : error);
            // A reported failure must not leave a complete file behind at the destination.
            QVERIFY(TestSupport::readFile(dest) != fixture);
        }
    }

    void hangEndsOnlyAsTold_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("ignoreTerm");
        QTest::addColumn<bool>("growTmp");

        QTest::newRow("ends on SIGTERM") << "auth info" << false << false;
        QTest::newRow("ignores SIGTERM") << "auth info" << true << false;
        QTest::newRow("download growing tmp") << "download" << false << true;
    }
    // Uses start() instead of run(), since the process has to be observed and signalled while it
    // is still alive.
    void hangEndsOnlyAsTold()
    {
        QFETCH(QString, command);
        QFETCH(bool, ignoreTerm);
        QFETCH(bool, growTmp);
        // The command with its space, "auth info", is the key in the scenario; for the command
        // line it is split into two arguments.
        QVERIFY(
            m_fake->writeScenario({{"commands", QJsonObject{{command, QJsonObject{{"outcome", "hang"},
                                                                                  {"ignoreTerm", ignoreTerm},
                                                                                  {"growTmp", growTmp},
                                                                                  {"stepMs", 20}}}}}}));
        const QString dest = m_fake->root() + "/app.ipa";
        QProcess process;
        start(process, *m_fake,
              prefix() + (command == "download"
                              ? QStringList{"download", "-b", "com.example.demo", "-o", dest}
                              : command.split(' ')));
        QVERIFY(process.waitForStarted());
        // Recorded before it hangs.
        QTRY_COMPARE(m_fake->records().size(), 1);
        // The record alone does not prove that the signal is already ignored. A SIGTERM sent too
        // early would end the process and fail the row, so the kernel's mask is polled first.
        if (ignoreTerm)
            QTRY_VERIFY(ignoresSigterm(process.processId()));
        if (growTmp) {
            QTRY_VERIFY(sizeOf(dest + ".tmp") > 0);
            // Two samples are needed: the first shows that the partial file has content, the
            // second that it is still growing.
            const qint64 early = sizeOf(dest + ".tmp");
            QTRY_VERIFY(sizeOf(dest + ".tmp") > early);
        }
        process.terminate();
        // For the row that ignores SIGTERM the wait is expected to run out, so it is kept to 800
        // ms. The others return as soon as the process ends and may take up to 10 seconds.
        QCOMPARE(process.waitForFinished(ignoreTerm ? 800 : 10000), !ignoreTerm);
        if (ignoreTerm) {
            // SIGKILL cannot be ignored, so the process is gone before the remaining checks and
            // the next row.
            process.kill();
            QVERIFY(process.waitForFinished(10000));
        }
        // Holds in every row: the process dies from the signal itself and does not catch SIGTERM
        // to exit in an orderly way.
        QCOMPARE(process.exitStatus(), QProcess::CrashExit);
        QVERIFY(process.readAllStandardOutput().isEmpty());
    }

    void floodFillsThePipes_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<qint64>("minOut");
        QTest::addColumn<qint64>("minErr");

        // More than the 64 KiB a Linux pipe holds by default, so the tool cannot finish unless
        // someone reads while it writes.
        const qint64 bytes = 300000;
        const QJsonObject flood{{"outcome", "flood"}, {"bytes", bytes}, {"then", "ok"}};
        // Copies of the plain flood that differ only in "stream"; without that key the output goes
        // to stdout, as the first row expects.
        QJsonObject both = flood;
        both["stream"] = "both";
        QJsonObject toStderr = flood;
        toStderr["stream"] = "stderr";
        QTest::newRow("stdout") << "auth info" << flood << bytes << qint64(0);
        QTest::newRow("stderr") << "auth info" << toStderr << qint64(0) << bytes;
        QTest::newRow("both at once") << "auth info" << both << bytes << bytes;
        QTest::newRow("one long search line")
            << "search" << QJsonObject{{"outcome", "flood-one-line"}, {"bytes", bytes}, {"then", "ok"}}
            << bytes << qint64(0);
    }
    // Checks that a flood arrives in full on the chosen stream and that the normal result still
    // follows it on stdout.
    void floodFillsThePipes()
    {
        QFETCH(QString, command);
        QFETCH(QJsonObject, behaviour);
        QFETCH(qint64, minOut);
        QFETCH(qint64, minErr);
        QVERIFY(m_fake->writeScenario({{"commands", QJsonObject{{command, behaviour}}}}));
        const Run result = run(
            *m_fake, prefix() + (command == "search" ? QStringList{"search", "chess"} : command.split(' ')));
        QCOMPARE(result.exitCode, 0);
        // A lower limit, because the final JSON line comes on top of the flood.
        QVERIFY(result.out.size() >= minOut);
        QVERIFY(result.err.size() >= minErr);
        // The upper limit catches a flood that went to the wrong stream: in the stdout row stderr
        // has to stay below 1000 bytes.
        QVERIFY(result.err.size() < minErr + 1000);
        // Only the final line is JSON; the flood itself never looks like it.
        const QList<QByteArray> lines = result.out.trimmed().split('\n');
        // Stops before the last line, which is the real result and is checked on its own below.
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            QVERIFY(!lines[i].startsWith('{'));
        QVERIFY(lines.last().startsWith("{\"level\":\"info\""));
        if (command == "search")
            QCOMPARE(result.last().value("apps").toArray().size(), result.last().value("count").toInt());
        else
            QCOMPARE(result.last().value("success"), QJsonValue(true));
    }

    void outputShapes_data()
    {
        QTest::addColumn<QJsonObject>("behaviour");
        QTest::addColumn<int>("exitCode"); // -1: killed by a signal
        QTest::addColumn<QString>("out");  // patterns over the raw bytes read as Latin-1
        QTest::addColumn<QString>("err");

        // Builds a behaviour that distorts an otherwise successful result. The extra keys arrive
        // by value, so then("non-utf8", {{"where", "inside-json"}}) gives an object with where,
        // outcome and then, and no row affects another.
        const auto then = [](const char *outcome, QJsonObject extra = {}) {
            extra["outcome"] = QString::fromLatin1(outcome);
            extra["then"] = "ok";
            return extra;
        };
        // The patterns use \A and \z because $ would also match before a final newline, and line
        // endings are the very thing that differs between these rows.
        QTest::newRow("crlf") << then("crlf") << 0 << "\\A\\{[^\\r\\n]*\"success\":true[^\\r\\n]*\\}\\r\\n\\z"
                              << "\\A\\z";
        QTest::newRow("no final newline") << then("no-final-newline") << 0 << "\\A\\{[^\\n]*\\}\\z"
                                          << "\\A\\z";
        // The progress is overwritten with carriage returns and never ends in a newline. Splitting
        // at newlines alone therefore leaves the progress text in front of the JSON on the same
        // line.
        QTest::newRow("cr progress")
            << then("cr-progress") << 0
            << "\\A(\\r[^\\r\\n]*%[^\\r\\n]*)+\\r *\\r\\{\"level\":\"info\"[^\\n]*\\}\\n\\z"
            << "\\A\\z";
        // The result is followed by an array, so taking the last line as the result object finds
        // nothing in it.
        QTest::newRow("json array last")
            << then("json-array-last") << 0 << "\\A\\{[^\\n]*\"success\":true[^\\n]*\\}\\n\\[[^\\n]*\\]\\n\\z"
            << "\\A\\z";
        // The two lines contradict each other, and the successful one comes second.
        QTest::newRow("two json lines")
            << then("two-json") << 0
            << "\\A\\{[^\\n]*\"success\":false[^\\n]*\\}\\n\\{[^\\n]*\"success\":true"
            << "\\A\\z";
        QTest::newRow("json on stderr") << then("stderr-json") << 0 << "\\A\\z"
                                        << "\\A\\{[^\\n]*\"success\":true[^\\n]*\\}\\n\\z";
        // Latin-1 maps each byte to the character of the same number, so \x{FF} matches the raw
        // byte FF. Decoding as UTF-8 would turn the invalid bytes into replacement characters.
        QTest::newRow("invalid utf-8 inside json")
            << then("non-utf8", {{"where", "inside-json"}}) << 0
            << "\"name\":\"Jane Appleseed\\x{FF}\\x{FE} \\x{80} \\x{C0}\\x{AF}\""
            << "\\A\\z";
        QTest::newRow("exit 0 with success false") << then("mismatch") << 0 << "\"success\":false"
                                                   << "\\A\\z";
        // Written out because the helper always sets "then" to "ok". Here "error" decides the exit
        // code 1, and "success" says the opposite.
        QTest::newRow("exit 1 with success true")
            << QJsonObject{{"outcome", "mismatch"}, {"then", "error"}} << 1 << "\"success\":true"
            << "\\A\\z";
        QTest::newRow("panic") << QJsonObject{{"outcome", "panic"}} << 2 << "\\A\\z"
                               << "\\Apanic: [^\\n]+\\n\\ngoroutine 1 \\[running\\]:\\n";
        QTest::newRow("segfault") << QJsonObject{{"outcome", "signal"}, {"signal", "SIGSEGV"}} << -1
                                  << "\\A\\z"
                                  << "\\A\\z";
    }
    void outputShapes()
    {
        QFETCH(QJsonObject, behaviour);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QVERIFY(m_fake->writeScenario({{"commands", QJsonObject{{"auth info", behaviour}}}}));
        const Run result = run(*m_fake, prefix() + QStringList{"auth", "info"});
        QCOMPARE(result.exitCode, exitCode);
        // The raw bytes are matched without going through Run::last(), which would trim away the
        // line endings under test.
        QVERIFY2(QRegularExpression(out).match(QString::fromLatin1(result.out)).hasMatch(),
                 result.out.constData());
        QVERIFY2(QRegularExpression(err).match(QString::fromLatin1(result.err)).hasMatch(),
                 result.err.constData());
    }

    void commandLineHandling_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("version");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");

        // The tool's clock is fixed, so the whole line can be matched. The text put in for %1
        // becomes part of a regular expression, which is why the rows escape parentheses and
        // quotes in it.
        const QString failure = "\\A\\{\"level\":\"error\",\"error\":\"%1\",\"success\":false,\"time\":"
                                "\"2026-09-20T14:03:19Z\"\\}\\n\\z";
        // "-ppw" is the short flag -p with its value "pw" attached. The global flags come after
        // the command here, unlike in prefix().
        QTest::newRow("=values, short forms, flags after the command")
            << QStringList{"auth",
                           "login",
                           "-e",
                           kEmail,
                           "-ppw",
                           "--format=json",
                           "--non-interactive",
                           "--keychain-passphrase=" + kPassphrase}
            << "" << 0 << "\"email\":\"jane@example.com\",\"success\":true"
            << "\\A\\z";
        // The message names the flag without the value that was attached to it.
        QTest::newRow("unknown flag") << prefix() + QStringList{"auth", "info", "--foo=1"} << "" << 1
                                      << failure.arg("unknown flag: --foo") << "\\A\\z";
        QTest::newRow("search without term") << prefix() + QStringList{"search", "--limit", "5"} << "" << 1
                                             << failure.arg("accepts 1 arg\\(s\\), received 0") << "\\A\\z";
        // After C++ and the regular expression have each removed a level of escaping, this matches
        // \"email\", the quotes as JSON escapes them within a string.
        QTest::newRow("login without email")
            << prefix() + QStringList{"auth", "login", "-p", "x"} << "" << 1
            << failure.arg("required flag\\(s\\) \\\\\"email\\\\\" not set") << "\\A\\z";
        QTest::newRow("login without password")
            << prefix() + QStringList{"auth", "login", "-e", kEmail} << "" << 1
            << "password is required when not running in interactive mode"
            << "\\A\\z";
        QTest::newRow("download without app")
            << prefix() + QStringList{"download", "-o", "x.ipa"} << "" << 1
            << failure.arg("either the app ID or the bundle identifier must be "
                           "specified")
            << "\\A\\z";
        QTest::newRow("version") << QStringList{"--version"} << "2.3.1" << 0
                                 << "\\Aipatool version 2.3.1\\n\\z"
                                 << "\\A\\z";
        // The arguments are the usual ones; prefix() itself contains the flag that this release
        // rejects.
        QTest::newRow("passphrase flag unknown in 2.1.2")
            << prefix() + QStringList{"auth", "info"} << "2.1.2" << 1
            << failure.arg("unknown flag: --keychain-passphrase") << "\\A\\z";
        // Without --format json the error moves to stderr as text and stdout stays empty. 2:03PM
        // is the same fixed time as 14:03:19 in the JSON rows.
        QTest::newRow("text mode: errors on stderr")
            << QStringList{"--non-interactive", "--keychain-passphrase", kPassphrase, "auth", "info"} << ""
            << 1 << "\\A\\z"
            << "\\A2:03PM ERR error=\"failed to get account: [^\\n]*\" success=false\\n\\z";
        // Without --non-interactive the tool prompts on stderr, with no newline, and then fails
        // because its input is the null device and not a terminal. The error itself still goes to
        // stdout as JSON.
        QTest::newRow("interactive login prompts and fails")
            << QStringList{"--format", "json", "auth", "login", "-e", kEmail} << "" << 1
            << failure.arg("failed to read password: inappropriate ioctl for device")
            << "\\Aenter password: \\z";
    }
    void commandLineHandling()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, version);
        QFETCH(int, exitCode);
        QFETCH(QString, out);
        QFETCH(QString, err);
        m_fake->setOutcomes(FakeIpatool::Command::Login, "ok");
        // An empty version means that the row runs with the fake's default release.
        if (!version.isEmpty())
            m_fake->setEmulatedVersion(version);
        const Run result = run(*m_fake, arguments);
        QCOMPARE(result.exitCode, exitCode);
        QVERIFY2(QRegularExpression(out).match(QString::fromUtf8(result.out)).hasMatch(),
                 result.out.constData());
        QVERIFY2(QRegularExpression(err).match(QString::fromUtf8(result.err)).hasMatch(),
                 result.err.constData());
    }

    // The password, passphrase and code reach the record and nothing else the tool writes, even with
    // --verbose on a release whose real debug line shows the password.
    void secretsStayInTheRecord_data()
    {
        QTest::addColumn<bool>("hashed");
        QTest::newRow("record in clear") << false;
        QTest::newRow("record hashed") << true;
    }
    // Runs a whole session, gathers everything the tool printed or left on disk apart from the
    // record's content, and searches both sides for each secret and its hash.
    void secretsStayInTheRecord()
    {
        QFETCH(bool, hashed);
        if (hashed)
            m_fake->setVariable("FAKE_IPATOOL_RECORD_SECRETS", QString("sha256"));
        m_fake->setEmulatedVersion("2.3.1");
        // One outcome for each of the three logins below: the first has no code and is asked for
        // one, the second succeeds and the third gets "disabled".
        m_fake->setOutcomes(FakeIpatool::Command::Login, "twofactor,ok,disabled");
        QByteArray printed;
        for (const QStringList &arguments :
             {loginArguments(kPassword), loginArguments(kPassword, "654321"),
              loginArguments(kPassword, "654321"), prefix() + QStringList{"auth", "info"},
              prefix() + QStringList{"search", "chess"},
              prefix() + QStringList{"download", "-b", "com.example.demo", "-o", m_fake->root() + "/a.ipa"},
              prefix() + QStringList{"auth", "revoke"}}) {
            const Run result = run(*m_fake, QStringList{"--verbose"} + arguments);
            printed += result.out + result.err;
        }
        // Proves that the debug lines were really printed with their values masked. Without this,
        // the search for secrets would also pass if --verbose did nothing.
        QVERIFY(printed.contains("\"password\":\"FAKE-REDACTED\""));
        QVERIFY(printed.contains("\"cookies\":\"FAKE-REDACTED\""));

        const QList<QByteArray> secrets{kPassword.toUtf8(), kPassphrase.toUtf8(), "654321"};
        QByteArray everythingElse = printed;
        // Hidden files have to be asked for, or a secret in a dotfile would go unnoticed.
        QDirIterator files(m_fake->root(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            // File names count as output too, including the record's own.
            everythingElse += path.toUtf8();
            // A comparison of plain strings: recordPath() has to be spelled as the iterator spells
            // it, starting from root(), or the record would be searched as if it were an ordinary
            // file.
            if (path != m_fake->recordPath())
                everythingElse += TestSupport::readFile(path);
        }
        const QByteArray record = TestSupport::readFile(m_fake->recordPath());
        QCOMPARE(m_fake->records().size(), 7);
        for (const QByteArray &secret : secrets) {
            QVERIFY2(!everythingElse.contains(secret), secret.constData());
            const QByteArray hash =
                "sha256:" + QCryptographicHash::hash(secret, QCryptographicHash::Sha256).toHex();
            // Exactly one form may appear in the record: the clear text in the first row, the hash
            // in the second.
            QCOMPARE(record.contains(secret), !hashed);
            QCOMPARE(record.contains(hash), hashed);
        }
        // The record can hold secrets in clear, so neither the group nor other users may read it.
        QVERIFY(!(QFileInfo(m_fake->recordPath()).permissions() & (QFile::ReadGroup | QFile::ReadOther)));
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestFakeIpatool)
#include "tst_fakeipatool.moc"
