/*
 * Runs real programs, largely /bin/sh one-liners, through ChildProcess::run and judges it by what
 * they print, how they end and how long they take. A typical test fills an Options, calls run,
 * which blocks until the child is done, and compares the Result. Tests that must act while the
 * child is alive put run on a thread or in another process. For the latter the executable has a
 * second role: started with ZT_SLEEPER_PIDFILE set, it becomes a parent holding one long child,
 * and childDiesWithItsParent starts it that way in order to kill it.
 */
#include "platform/ChildProcess.h"

#include "TestSupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <QProcess>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// Started as this test's own executable with ZT_SLEEPER_PIDFILE set: runs a long child through
// ChildProcess (which writes its process id into the file) and waits for it, until it is killed.
const bool sleeperMode = [] {
    const QByteArray pidFile = qgetenv("ZT_SLEEPER_PIDFILE");
    if (pidFile.isEmpty())
        return false;
    ChildProcess::Options options;
    options.program = QStringLiteral("/bin/sh");
    // With sh -c, the first argument after the script becomes $0, here the pid file's path.
    // Writing to a .tmp name and renaming makes the file appear with its content complete, so a
    // reader may act as soon as it exists. The exec keeps the shell's process id, so the number
    // written is also that of sleep.
    options.arguments = {QStringLiteral("-c"),
                         QStringLiteral("echo $$ > \"$0.tmp\" && mv \"$0.tmp\" \"$0\" && exec sleep 600"),
                         QString::fromLocal8Bit(pidFile)};
    (void)ChildProcess::run(options);
    // Reached if the child ends by itself or does not start; leaving here keeps the process from
    // going on to main and running the whole suite.
    std::_Exit(0);
}();

// Reads the one-letter state from /proc: no stat file means the process is gone, and Z means it
// has died and only awaits reaping. Anything else, including an empty read, counts as still there,
// so the final wait polls it.
bool processGone(pid_t pid)
{
    // A killed child of init may linger as a zombie for a moment; it counts as gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The program name stands in parentheses and may itself hold spaces or brackets, so the last
    // one is the reliable anchor. For "12 (sleep) Z 1" it is at index 9 and the state at index 11.
    const qsizetype close = line.lastIndexOf(')');
    return close >= 0 && line.mid(close + 2, 1) == "Z";
}

} // namespace

class TestChildProcess : public QObject {
    Q_OBJECT

private slots:
    void exitStatusAndSeparateStreams()
    {
        ChildProcess::Options options;
        options.program = QStringLiteral("/bin/sh");
        options.arguments = {QStringLiteral("-c"), QStringLiteral("printf out; printf err >&2; exit 3")};
        const auto result = ChildProcess::run(options);
        QVERIFY(result.has_value());
        QCOMPARE(result->exitCode, 3);
        QVERIFY(result->exitedNormally());
        QCOMPARE(result->standardOutput, QByteArray("out"));
        QCOMPARE(result->standardError, QByteArray("err"));
        QVERIFY(!result->timedOut);
    }

    void mergedStreamsKeepOrder()
    {
        ChildProcess::Options options;
        options.program = QStringLiteral("/bin/sh");
        options.arguments = {QStringLiteral("-c"), QStringLiteral("echo a; echo b >&2; echo c")};
        // Over two separate pipes the order of b relative to a and c could not be recovered, so
        // this checks that both streams are captured as one.
        options.mergeOutput = true;
        const auto result = ChildProcess::run(options);
        QVERIFY(result.has_value());
        QCOMPARE(result->standardOutput, QByteArray("a\nb\nc\n"));
        QVERIFY(result->standardError.isEmpty());
    }

    // Far more output than a pipe buffer holds, on both streams: the child must never stall.
    void largeOutputIsDrainedWhileRunning()
    {
        ChildProcess::Options options;
        options.program = QStringLiteral("/bin/sh");
        options.arguments = {QStringLiteral("-c"),
                             QStringLiteral("head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2")};
        options.deadlineMs = 60000;
        const auto result = ChildProcess::run(options);
        QVERIFY(result.has_value());
        QCOMPARE(result->exitCode, 0);
        QCOMPARE(result->standardOutput.size(), 3000000);
        QCOMPARE(result->standardError.size(), 2000000);
    }

    // The limits are the child's own (the shell reports them in KiB and seconds); the parent keeps its.
    void limitsReachTheChildOnly()
    {
        rlimit before{};
        QCOMPARE(::getrlimit(RLIMIT_AS, &before), 0);
        ChildProcess::Options options;
        options.program = QStringLiteral("/bin/sh");
        options.arguments = {QStringLiteral("-c"), QStringLiteral("ulimit -v; ulimit -t")};
        // 768 << 20 is 805306368 bytes, which ulimit -v reports as 786432 KiB; the 7 below is
        // ulimit -t, in seconds.
        options.addressSpaceLimitBytes = qint64(768) << 20;
        options.processorSecondsLimit = 7;
        const auto result = ChildProcess::run(options);
        QVERIFY(result.has_value());
        QCOMPARE(result->exitCode, 0);
        QCOMPARE(result->standardOutput, QByteArray("786432\n7\n"));
        rlimit after{};
        QCOMPARE(::getrlimit(RLIMIT_AS, &after), 0);
        QCOMPARE(after.rlim_cur, before.rlim_cur);
    }

