/*
 * Keeps one pretend account in a folder on disk. prepare() chooses and creates that folder and has
 * to run first, since write() does not create directories. write() stores the account with a
 * salted hash of the passphrase; read() hashes the given passphrase with the stored salt and fills
 * in the account only when the two hashes match. No state is held in memory between calls.
 */
#include "Session.h"

#include "Posix.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace Session {

namespace {

constexpr qint64 kMaxAccountBytes = 64 * 1024;

QByteArray fingerprint(const QByteArray &salt, const QByteArray &passphrase)
{
    return QCryptographicHash::hash(salt + passphrase, QCryptographicHash::Sha256).toHex();
}

QString xdgFolder(const char *variable)
{
    // A relative path is treated as unset, as the XDG base directory rules ask.
    const QString value = qEnvironmentVariable(variable);
    return !value.isEmpty() && QDir::isAbsolutePath(value) ? value + QStringLiteral("/ipatool") : QString();
}

QByteArray readSmallFile(const QString &path, int *error)
{
    const int fd = ::open(Posix::encodePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return {};
    }
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Stops before the text would exceed 64 KiB. A file cut short this way normally fails to
        // parse, and read() then reports WrongPassphrase.
        if (got <= 0 || bytes.size() + got > kMaxAccountBytes)
            break;
        bytes.append(buffer, got);
    }
    ::close(fd);
    *error = 0;
    return bytes;
}

} // namespace

QString prepare(const Version &emulate, QString *problem)
{
    const QString home = qEnvironmentVariable("HOME");
    const QString legacy = home.isEmpty() ? QString() : home + QStringLiteral("/.ipatool");
    QString folder = legacy;
    // XDG_STATE_HOME wins over XDG_DATA_HOME, and ~/.ipatool is the fallback. With only
    // XDG_DATA_HOME=/d set, 2.5.0 uses /d/ipatool, while 2.4.9 still uses ~/.ipatool.
    if (emulate >= Version{2, 5, 0}) {
        const QString state = xdgFolder("XDG_STATE_HOME");
        const QString data = xdgFolder("XDG_DATA_HOME");
        if (!state.isEmpty())
            folder = state;
        else if (!data.isEmpty())
            folder = data;
    }
    // Reached only without HOME and, from 2.5.0, without a usable XDG folder.
    if (folder.isEmpty()) {
        *problem = QStringLiteral("$HOME is not defined");
        return {};
    }
    // The one-time move of an old session; when it cannot be moved, it stays in use where it is.
    if (folder != legacy && !legacy.isEmpty() && Posix::isDirectory(legacy) && !Posix::exists(folder)) {
        // rename() needs the parent of the new folder to exist. The result can be ignored: if the
        // parent is missing, the rename fails and the old folder is kept.
        Posix::makePath(QFileInfo(folder).path(), 0700);
        if (::rename(Posix::encodePath(legacy).constData(), Posix::encodePath(folder).constData()) != 0)
            folder = legacy;
    }
    // Also runs for a folder that was just moved or already existed, which makePath() accepts as
    // success.
    if (const int error = Posix::makePath(folder, 0700); error != 0) {
        *problem = QStringLiteral("mkdir %1: %2").arg(folder, Posix::errorText(error));
        return {};
    }
    const QByteArray cookies = Posix::encodePath(folder + QStringLiteral("/cookies"));
    // O_EXCL creates the file only when it is absent, so existing cookies are never overwritten; a
    // failure here does not stop the run.
    if (const int fd = ::open(cookies.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); fd >= 0) {
        Posix::writeAll(fd, "[]");
        ::close(fd);
    }
    return folder;
}

QString accountPath(const QString &folder)
{
    return folder + QStringLiteral("/account");
}

Status read(const QString &folder, const QByteArray &passphrase, Account *account)
{
    int error = 0;
    const QByteArray bytes = readSmallFile(accountPath(folder), &error);
    // Tested before the passphrase, so a missing account is reported as Missing even when no
    // passphrase was given. Other open errors fall through to WrongPassphrase.
    if (error == ENOENT)
        return Status::Missing;
    if (passphrase.isEmpty())
        return Status::NeedsPassphrase;
    // Text that does not parse gives an empty object, so the expected hash is empty and gets
    // rejected below.
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    const QJsonObject lock = object.value(QStringLiteral("passphrase")).toObject();
    const QByteArray salt = QByteArray::fromHex(lock.value(QStringLiteral("salt")).toString().toLatin1());
    const QByteArray expected = lock.value(QStringLiteral("sha256")).toString().toLatin1();
    // An unreadable or foreign file looks like one locked with another passphrase.
    if (error != 0 || expected.isEmpty() || fingerprint(salt, passphrase) != expected)
        return Status::WrongPassphrase;
    account->email = object.value(QStringLiteral("email")).toString();
    account->name = object.value(QStringLiteral("name")).toString();
    account->storefront = object.value(QStringLiteral("storefront")).toString();
    return Status::Ok;
}

int write(const QString &folder, const Account &account, const QByteArray &passphrase)
{
    QByteArray salt(16, Qt::Uninitialized);
    // The range is counted in 32-bit values, so the 16 bytes are filled as four of them.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), salt.size() / 4);
    const QJsonObject lock{{QStringLiteral("salt"), QString::fromLatin1(salt.toHex())},
                           {QStringLiteral("sha256"), QString::fromLatin1(fingerprint(salt, passphrase))}};
    const QJsonObject object{{QStringLiteral("email"), account.email},
                             {QStringLiteral("name"), account.name},
                             {QStringLiteral("storefront"), account.storefront},
                             {QStringLiteral("passphrase"), lock}};
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';

    // The process id keeps parallel runs off each other's temporary file. It sits in the same
    // folder so that rename() can replace the account in one step, and a reader sees either the
    // old or the new file whole.
    const QString temporary = accountPath(folder) + QStringLiteral(".%1.tmp").arg(::getpid());
    const QByteArray temporaryName = Posix::encodePath(temporary);
    const int fd = ::open(temporaryName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const bool written = Posix::writeAll(fd, bytes);
    // Saved before close() and unlink(), which may change errno; it is used only when the write
    // failed.
    const int writeError = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temporaryName.constData());
        return writeError;
    }
    if (::rename(temporaryName.constData(), Posix::encodePath(accountPath(folder)).constData()) != 0) {
        const int renameError = errno;
        ::unlink(temporaryName.constData());
        return renameError;
    }
    return 0;
}

int remove(const QString &folder)
{
    // Removing an account that does not exist returns ENOENT, which the caller has to judge.
    return ::unlink(Posix::encodePath(accountPath(folder)).constData()) == 0 ? 0 : errno;
}

} // namespace Session
