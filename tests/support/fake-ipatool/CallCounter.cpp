/*
 * Hands out increasing call numbers, one counter file per key, with a lock file in the same folder
 * shared by all keys. The lock is held from before the old number is read until the new one is
 * written, so two processes cannot take the same number.
 */
#include "CallCounter.h"

#include "Posix.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace CallCounter {

int next(const QString &folder, QByteArrayView key, QString *error)
{
    if (folder.isEmpty())
        return 1;
    if (const int failure = Posix::makePath(folder, 0700); failure != 0) {
        *error =
            QStringLiteral("cannot create the state folder %1: %2").arg(folder, Posix::errorText(failure));
        return 0;
    }
    const QByteArray lockPath = Posix::encodePath(folder + QStringLiteral("/lock"));
    const int lock = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) {
        *error = QStringLiteral("cannot open the lock in %1: %2").arg(folder, Posix::errorText(errno));
        return 0;
    }
    // A signal can interrupt the wait for the lock; only then is it tried again.
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    const QByteArray counterPath =
        Posix::encodePath(folder + QStringLiteral("/calls-") + QString::fromLatin1(key.toByteArray()));
    long long previous = 0;
    if (const int in = ::open(counterPath.constData(), O_RDONLY | O_CLOEXEC); in >= 0) {
        char buffer[32];
        const ssize_t got = ::read(in, buffer, sizeof buffer - 1);
        ::close(in);
        if (got > 0)
            previous = QByteArray(buffer, got).trimmed().toLongLong();
    }
    // A missing, empty or unreadable number counts as 0, making this call 1. The upper bound
    // leaves room for the + 1 within int.
    const int call = int(std::clamp<long long>(previous, 0, INT_MAX - 1) + 1);
    const QByteArray text = QByteArray::number(call) + '\n';
    const int out = ::open(counterPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool saved = out >= 0 && Posix::writeAll(out, text);
    // Kept at once, because the close() calls below may change errno.
    const int saveError = errno;
    if (out >= 0)
        ::close(out);
    ::close(lock);
    if (!saved) {
        *error = QStringLiteral("cannot write the call counter in %1: %2")
                     .arg(folder, Posix::errorText(saveError));
        return 0;
    }
    return call;
}

} // namespace CallCounter
