#include "ChildProcess.h"

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, options.mergeOutput ? out.fds[1] : err.fds[1], 2);
    const QByteArray workingDirectory = QFile::encodeName(options.workingDirectory);
    if (!workingDirectory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.constData());

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // A session of its own: no controlling terminal, so a tool that would ask on /dev/tty (unzip wants a
    // password for an encrypted entry) fails instead of waiting for an answer that never comes; and its
    // own process group, so a deadline reaches its children too.
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

    const QByteArray program = QFile::encodeName(options.program);
    QList<QByteArray> argStorage{program};
    for (const QString &argument : options.arguments)
        argStorage.append(QFile::encodeName(argument));
    QList<QByteArray> envStorage = buildEnvironment(options);
    std::vector<char *> argv = pointers(argStorage);
    std::vector<char *> envp = pointers(envStorage);

    pid_t pid = -1;
    const int spawnError =
        program.contains('/')
            ? posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), envp.data())
            : posix_spawnp(&pid, program.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawnError != 0)
        return AppError::system(spawnError, QStringLiteral("Cannot start %1").arg(options.program));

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
