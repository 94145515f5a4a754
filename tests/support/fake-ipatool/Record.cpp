/*
 * Describes the current process as one JSON line and adds it to a file. append() opens the file,
 * takes an exclusive lock, has countLines() supply the number of earlier runs and lineFor() build
 * the text, then writes it. The lock is held from the count until close(), so parallel runs count
 * and write in turn. A failure returns false with the reason in *error.
 */
#include "Record.h"

#include "JsonText.h"
#include "Posix.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStringDecoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Record {

namespace {

constexpr qint64 kMaxScannedBytes = qint64(1) << 30;

const char *const kRecordedVariables[] = {"HOME",
                                          "XDG_STATE_HOME",
                                          "XDG_DATA_HOME",
                                          "XDG_CACHE_HOME",
                                          "XDG_RUNTIME_DIR",
                                          "DBUS_SESSION_BUS_ADDRESS",
                                          "LANG"};

// The runs already recorded: the line count, read under the same lock that orders the appends.
qint64 countLines(int fd)
{
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return 0;
    // Newlines beyond the first 1 GiB are not counted.
    const qint64 size = std::min<qint64>(st.st_size, kMaxScannedBytes);
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    qint64 lines = 0;
    for (qint64 offset = 0; offset < size;) {
        const ssize_t got =
            ::pread(fd, buffer.data(), size_t(std::min<qint64>(buffer.size(), size - offset)), off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        lines += QByteArrayView(buffer.constData(), got).count('\n');
        offset += got;
    }
    return lines;
}

QByteArray argumentJson(const QByteArray &argument)
{
    // Arguments are raw bytes and need not be UTF-8. Stateless makes a sequence cut off at the end
    // an error too, instead of keeping it for a later call. A lone 0xFF byte is recorded as
    // {"base64":"/w=="}.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(argument);
    if (!decoder.hasError())
        return JsonText::string(text);
    return "{\"base64\":\"" + argument.toBase64() + "\"}";
}

QByteArray stdinKind()
{
    struct stat st;
    if (::fstat(0, &st) != 0)
        return "null";
    if (::isatty(0))
        return "tty";
    if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        return "pipe";
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode))
        return "file";
    // Character devices such as /dev/null end up here, as does a closed descriptor above; a
    // terminal is one as well, which is why isatty() is asked separately.
    return "null";
}

QByteArray environmentJson()
{
    QByteArray out = "{";
    bool first = true;
    for (const char *name : kRecordedVariables) {
        if (!first)
            out += ',';
        first = false;
        out += '"' + QByteArray(name) + "\":";
        // An unset variable becomes null, which keeps it apart from one that is set but empty.
        out += qEnvironmentVariableIsSet(name) ? JsonText::string(qgetenv(name)) : QByteArray("null");
    }
    return out + '}';
}

QByteArray lineFor(qint64 seq, QList<QByteArray> arguments, const QList<SecretSpan> &secrets,
                   bool hashSecrets)
{
    if (hashSecrets) {
        // The list was passed by value, so only this copy changes. Text before the offset stays
        // readable: with offset 11, --password=abc becomes --password=sha256: and the hash of abc.
        for (const SecretSpan &span : secrets) {
            if (span.index < 0 || span.index >= arguments.size())
                continue;
            QByteArray &argument = arguments[span.index];
            // An offset past the end is clamped to the length, so the hash is then that of no
            // bytes.
            const qsizetype offset = std::clamp<qsizetype>(span.offset, 0, argument.size());
            argument = argument.left(offset) + "sha256:" +
                       QCryptographicHash::hash(argument.mid(offset), QCryptographicHash::Sha256).toHex();
        }
    }
    QByteArray out = "{\"seq\":" + QByteArray::number(seq) + ",\"argv\":[";
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            out += ',';
        out += argumentJson(arguments.at(i));
    }
    out += "],\"cwd\":" + JsonText::string(QDir::currentPath());
    out += ",\"stdin\":\"" + stdinKind() + '"';
    out += ",\"env\":" + environmentJson();
    out += ",\"pid\":" + QByteArray::number(qint64(::getpid())) + "}\n";
    return out;
}

} // namespace

bool append(const QString &path, const QList<QByteArray> &arguments, const QList<SecretSpan> &secrets,
            bool hashSecrets, QString *error)
{
    // Read access is needed because countLines() uses the same descriptor; O_APPEND puts the write
    // at the end wherever that is by then.
    const int fd = ::open(Posix::encodePath(path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = QStringLiteral("cannot open the record file %1: %2").arg(path, Posix::errorText(errno));
        return false;
    }
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    // The count must follow the lock, or two runs could read the same total. An empty file gives
    // sequence number 1.
    const QByteArray line = lineFor(countLines(fd) + 1, arguments, secrets, hashSecrets);
    // One append call per run, so that lines of parallel runs never mix.
    ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    while (written < 0 && errno == EINTR)
        written = ::write(fd, line.constData(), size_t(line.size()));
    // Saved now because close() may change errno before the message is built.
    const int writeError = errno;
    ::close(fd);
    if (written != line.size()) {
        *error = QStringLiteral("cannot write the record file %1: %2")
                     .arg(path, written < 0 ? Posix::errorText(writeError) : QStringLiteral("short write"));
        return false;
    }
    return true;
}

} // namespace Record
