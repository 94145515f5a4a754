#include "ChildProcess.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace ChildProcess {

namespace {

// How often a running child's job is asked whether it should stop.
constexpr qint64 stopPollMs = 100;
// How often an exited child is looked for when the kernel cannot tell us (no pidfd).
constexpr qint64 exitPollMs = 20;
// How long a killed child may take to disappear before it is left to a thread of its own.
constexpr qint64 abandonAfterKillMs = 2000;

struct Descriptor {
    int fd;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    bool isOpen() const { return fd >= 0; }
};

struct Pipe {
    int fds[2] = {-1, -1};
    ~Pipe() { closeBoth(); }
    bool open() { return ::pipe2(fds, O_CLOEXEC) == 0; }
    void closeWrite()
    {
        if (fds[1] >= 0)
            ::close(fds[1]);
        fds[1] = -1;
    }
    void closeBoth()
    {
        closeWrite();
        if (fds[0] >= 0)
            ::close(fds[0]);
        fds[0] = -1;
    }
};

QList<QByteArray> buildEnvironment(const Options &options)
{
    QList<QByteArray> env;
    for (char **e = environ; e && *e; ++e)
        env.append(QByteArray(*e));
    for (const auto &[name, value] : options.environment) {
        const QByteArray prefix = QFile::encodeName(name) + '=';
        env.removeIf([&](const QByteArray &entry) { return entry.startsWith(prefix); });
        if (value)
            env.append(prefix + QFile::encodeName(*value));
    }
    return env;
}

std::vector<char *> pointers(QList<QByteArray> &items)
{
    std::vector<char *> out;
    out.reserve(static_cast<size_t>(items.size()) + 1);
    for (QByteArray &item : items)
        out.push_back(item.data());
    out.push_back(nullptr);
    return out;
}

// A descriptor that becomes readable when `pid` exits, or -1 where the kernel has none. Called through
// syscall(): the C library's own declaration cannot be used from C++ in some versions.
int openExitNotice(pid_t pid)
{
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    Q_UNUSED(pid);
    return -1;
#endif
}

// Reads what is available without blocking; false at end of file (or on a hard error).
bool drain(int fd, QByteArray &into, qsizetype keepAtMost)
{
    // A bounded number of reads per call, so that a child that writes without pause cannot keep the loop
    // from looking at its deadline.
    char buffer[65536];
    for (int round = 0; round < 16; ++round) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, n);
            if (keepAtMost > 0 && into.size() > keepAtMost)
                into.remove(0, into.size() - keepAtMost / 2); // keep the newest part: the end says most
            continue;
        }
        if (n == 0)
            return false;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    return true;
}

} // namespace

