/*
 * Wraps POSIX calls for the rest of the program: writes and timed sleeps resume after signals, and
 * the path helpers encode a QString before handing it to the system.
 */
#include "Posix.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace Posix {

bool writeAll(int fd, QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        // A pipe may take only part of the bytes, so the loop goes on from where write() stopped.
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

void sleepMs(qint64 ms)
{
    if (ms <= 0)
        return;
    timespec left{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    // nanosleep() stores the time still left, so a signal does not restart the full wait.
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

void sleepForever()
{
    for (;;)
        ::pause();
}

QString errorText(int error)
{
    QString text = QString::fromLocal8Bit(std::strerror(error));
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

void diagnostic(const QString &text)
{
    writeAll(2, QByteArray("fake-ipatool: " + text.toUtf8() + "\n"));
}

QByteArray encodePath(const QString &path)
{
    return QFile::encodeName(path);
}

bool exists(const QString &path)
{
    struct stat st;
    // lstat() does not follow links, so a dangling link counts as existing; isDirectory() does
    // follow them.
    return ::lstat(encodePath(path).constData(), &st) == 0;
}

bool isDirectory(const QString &path)
{
    struct stat st;
    return ::stat(encodePath(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

int makePath(const QString &path, unsigned mode)
{
    const QByteArray full = encodePath(path);
    if (full.isEmpty())
        return ENOENT;
    // Walk the components so that each missing one is created with the requested mode.
    for (qsizetype i = 1; i <= full.size(); ++i) {
        // For /a/b this gets past the check at i = 2 and i = 4, making /a and then /a/b.
        if (i < full.size() && full.at(i) != '/')
            continue;
        const QByteArray part = full.left(i);
        if (::mkdir(part.constData(), mode) == 0)
            continue;
        const int error = errno;
        struct stat st;
        // A directory already there, perhaps made by a parallel run, is fine; anything else in its
        // place gives ENOTDIR.
        if (error == EEXIST && ::stat(part.constData(), &st) == 0 && S_ISDIR(st.st_mode))
            continue;
        return error == EEXIST ? ENOTDIR : error;
    }
    return 0;
}

} // namespace Posix