    void deadlineTerminatesTheChildAndItsChildren()
    {
        ChildProcess::Options options;
        options.program = QStringLiteral("/bin/sh");
        // The grandchild keeps the pipe open; the whole group must go.
        options.arguments = {QStringLiteral("-c"), QStringLiteral("sleep 30 & sleep 30; echo never")};
        // The background sleep inherits the output pipes. If only the shell were killed, end of
        // output would come after 30 s, well past the 10 s bound checked below.
        options.deadlineMs = 300;
        QElapsedTimer clock;
        clock.start();
        const auto result = ChildProcess::run(options);
        QVERIFY(result.has_value());
        QVERIFY(result->timedOut);
        QVERIFY(!result->exitedNormally());
        QVERIFY2(clock.elapsed() < 10000, "the deadline did not stop the child");
        QVERIFY(!result->standardOutput.contains("never"));
    }

    void stopRequestEndsTheChildWithoutADeadline()
    {
        ChildProcess::Options options;
        options.program = QStringLiteral("/bin/sh");
        options.arguments = {QStringLiteral("-c"), QStringLiteral("sleep 30 & sleep 30; echo never")};
        QElapsedTimer clock;
        clock.start();
        int asked = 0;
        // Answers no for the first 300 ms, so the child ends only if run keeps asking while it
        // waits; asked > 1 below confirms the repeated calls.
        options.stopRequested = [&] {
            ++asked;
            return clock.elapsed() > 300;
        };
        const auto result = ChildProcess::run(options);
        QVERIFY(result.has_value());
        QVERIFY(result->stopped);
        QVERIFY(!result->timedOut);
        QCOMPARE(result->signal, SIGTERM);
        QVERIFY2(clock.elapsed() < 10000, "the stop request did not end the child");
        QVERIFY(asked > 1);
    }

