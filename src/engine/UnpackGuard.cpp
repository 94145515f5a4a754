/*
 * Keeps an IPA's unpacking within entry, disk and file size limits. check compares what the
 * archive declares with those limits and returns an Allowance with a size limit per file. command
 * passes that limit to prlimit, which starts unzip under it, and limitError uses the same
 * Allowance with the exit status and the folder's contents to tell whether an entry reached it.
 * The Allowance must therefore stay the same from check to limitError.
 */
#include "UnpackGuard.h"

#include "ZentropeEngine.h"

#include "formats/ZipArchive.h"
#include "platform/ByteCount.h"
#include "platform/FileTree.h"
#include "platform/SafeFile.h"

#include <QFile>
#include <QLocale>

#include <csignal>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace UnpackGuard {

namespace {

constexpr auto prlimitPath = "/usr/bin/prlimit";
constexpr std::int64_t sizeSlack = 64 * 1024; // above the largest entry; a stricter limit gains nothing

QString count(std::int64_t n)
{
    return QLocale(QLocale::English).toString(qlonglong(n));
}

} // namespace

namespace {

std::optional<std::int64_t> available(const struct statvfs &fs)
{
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. The product is
    // capped so that the cast cannot turn negative.
    const auto bytes = static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize;
    return static_cast<std::int64_t>(std::min<unsigned long long>(bytes, INT64_MAX));
}

} // namespace

std::optional<std::int64_t> freeSpace(const QString &folder)
{
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return std::nullopt;
    return available(fs);
}

std::optional<std::int64_t> freeSpace(int folderFd)
{
    struct statvfs fs {};
    if (::fstatvfs(folderFd, &fs) != 0)
        return std::nullopt;
    return available(fs);
}

Expected<Allowance> check(const SafeFile::Handle &file, const QString &folder, const Limits &limits)
{
    // A figure given in the limits replaces the measurement. If neither is available, `room` is
    // unlimited and the total size test is skipped.
    const std::optional<std::int64_t> measured = limits.freeBytes ? limits.freeBytes : freeSpace(folder);
    const std::int64_t room =
        measured ? std::max<std::int64_t>(*measured - limits.reserveBytes, 0) : INT64_MAX;

    // Counting is all this does with the entries, so it takes many more than the cap to refuse them.
    const Expected<ZipArchive> archive =
        ZipArchive::open(file, {qsizetype(std::min<std::int64_t>(limits.entryCap * 100, 1 << 30)), 0});
    if (!archive) {
        // An archive that cannot be listed is not refused here. With no declared sizes to go by,
        // each file may grow to the free room, or to 64 KiB if that is larger.
        Allowance allowance;
        allowance.fileSizeLimit = std::max<std::int64_t>(room, sizeSlack);
        return allowance;
    }
    const auto entries = std::int64_t(archive->entries().size());
    // The cap itself is already too many: with a cap of 1000, 999 entries pass, which is why the
    // message names entryCap - 1.
    if (entries >= limits.entryCap)
        return AppError::zentrope(
            tooManyEntriesCode,
            QStringLiteral("The IPA holds %1 entries, more than the %2 that are unpacked.")
                .arg(count(entries), count(limits.entryCap - 1)));
    const std::int64_t total = archive->declaredTotal();
    if (measured && total > room)
        return AppError::zentrope(
            tooLargeCode,
            QStringLiteral(
                "The IPA would unpack to %1, more than the %2 free in the work folder (%3 are kept "
                "in reserve).")
                .arg(ByteCount::format(total), ByteCount::format(*measured),
                     ByteCount::format(limits.reserveBytes)));
    Allowance allowance;
    allowance.declaredLargest = 0;
    for (const ZipArchive::Entry &entry : archive->entries())
        allowance.declaredLargest = std::max(allowance.declaredLargest, entry.size);
    // The limit applies to each file, not to the sum. A largest entry of 1,000,000 bytes gives
    // 1,065,536, so entries that keep to their declared size stay below it.
    allowance.fileSizeLimit = allowance.declaredLargest + sizeSlack;
    return allowance;
}

// Returns the program and its arguments. If prlimit or unzip is not executable at its path, unzip
// is returned alone and runs without the size limit.
std::pair<QString, QStringList> command(const QString &unzip, const QStringList &arguments,
                                        const Allowance &allowance)
{
    // The limit has to be in place before unzip writes its first byte, so it is set by prlimit, which
    // then becomes unzip; no core file is written when the limit ends it.
    if (::access(prlimitPath, X_OK) != 0 || ::access(QFile::encodeName(unzip).constData(), X_OK) != 0)
        return {unzip, arguments};
    return {QString::fromLatin1(prlimitPath),
            QStringList{QStringLiteral("--fsize=%1").arg(allowance.fileSizeLimit), QStringLiteral("--core=0"),
                        unzip} +
                arguments};
}

std::optional<AppError> limitError(int status, const QString &folder, const Allowance &allowance)
{
    // 128 plus the signal number is the usual exit status for a process ended by that signal. With
    // any other status, the folder is searched for a file that has reached the limit.
    bool reached = status == 128 + SIGXFSZ;
    const SafeFile::Handle root = SafeFile::openFolder(folder);
    FileTree::WalkOptions options;
    // Hidden files count too, since an oversized entry may have a name starting with a dot.
    options.skipHidden = false;
    options.withSizes = true;
    if (!reached && root.isOpen())
        FileTree::walk(root.fd(), options, [&](const FileTree::Entry &entry) {
            reached =
                reached || (entry.kind == FileTree::Kind::File && entry.size >= allowance.fileSizeLimit);
        });
    if (!reached)
        return std::nullopt;
    const QString message =
        allowance.declaredLargest >= 0
            ? QStringLiteral("An entry of the IPA holds more than it declares (the largest declares %1); "
                             "unpacking was stopped.")
                  .arg(ByteCount::format(allowance.declaredLargest))
            : QStringLiteral("An entry of the IPA would unpack to more than the %1 free in the work folder; "
                             "unpacking was stopped.")
                  .arg(ByteCount::format(allowance.fileSizeLimit));
    // Reports the same code however the limit was detected, so callers see one error for both
    // cases.
    return AppError::zentrope(128 + SIGXFSZ, message);
}

} // namespace UnpackGuard
