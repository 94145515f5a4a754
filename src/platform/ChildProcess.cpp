#include "ChildProcess.h"

#include <QElapsedTimer>
#include <QFile>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace ChildProcess {

namespace {

// How often a run with `stopRequested` asks it.
constexpr qint64 stopPollMs = 100;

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
    posix_spawnattr_setpgroup(&attributes, 0); // its own group, so a deadline reaches its children too
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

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
    bool outOpen = true;
    bool errOpen = err.fds[0] >= 0;
    bool terminated = false;
    qint64 killAt = -1;
    while (outOpen || errOpen) {
        int waitMs = -1;
        const bool stopNow = !terminated && options.stopRequested && options.stopRequested();
        if (options.deadlineMs || options.stopRequested) {
            const qint64 now = clock.elapsed();
            const bool pastDeadline = options.deadlineMs && now >= *options.deadlineMs;
            if (!terminated && (pastDeadline || stopNow)) {
                ::kill(-pid, SIGTERM);
                terminated = true;
                result.timedOut = !stopNow;
                result.stopped = stopNow;
                killAt = now + options.terminateGraceMs;
            }
            if (terminated && killAt >= 0 && now >= killAt) {
                ::kill(-pid, SIGKILL);
                killAt = -1;
            }
            qint64 next = options.deadlineMs ? *options.deadlineMs : now + stopPollMs;
            if (options.stopRequested)
                next = std::min(next, now + stopPollMs);
            if (terminated)
                next = killAt >= 0 ? killAt : now + 100;
            waitMs = static_cast<int>(std::max<qint64>(0, std::min<qint64>(next - now, 1000)));
        }
        pollfd fds[2];
        nfds_t count = 0;
        if (outOpen)
            fds[count++] = {out.fds[0], POLLIN, 0};
        if (errOpen)
            fds[count++] = {err.fds[0], POLLIN, 0};
        const int ready = ::poll(fds, count, waitMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (outOpen)
            outOpen = drain(out.fds[0], result.standardOutput, options.maxOutputBytes);
        if (errOpen)
            errOpen = drain(err.fds[0], result.standardError, options.maxOutputBytes);
        if (terminated && killAt < 0 && (outOpen || errOpen)) {
            // Killed, yet something still holds the pipe open (a detached grandchild): stop listening.
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -pid;
                result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
                result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
        }
    }

    if (pid > 0) {
        int status = 0;
        pid_t waited;
        do {
            waited = ::waitpid(pid, &status, 0);
        } while (waited < 0 && errno == EINTR);
        if (waited == pid) {
            result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    return result;
}

} // namespace ChildProcess