    // A child that closes both output pipes and then hangs: the deadline and a stop request still end
    // it, and the run returns only once the child has been reaped.
    void quietHangingChildStillMeetsItsEnd_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("deadline") << "deadline";
        QTest::newRow("stop function") << "function";
        QTest::newRow("job's stop") << "job";
        QTest::newRow("job's deadline") << "job deadline";
    }
    void quietHangingChildStillMeetsItsEnd()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        const QString pidFile = dir.filePath("pid");
        ChildProcess::Options options;
        options.program = QStringLiteral("/bin/sh");
        // The id is written before the outputs are closed, and exec then turns the same process
        // into sleep. After that, end of file on the pipes says nothing about whether the child
        // has ended.
        options.arguments = {QStringLiteral("-c"),
                             QStringLiteral("echo $$ > '%1'; exec >&- 2>&-; exec sleep 600").arg(pidFile)};
        std::atomic<bool> stop{false};
        const StopToken job;
        const bool byDeadline = how.endsWith("deadline");
        if (how == "deadline")
            options.deadlineMs = 300;
        else if (how == "function")
            options.stopRequested = [&stop] { return stop.load(); };
        else if (how == "job")
            options.stop = job;
        else
            options.stop = job.withDeadline(300);

        // Filled by the runner thread and read here only after join, so it needs no lock; finished
        // is the atomic that may be polled meanwhile.
        std::optional<Expected<ChildProcess::Result>> result;
        std::atomic<bool> finished{false};
        std::thread runner([&] {
            result = ChildProcess::run(options);
            finished = true;
        });
        // The shell creates the file before echo fills it, so existence alone would not do: wait
        // for content.
        QTRY_VERIFY(QFileInfo(pidFile).size() > 0);
        const pid_t pid = TestSupport::readFile(pidFile).trimmed().toInt();
        QVERIFY(pid > 0);
        if (!byDeadline) {
            stop = true;
            job.requestStop();
        }
        // Generous: only a run that never ends fails here.
        const bool ended = QTest::qWaitFor([&] { return finished.load(); }, 30000);
        if (!ended)
            ::kill(pid, SIGKILL); // let the runner return so that the test can report instead of hanging
        runner.join();
        QVERIFY2(ended, "the run waited for a child that had closed its output");
        QVERIFY(result && result->has_value());
        const ChildProcess::Result &ran = result->value();
        QCOMPARE(ran.timedOut, byDeadline);
        QCOMPARE(ran.stopped, !byDeadline);
        QCOMPARE(ran.signal, SIGTERM);
        QCOMPARE(::kill(pid, 0), -1); // reaped: no such process any more
    }

    // Each job has its own stop: ending one job's child leaves another job's child running, and a
    // sub-job ends with its parent.
    void stoppingOneJobLeavesAnotherRunning()
    {
        const StopToken first;
        const StopToken second;
        // Ten minutes away, as long as the sleep itself, so only the stop passed on from first can
        // end this job in time.
        const StopToken firstStep = first.withDeadline(600000);
        const auto start = [](const StopToken &job, std::atomic<bool> &finished) {
            // The token is copied into the thread, but finished is held by reference, so both
            // flags must outlive the joins below.
            return std::thread([job, &finished] {
                ChildProcess::Options options;
                options.program = QStringLiteral("/bin/sleep");
                options.arguments = {QStringLiteral("600")};
                options.stop = job;
                const auto result = ChildProcess::run(options);
                // Set only when the run reports stopped. A child that failed to start or ended
                // otherwise leaves it false, and the wait below times out.
                finished = result && result->stopped;
            });
        };
        std::atomic<bool> firstDone{false};
        std::atomic<bool> secondDone{false};
        std::thread a = start(firstStep, firstDone);
        std::thread b = start(second, secondDone);
        first.requestStop();
        QTRY_VERIFY_WITH_TIMEOUT(firstDone.load(), 30000);
        QVERIFY(!secondDone.load());
        QVERIFY(!second.isStopRequested());
        second.requestStop();
        QTRY_VERIFY_WITH_TIMEOUT(secondDone.load(), 30000);
        a.join();
        b.join();

        // Stopping or expiring a sub-job leaves its parent running.
        const StopToken parent;
        // A deadline of 0 ms has passed at once. The token then says it should stop while
        // isStopRequested stays false, which keeps expiry and an explicit request distinguishable.
        const StopToken child = parent.withDeadline(0);
        QVERIFY(child.shouldStop() && child.isPastDeadline() && !child.isStopRequested());
        child.requestStop();
        QVERIFY(!parent.shouldStop());
        QCOMPARE(parent.remainingMs(), std::nullopt);
        QVERIFY(parent.withDeadline(60000).remainingMs().value() > 0);
    }

    void endlessOutputStopsAtTheDeadlineWithinItsCap()
    {
        ChildProcess::Options options;
        options.program = QStringLiteral("/bin/sh");
        // Ignores SIGTERM and never stops writing: only the deadline's SIGKILL ends it.
        options.arguments = {QStringLiteral("-c"),
                             QStringLiteral("trap '' TERM; yes 0123456789; echo never")};
        // An ignored signal stays ignored across exec, so yes is as deaf to SIGTERM as the shell.
        // The kill is due about 400 + 200 ms after the start, far below the 5 s bound.
        options.deadlineMs = 400;
        options.terminateGraceMs = 200;
        options.maxOutputBytes = 1 << 20;
        QElapsedTimer clock;
        clock.start();
        const auto result = ChildProcess::run(options);
        QVERIFY(result.has_value());
        QVERIFY(result->timedOut);
        QCOMPARE(result->signal, SIGKILL);
        QVERIFY2(clock.elapsed() < 5000, "a child that writes without pause outran its deadline");
        QVERIFY(result->standardOutput.size() <= (1 << 20));
        QVERIFY(result->standardOutput.contains("0123456789\n"));
    }

    void standardInputIsEmpty()
    {
        ChildProcess::Options options;
        options.program = QStringLiteral("cat"); // looked up on PATH; would block on a terminal
        options.deadlineMs = 10000;
        const auto result = ChildProcess::run(options);
        QVERIFY(result.has_value());
        QVERIFY(!result->timedOut);
        QCOMPARE(result->exitCode, 0);
        QVERIFY(result->standardOutput.isEmpty());
    }

    // Its own session, with no terminal to ask on: the session id is the child's own process id.
    void childHasNoTerminal()
    {
        ChildProcess::Options options;
        options.program = QStringLiteral("/bin/sh");
        // Field 6 of the stat line is the session id; cutting at spaces works because the name,
        // (sh), has none. Opening /dev/tty fails in a process without a controlling terminal, so
        // the word terminal is not printed; the shell's complaint goes to standard error, and the
        // exit code is left unchecked.
        options.arguments = {QStringLiteral("-c"), QStringLiteral("echo $$ $(cut -d' ' -f6 /proc/$$/stat)"
                                                                  "; exec 3</dev/tty && echo terminal")};
        options.deadlineMs = 10000;
        const auto result = ChildProcess::run(options);
        QVERIFY(result.has_value());
        const QStringList ids = QString::fromLatin1(result->standardOutput)
                                    .split(QLatin1Char('\n'))
                                    .first()
                                    .split(QLatin1Char(' '));
        QCOMPARE(ids.size(), 2);
        QCOMPARE(ids.at(1), ids.at(0));
        QVERIFY(!result->standardOutput.contains("terminal"));
    }

    void environmentAndWorkingDirectory()
    {
        qputenv("ZT_CHILD_REMOVED", "present");
        ChildProcess::Options options;
        options.program = QStringLiteral("/bin/sh");
        options.arguments = {
            QStringLiteral("-c"),
            QStringLiteral("printf '%s|%s|%s' \"$ZT_CHILD_SET\" \"${ZT_CHILD_REMOVED-unset}\" \"$(pwd)\"")};
        options.environment = {{QStringLiteral("ZT_CHILD_SET"), QStringLiteral("a b;c")},
                               {QStringLiteral("ZT_CHILD_REMOVED"), std::nullopt}};
        options.workingDirectory = QStringLiteral("/");
        const auto result = ChildProcess::run(options);
        QVERIFY(result.has_value());
        // ${NAME-word} without a colon yields the word only for an unset variable, not an empty
        // one, so "unset" proves that the variable was removed rather than blanked.
        QCOMPARE(result->standardOutput, QByteArray("a b;c|unset|/"));
    }

    void argumentsReachTheProgramUnchanged()
    {
        ChildProcess::Options options;
        options.program = QStringLiteral("/usr/bin/printf");
        // printf reuses its format for each remaining argument, so two arguments give two pairs of
        // brackets. Shell syntax must come through literally, and the empty argument must survive
        // as [].
        options.arguments = {QStringLiteral("[%s]"), QStringLiteral("$(echo no) *;|&"), QStringLiteral("")};
        const auto result = ChildProcess::run(options);
        QVERIFY(result.has_value());
        QCOMPARE(result->standardOutput, QByteArray("[$(echo no) *;|&][]"));
    }

    // A child never outlives the process that started it, however that process ends.
    void childDiesWithItsParent()
    {
        QVERIFY(!sleeperMode);
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("child.pid"));
        QProcess parent;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("ZT_SLEEPER_PIDFILE"), pidFile);
        parent.setProcessEnvironment(environment);
        parent.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-silent")});
        QVERIFY(parent.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(pidFile), 20000);
        const pid_t child = pid_t(TestSupport::readFile(pidFile).trimmed().toInt());
        QVERIFY(child > 0);
        // Confirms the child was alive first; otherwise the wait at the end would pass for a child
        // that had never run.
        QVERIFY(!processGone(child));
        ::kill(pid_t(parent.processId()), SIGKILL);
        // SIGKILL cannot be caught, so the parent gets no chance to clean up and the child's end
        // cannot depend on code run there.
        QVERIFY(parent.waitForFinished());
        QTRY_VERIFY_WITH_TIMEOUT(processGone(child), 20000);
    }

    // Descriptors are handed down only when asked for, as 3, 4, … in order.
    void inheritedDescriptors()
    {
        QTemporaryDir dir;
        QVERIFY(TestSupport::writeFile(dir.filePath(QStringLiteral("a")), "first"));
        QVERIFY(TestSupport::writeFile(dir.filePath(QStringLiteral("b")), "second"));
        const int a =
            ::open(QFile::encodeName(dir.filePath(QStringLiteral("a"))).constData(), O_RDONLY | O_CLOEXEC);
        const int b =
            ::open(QFile::encodeName(dir.filePath(QStringLiteral("b"))).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(a >= 0 && b >= 0);
        ChildProcess::Options options;
        options.program = QStringLiteral("/bin/sh");
        options.arguments = {QStringLiteral("-c"),
                             QStringLiteral("cat /dev/fd/3 /dev/fd/4; ls /proc/self/fd | wc -l")};
        // The list order, not the descriptor numbers, decides: b becomes 3 and a becomes 4, so
        // "second" is printed before "first".
        options.inheritedDescriptors = {b, a};
        const auto result = ChildProcess::run(options);
        ::close(a);
        ::close(b);
        QVERIFY(result.has_value());
        // 0, 1, 2, the two handed down, and the one ls opens to list them.
        QCOMPARE(result->standardOutput, QByteArray("secondfirst6\n"));
    }

    void missingProgramFailsToStart()
    {
        ChildProcess::Options options;
        options.program = QStringLiteral("/nonexistent/program");
        const auto result = ChildProcess::run(options);
        QVERIFY(!result.has_value());
        // The failure arrives as an error carrying errno, not as a Result with an exit code such
        // as the 127 a shell would give.
        QCOMPARE(result.error().code, ENOENT);
        QVERIFY(result.error().message.contains(QLatin1String("/nonexistent/program")));
    }
};

QTEST_GUILESS_MAIN(TestChildProcess)
#include "tst_childprocess.moc"