Expected<Result> run(const Options &options)
{
    Pipe out;
    Pipe err;
    if (!out.open() || (!options.mergeOutput && !err.open()))
        return AppError::system(errno, QStringLiteral("Cannot create a pipe"));

    const QByteArray program = QFile::encodeName(options.program);
    QList<QByteArray> argStorage{program};
    for (const QString &argument : options.arguments)
        argStorage.append(QFile::encodeName(argument));
    QList<QByteArray> envStorage = buildEnvironment(options);
    std::vector<char *> argv = pointers(argStorage);
    std::vector<char *> envp = pointers(envStorage);
    const QByteArray workingDirectory = QFile::encodeName(options.workingDirectory);
    // Where the program is found is settled before forking: the child may only make system calls.
    QByteArray resolved = program;
    if (!program.contains('/')) {
        resolved.clear();
        const QByteArray path = qgetenv("PATH");
        for (const QByteArray &folder : path.split(':')) {
            const QByteArray candidate = (folder.isEmpty() ? QByteArray(".") : folder) + '/' + program;
            if (::access(candidate.constData(), X_OK) == 0) {
                resolved = candidate;
                break;
            }
        }
        if (resolved.isEmpty())
            return AppError::system(ENOENT, QStringLiteral("Cannot start %1").arg(options.program));
    }
    // Descriptors handed down as 3, 4, …: first moved above the range they land in, so that placing one
    // never overwrites another still to be placed.
    std::vector<int> moved = options.inheritedDescriptors;
    const int inheritedCount = int(moved.size());
    const int firstInherited = 3;
    const pid_t parent = ::getpid();
    std::optional<rlimit> addressSpace;
    if (options.addressSpaceLimitBytes)
        addressSpace = rlimit{rlim_t(std::max<qint64>(0, *options.addressSpaceLimitBytes)),
                              rlim_t(std::max<qint64>(0, *options.addressSpaceLimitBytes))};
    std::optional<rlimit> processorTime;
    if (options.processorSecondsLimit)
        processorTime = rlimit{rlim_t(std::max(1, *options.processorSecondsLimit)),
                               rlim_t(std::max(1, *options.processorSecondsLimit) + 1)};
    // Reports a failed exec to the parent through a pipe closed on a successful one.
    Pipe startReport;
    if (!startReport.open())
        return AppError::system(errno, QStringLiteral("Cannot create a pipe"));

    const pid_t pid = ::fork();
    if (pid < 0)
        return AppError::system(errno, QStringLiteral("Cannot start %1").arg(options.program));
    if (pid == 0) {
        // The child: only async-signal-safe calls from here on.
        int report = startReport.fds[1];
        const auto fail = [&](int error) {
            ssize_t ignored = ::write(report, &error, sizeof error);
            (void)ignored;
            ::_exit(127);
        };
        // Dies with the application, even when the application is killed or crashes: nothing is left
        // running without the deadline that only the parent enforces.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127);
        // A session of its own: no controlling terminal, so a tool that would ask on /dev/tty (unzip
        // wants a password for an encrypted entry) fails instead of waiting for an answer that never
        // comes; and its own process group, so a deadline reaches its children too.
        ::setsid();
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD})
            ::signal(signal, SIG_DFL);
        const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (null < 0 || ::dup2(null, 0) < 0 || ::dup2(out.fds[1], 1) < 0 ||
            ::dup2(options.mergeOutput ? out.fds[1] : err.fds[1], 2) < 0)
            fail(errno);
        const int lifted = firstInherited + inheritedCount + 64;
        // The report's descriptor is moved out of the way of the ones placed below.
        report = ::fcntl(report, F_DUPFD_CLOEXEC, lifted);
        if (report < 0)
            ::_exit(127);
        for (int i = 0; i < inheritedCount; ++i) {
            const int fd = ::fcntl(moved[size_t(i)], F_DUPFD_CLOEXEC, lifted);
            if (fd < 0)
                fail(errno);
            moved[size_t(i)] = fd;
        }
        for (int i = 0; i < inheritedCount; ++i) {
            if (::dup2(moved[size_t(i)], firstInherited + i) < 0)
                fail(errno);
        }
        // Nothing else of the parent's reaches the program: descriptors opened elsewhere without
        // close-on-exec (by a library, another thread) would leak into it.
        const auto closeFrom = [](unsigned from, unsigned to) {
            if (from <= to && ::syscall(SYS_close_range, from, to, 0) != 0) {
                for (unsigned fd = from; fd <= to && fd < 65536; ++fd)
                    ::close(int(fd));
            }
        };
        closeFrom(unsigned(firstInherited + inheritedCount), unsigned(report - 1));
        closeFrom(unsigned(report + 1), ~0u);
        if (!workingDirectory.isEmpty() && ::chdir(workingDirectory.constData()) != 0)
            fail(errno);
        // Set last: lowering them earlier could fail the steps above instead of the program.
        if (addressSpace && ::setrlimit(RLIMIT_AS, &*addressSpace) != 0)
            fail(errno);
        if (processorTime && ::setrlimit(RLIMIT_CPU, &*processorTime) != 0)
            fail(errno);
        ::execve(resolved.constData(), argv.data(), envp.data());
        fail(errno);
    }
    startReport.closeWrite();
    int startError = 0;
    ssize_t reported;
    do {
        reported = ::read(startReport.fds[0], &startError, sizeof startError);
    } while (reported < 0 && errno == EINTR);
    if (reported == ssize_t(sizeof startError)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return AppError::system(startError, QStringLiteral("Cannot start %1").arg(options.program));
    }

    out.closeWrite();
    err.closeWrite();
    ::fcntl(out.fds[0], F_SETFL, O_NONBLOCK);
    if (err.fds[0] >= 0)
        ::fcntl(err.fds[0], F_SETFL, O_NONBLOCK);

    Result result;
    QElapsedTimer clock;
    clock.start();
    // The nearer of the run's own deadline and its job's, in milliseconds from now (-1: none).
    qint64 deadline = options.deadlineMs ? *options.deadlineMs : -1;
    if (const std::optional<qint64> left = options.stop.remainingMs())
        deadline = deadline < 0 ? *left : std::min(deadline, *left);
    // Lets the final wait sleep until the child exits instead of polling (absent on old kernels).
    const Descriptor exitNotice(openExitNotice(pid));

    bool outOpen = true;
    bool errOpen = err.fds[0] >= 0;
    bool terminated = false;
    bool killed = false;
    bool reaped = false;
    qint64 killAt = -1;
    qint64 abandonAt = -1;
    const auto reap = [&] {
        int status = 0;
        pid_t waited;
        do {
            waited = ::waitpid(pid, &status, WNOHANG);
        } while (waited < 0 && errno == EINTR);
        if (waited == pid) {
            result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return waited != 0; // reaped, or not ours to wait for any more
    };

    for (;;) {
        const qint64 now = clock.elapsed();
        if (!terminated) {
            const bool stopNow =
                (options.stopRequested && options.stopRequested()) || options.stop.isStopRequested();
            if (stopNow || (deadline >= 0 && now >= deadline)) {
                ::kill(-pid, SIGTERM);
                terminated = true;
                result.stopped = stopNow;
                result.timedOut = !stopNow;
                killAt = now + options.terminateGraceMs;
            }
        }
        if (terminated && !killed && now >= killAt) {
            ::kill(-pid, SIGKILL);
            killed = true;
            abandonAt = now + abandonAfterKillMs;
        }
        // Once the output has ended the child is waited for; once it is killed, too, since a detached
        // grandchild may hold the pipes open for ever.
        const bool waitingForExit = (!outOpen && !errOpen) || killed;
        if (waitingForExit && reap()) {
            reaped = true;
            break;
        }
        if (killed && now >= abandonAt)
            break;

        qint64 next = now + stopPollMs;
        if (!terminated && deadline >= 0)
            next = std::min(next, deadline);
        if (terminated && !killed)
            next = std::min(next, killAt);
        if (killed)
            next = std::min(next, abandonAt);
        if (waitingForExit && !exitNotice.isOpen())
            next = std::min(next, now + exitPollMs);
        const int waitMs = static_cast<int>(std::clamp<qint64>(next - now, 0, 1000));

        pollfd fds[3];
        nfds_t count = 0;
        if (outOpen)
            fds[count++] = {out.fds[0], POLLIN, 0};
        if (errOpen)
            fds[count++] = {err.fds[0], POLLIN, 0};
        if (waitingForExit && exitNotice.isOpen())
            fds[count++] = {exitNotice.fd, POLLIN, 0};
        if (::poll(fds, count, waitMs) < 0 && errno != EINTR)
            ::usleep(static_cast<useconds_t>(waitMs) * 1000); // keep the pace of the deadline checks
        if (outOpen)
            outOpen = drain(out.fds[0], result.standardOutput, options.maxOutputBytes);
        if (errOpen)
            errOpen = drain(err.fds[0], result.standardError, options.maxOutputBytes);
    }

    if (!reaped) {
        // Killed and still not gone (stuck in the kernel): the run keeps its deadline, and a thread of
        // its own collects the child whenever it goes, so that it does not linger as a zombie.
        result.signal = SIGKILL;
        result.exitCode = -1;
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return result;
}

} // namespace ChildProcess
