#pragma once

#include "Expected.h"
#include "StopToken.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Runs a program without a shell and waits for it. Its output pipes are drained while it runs, so a
// chatty child never stalls on a full pipe; a deadline or a stop terminates it (its whole process group),
// also after it has closed its output, and the run returns only once the child has been reaped. The child
// is killed when the thread that started it ends, so it never outlives a crashed or killed application.
// Safe to call from any thread.
namespace ChildProcess {

struct Options {
    QString program; // absolute path, or a name looked up on PATH
    QStringList arguments;
    bool mergeOutput = false; // standard error into the same pipe as standard output
    std::optional<int> deadlineMs;
    int terminateGraceMs = 2000; // after the deadline's SIGTERM, how long until SIGKILL
    // When a stream grows past this many bytes its oldest half is dropped (0: no limit), so a child that
    // never stops talking cannot exhaust memory before its deadline.
    qsizetype maxOutputBytes = 0;
    QString workingDirectory;                                      // inherited when empty
    QList<std::pair<QString, std::optional<QString>>> environment; // set (value) or unset (nullopt)
    // Asked a few times a second while the child runs; once it answers true, the child is ended as at
    // the deadline and the result says `stopped`.
    std::function<bool()> stopRequested;
    // The job the child belongs to: its stop ends the child as `stopRequested` does, and its deadline
    // counts like `deadlineMs` (the nearer of the two wins).
    StopToken stop;
    // Open descriptors the child gets as 3, 4, … in this order (it can name them as /dev/fd/3, …); no
    // other descriptor reaches it.
    std::vector<int> inheritedDescriptors;
    // Limits the child starts under (setrlimit before exec), for a program that reads hostile input: its
    // address space (RLIMIT_AS), so that an allocation past it fails inside the child rather than the
    // machine running out of memory; and its processor time in seconds (RLIMIT_CPU: SIGXCPU, then SIGKILL
    // a second later), a backstop that holds even while nobody enforces the deadline.
    std::optional<qint64> addressSpaceLimitBytes;
    std::optional<int> processorSecondsLimit;
};

struct Result {
    int exitCode = -1;     // the status of a normal exit; -1 when killed by a signal
    int signal = 0;        // the terminating signal, 0 for a normal exit
    bool timedOut = false; // stopped because a deadline passed
    bool stopped = false;  // ended because a stop was requested
    QByteArray standardOutput;
    QByteArray standardError; // empty when merged

    bool exitedNormally() const { return signal == 0; }
};

// Fails only when the program could not be started; every way it ends is a Result.
Expected<Result> run(const Options &options);

} // namespace ChildProcess
