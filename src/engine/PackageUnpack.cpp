#include "PackageUnpack.h"

#include "ZentropeEngine.h"
#include "ZipBundle.h"

#include "formats/ZipArchive.h"
#include "platform/ByteCount.h"
#include "platform/ChildProcess.h"
#include "platform/FileTree.h"
#include "platform/SafeFile.h"
#include "platform/UuidText.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <linux/fs.h>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace PackageUnpack {

namespace {

// How often the free space is measured again while writing: other writers share the file system.
constexpr std::int64_t recheckEveryBytes = 64 << 20;
// How often what unzip has written is summed up.
constexpr qint64 spaceCheckMs = 200;

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int descriptor) : fd(descriptor) {}
    Fd(Fd &&other) noexcept : fd(std::exchange(other.fd, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        std::swap(fd, other.fd);
        return *this;
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool isOpen() const { return fd >= 0; }
};

AppError reserveReached(const UnpackGuard::Limits &limits)
{
    return AppError::zentrope(UnpackGuard::tooLargeCode,
                              QStringLiteral("Unpacking was stopped: the work folder would keep less than "
                                             "the %1 held in reserve.")
                                  .arg(ByteCount::format(limits.reserveBytes)));
}

// Watches what an unpack writes: the total may not pass the room the guard measured, and the file
// system's free space may not fall below the reserve (measured again every so often).
class SpaceWatch {
public:
    SpaceWatch(int folderFd, const UnpackGuard::Limits &limits) : m_folderFd(folderFd), m_limits(limits)
    {
        const std::optional<std::int64_t> free =
            limits.freeBytes ? limits.freeBytes : UnpackGuard::freeSpace(folderFd);
        m_room = free ? std::max<std::int64_t>(*free - limits.reserveBytes, 0) : INT64_MAX;
    }
    // False once `bytes` more would pass the room.
    bool take(std::int64_t bytes)
    {
        if (bytes > m_room - m_written)
            return false;
        m_written += bytes;
        if (m_written - m_lastCheck >= recheckEveryBytes) {
            m_lastCheck = m_written;
            return stillRoom();
        }
        return true;
    }
    bool stillRoom() const
    {
        if (m_limits.freeBytes)
            return true; // a test's figure: nothing to measure
        const std::optional<std::int64_t> free = UnpackGuard::freeSpace(m_folderFd);
        return !free || *free >= m_limits.reserveBytes;
    }

private:
    int m_folderFd;
    UnpackGuard::Limits m_limits;
    std::int64_t m_room = 0;
    std::int64_t m_written = 0;
    std::int64_t m_lastCheck = 0;
};

bool stopRequested(const Options &options)
{
    return options.stop.shouldStop() || (options.stopRequested && options.stopRequested());
}

// Why an in-process unpack ended early: a failure to report, or damage that unzip should judge (its
// codes and texts are what users of damaged packages get).
struct Ended {
    std::optional<AppError> error;
    bool damaged = false;
};

// Writes every node of the package below `folderFd`: folders first made and then opened without
// following anything, files created exclusively (so nothing existing is ever written through), links as
// stored.
std::optional<Ended> writeTree(const ZipBundle &package, int folderFd, SpaceWatch &space,
                               const Options &options)
{
    const std::vector<ZipBundle::Node> &nodes = package.nodes();
    ZipArchive &archive = package.archive();
    struct Level {
        Fd folder;
        const std::vector<int> *children;
        size_t next = 0;
    };
    std::vector<Level> stack;
    stack.push_back({Fd(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0)), &nodes[0].children, 0});
    if (!stack.back().folder.isOpen())
        return Ended{AppError::system(errno, QStringLiteral("Cannot open the unpack folder")), false};
    while (!stack.empty()) {
        Level &level = stack.back();
        if (level.next == level.children->size()) {
            stack.pop_back();
            continue;
        }
        const ZipBundle::Node &node = nodes[size_t((*level.children)[level.next++])];
        if (stopRequested(options))
            return Ended{AppError::stopped(), false};
        const QByteArray name = QFile::encodeName(node.name);
        const int dir = level.folder.fd;
        switch (node.kind) {
        case ZipBundle::Kind::folder: {
            if (::mkdirat(dir, name.constData(), 0755) != 0)
                return Ended{
                    AppError::system(errno, QStringLiteral("Cannot create the folder %1").arg(node.name)),
                    false};
            Fd child(::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.isOpen())
                return Ended{
                    AppError::system(errno, QStringLiteral("Cannot open the folder %1").arg(node.name)),
                    false};
            stack.push_back({std::move(child), &node.children, 0});
            break;
        }
        case ZipBundle::Kind::link: {
            const Expected<QByteArray> target = archive.linkTarget(node.entry);
            if (!target)
                return Ended{std::nullopt, true};
            if (!space.take(target->size()))
                return Ended{reserveReached(options.limits), false};
            if (::symlinkat(target->constData(), dir, name.constData()) != 0)
                return Ended{
                    AppError::system(errno, QStringLiteral("Cannot create the link %1").arg(node.name)),
                    false};
            break;
        }
        case ZipBundle::Kind::file: {
            Fd file(
                ::openat(dir, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
            if (!file.isOpen())
                return Ended{
                    AppError::system(errno, QStringLiteral("Cannot create the file %1").arg(node.name)),
                    false};
            std::optional<AppError> failure;
            const Expected<std::int64_t> copied = archive.copyEntry(node.entry, [&](QByteArrayView piece) {
                if (stopRequested(options)) {
                    failure = AppError::stopped();
                    return false;
                }
                if (!space.take(piece.size())) {
                    failure = reserveReached(options.limits);
                    return false;
                }
                if (!SafeFile::writeAll(file.fd, piece)) {
                    failure = AppError::system(errno ? errno : EIO,
                                               QStringLiteral("Cannot write the file %1").arg(node.name));
                    return false;
                }
                return true;
            });
            if (failure)
                return Ended{failure, false};
            if (!copied)
                return Ended{std::nullopt, true};
            break;
        }
        }
    }
    return std::nullopt;
}

// The package may hold an entry of the marker's name: it is removed, and the marker made afresh
// without following anything.
void writeMarker(int folderFd, const QString &folder)
{
    if (::unlinkat(folderFd, markerName, 0) != 0 && errno == EISDIR &&
        ::unlinkat(folderFd, markerName, AT_REMOVEDIR) != 0)
        FileTree::removeRecursively(folder + QLatin1Char('/') + QLatin1String(markerName));
    const int fd = ::openat(folderFd, markerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

// unzip restores the modes the archive stores: files may come out executable or unreadable, folders
// untraversable. They are set as the in-process unpack writes them. Links are left alone (their mode
// means nothing) and never followed: the walk enters real folders only.
void normaliseModes(int folderFd)
{
    ::fchmod(folderFd, 0755);
    FileTree::WalkOptions walk;
    walk.skipHidden = false;
    // A folder is opened up before the walk lists it, so its parent is handled first: the walk visits a
    // folder before its content.
    FileTree::walk(folderFd, walk, [folderFd](const FileTree::Entry &entry) {
        if (entry.kind == FileTree::Kind::Directory)
            ::fchmodat(folderFd, entry.relative.constData(), 0755, 0);
        else if (entry.kind == FileTree::Kind::File)
            ::fchmodat(folderFd, entry.relative.constData(), 0644, 0);
    });
}

QString decodedOutput(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    return decoder.hasError() ? QString() : text;
}

Expected<void> unpackWithUnzip(const SafeFile::Handle &package, const QString &ipaPath,
                               const QString &partial, int partialFd, const UnpackGuard::Allowance &allowance,
                               const Options &options)
{
    // unzip reads the package through the descriptor checked here, not through a path it would resolve
    // itself (and read "*?[" in as wildcards).
    const QString byDescriptor = QStringLiteral("/dev/fd/3");
    ChildProcess::Options run;
    std::tie(run.program, run.arguments) = UnpackGuard::command(
        unzipProgram(),
        {QStringLiteral("-qq"), QStringLiteral("-o"), byDescriptor, QStringLiteral("-d"), partial},
        allowance);
    run.inheritedDescriptors = {package.fd()};
    // Options from the environment would change what unzip writes, and where ("-:" keeps "../").
    run.environment = {{QStringLiteral("UNZIP"), std::nullopt}, {QStringLiteral("UNZIPOPT"), std::nullopt}};
    run.mergeOutput = true;
    run.maxOutputBytes = 1 << 20;
    run.stop = options.stop;
    // unzip limits each file, not the total: what it has written is summed up every so often (and at
    // the end) and held to the room the guard measured, and the file system's free space to the reserve.
    const std::optional<std::int64_t> freeAtStart =
        options.limits.freeBytes ? options.limits.freeBytes : UnpackGuard::freeSpace(partialFd);
    const std::int64_t room =
        freeAtStart ? std::max<std::int64_t>(*freeAtStart - options.limits.reserveBytes, 0) : INT64_MAX;
    const auto writtenTooMuch = [&] {
        std::int64_t written = 0;
        FileTree::WalkOptions walk;
        walk.skipHidden = false;
        walk.withSizes = true;
        FileTree::walk(partialFd, walk, [&](const FileTree::Entry &entry) {
            if (entry.kind == FileTree::Kind::File)
                written += std::max<std::int64_t>(entry.size, 0);
        });
        if (written > room)
            return true;
        if (options.limits.freeBytes)
            return false;
        const std::optional<std::int64_t> free = UnpackGuard::freeSpace(partialFd);
        return free && *free < options.limits.reserveBytes;
    };
    bool spaceRanOut = false;
    QElapsedTimer sinceCheck;
    sinceCheck.start();
    run.stopRequested = [&] {
        if (options.stopRequested && options.stopRequested())
            return true;
        if (sinceCheck.elapsed() >= spaceCheckMs) {
            sinceCheck.restart();
            spaceRanOut = writtenTooMuch();
        }
        return spaceRanOut;
    };
    const Expected<ChildProcess::Result> ran = ChildProcess::run(run);
    if (!ran)
        return ran.error();
    if (spaceRanOut || (!ran->stopped && writtenTooMuch()))
        return reserveReached(options.limits);
    if (ran->stopped)
        return AppError::stopped();
    const bool succeeded =
        ran->exitedNormally() && (ran->exitCode == 0 || (ran->exitCode == 1 && options.acceptWarnings));
    if (succeeded)
        return {};
    // A child killed by a signal has no exit status; report it like the shell does (128 + signal).
    const int code = ran->exitedNormally() ? ran->exitCode : 128 + ran->signal;
    if (std::optional<AppError> limited = UnpackGuard::limitError(code, partial, allowance))
        return *limited;
    QString text = decodedOutput(ran->standardOutput);
    text.replace(byDescriptor, ipaPath); // unzip names the package by what it was given
    return AppError::zentrope(code, text.isEmpty() ? QStringLiteral("unzip failed") : text);
}

// Moves the completed partial folder to the target's name unless a folder already has it: a complete one
// (another unpack won) is kept; an incomplete one is left over from an interrupted unpack and replaced.
Expected<QString> place(int parentFd, const QByteArray &partialName, const QString &target)
{
    const QByteArray targetName = QFile::encodeName(QFileInfo(target).fileName());
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (::syscall(SYS_renameat2, parentFd, partialName.constData(), parentFd, targetName.constData(),
                      RENAME_NOREPLACE) == 0)
            return target;
        if (errno != EEXIST && errno != ENOTEMPTY)
            return AppError::system(errno, QStringLiteral("Cannot move the unpacked folder into place"));
        if (isComplete(target))
            return target;
        FileTree::removeRecursively(target);
    }
    return AppError::system(EEXIST, QStringLiteral("Cannot move the unpacked folder into place"));
}

} // namespace

QString unzipProgram()
{
    const QString named = qEnvironmentVariable("ZENTROPE_UNZIP");
    return named.isEmpty() ? QString::fromLatin1(ZentropeEngine::unzipPath) : named;
}

bool isComplete(const QString &folder)
{
    struct stat st {};
    const QByteArray marker = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(markerName));
    struct stat dir {};
    return ::lstat(QFile::encodeName(folder).constData(), &dir) == 0 && S_ISDIR(dir.st_mode) &&
           ::lstat(marker.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

Expected<QString> unpack(const QString &ipaPath, const QString &target, const Options &options)
{
    const QFileInfo targetInfo(target);
    const QByteArray parentPath = QFile::encodeName(targetInfo.absolutePath());
    const Fd parent(::open(parentPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent.isOpen())
        return AppError::system(errno,
                                QStringLiteral("Cannot open the folder %1").arg(targetInfo.absolutePath()));
    const QByteArray partialName = QFile::encodeName(targetInfo.fileName() + QStringLiteral(".partial-") +
                                                     UuidText::canonical(QUuid::createUuid()));
    const QString partial = targetInfo.absolutePath() + QLatin1Char('/') + QFile::decodeName(partialName);
    if (::mkdirat(parent.fd, partialName.constData(), 0700) != 0)
        return AppError::system(errno, QStringLiteral("Cannot create the folder %1").arg(partial));
    // Gone once renamed into place; removed on every other way out.
    struct Remover {
        QString path;
        ~Remover() { FileTree::removeRecursively(path); }
    } remover{partial};
    const Fd partialFd(
        ::openat(parent.fd, partialName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!partialFd.isOpen())
        return AppError::system(errno, QStringLiteral("Cannot open the folder %1").arg(partial));

    const SafeFile::Handle package = SafeFile::openRegular(ipaPath);
    if (!package.isOpen())
        return AppError::system(errno ? errno : ENOENT, QStringLiteral("Cannot open %1").arg(ipaPath));
    const Expected<UnpackGuard::Allowance> allowance = UnpackGuard::check(package, partial, options.limits);
    if (!allowance)
        return allowance.error();
    if (stopRequested(options))
        return AppError::stopped();

    bool written = false;
    // Entries are streamed, not read: only link targets count against the read budget.
    Expected<ZipArchive> archive =
        ZipArchive::openPlain(package, {ZipBundle::maxEntries, std::int64_t(1) << 30});
    if (archive) {
        if (std::unique_ptr<ZipBundle> reader = ZipBundle::fromArchive(std::move(archive).value())) {
            SpaceWatch space(partialFd.fd, options.limits);
            const std::optional<Ended> ended = writeTree(*reader, partialFd.fd, space, options);
            if (ended && ended->error)
                return *ended->error;
            written = !ended;
            if (!written) {
                // Damage in an entry: unzip judges it, from an empty folder again.
                FileTree::removeRecursively(partial);
                if (::mkdirat(parent.fd, partialName.constData(), 0700) != 0)
                    return AppError::system(errno,
                                            QStringLiteral("Cannot create the folder %1").arg(partial));
            }
        }
    }
    Fd unzipFolder;
    if (!written) {
        unzipFolder =
            Fd(::openat(parent.fd, partialName.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!unzipFolder.isOpen())
            return AppError::system(errno, QStringLiteral("Cannot open the folder %1").arg(partial));
        if (const Expected<void> unzipped =
                unpackWithUnzip(package, ipaPath, partial, unzipFolder.fd, *allowance, options);
            !unzipped)
            return unzipped.error();
        normaliseModes(unzipFolder.fd);
    }
    if (stopRequested(options))
        return AppError::stopped();
    writeMarker(written ? partialFd.fd : unzipFolder.fd, partial);
    return place(parent.fd, partialName, target);
}

} // namespace PackageUnpack
