#include "IPAExtractor.h"

#include "platform/ChildProcess.h"
#include "platform/FileTree.h"
#include "platform/LocalizedOrder.h"
#include "platform/Parallel.h"
#include "platform/SafeFile.h"
#include "platform/UuidText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QStringDecoder>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace IPAExtractor {

namespace {

// Unpacks under way, by browse folder, so that remove() can end the one it deletes the folder of: unzip
// would otherwise recreate the folder and complete it for an analysis that no longer exists.
class RunningUnpacks {
public:
    std::shared_ptr<std::atomic<bool>> add(const QString &folder)
    {
        const QMutexLocker lock(&m_mutex);
        auto flag = std::make_shared<std::atomic<bool>>(false);
        m_flags.insert(folder, flag);
        return flag;
    }
    void finish(const QString &folder, const std::shared_ptr<std::atomic<bool>> &flag)
    {
        const QMutexLocker lock(&m_mutex);
        if (m_flags.value(folder) == flag)
            m_flags.remove(folder);
    }
    void stop(const QString &folder)
    {
        const QMutexLocker lock(&m_mutex);
        if (const auto flag = m_flags.value(folder))
            flag->store(true);
    }

private:
    QMutex m_mutex;
    QHash<QString, std::shared_ptr<std::atomic<bool>>> m_flags;
};

RunningUnpacks &runningUnpacks()
{
    static RunningUnpacks unpacks;
    return unpacks;
}

// The package may hold an entry of the marker's name, even a link to a file of the user's: it is removed,
// and the marker made afresh without following anything.
void writeMarker(const QString &marker)
{
    const QByteArray path = QFile::encodeName(marker);
    if (::unlink(path.constData()) != 0 && errno != ENOENT)
        FileTree::removeRecursively(marker);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

Expected<QString> unpack(const AnalysisRecord &record, const QString &folder, const QString &marker,
                         const StopRequested &stop, const UnpackGuard::Limits &limits)
{
    const Expected<UnpackGuard::Allowance> allowance = UnpackGuard::check(record.ipaPath, folder, limits);
    if (!allowance) {
        FileTree::removeRecursively(folder);
        return allowance.error();
    }
    const auto removed = runningUnpacks().add(folder);
    ChildProcess::Options options;
    std::tie(options.program, options.arguments) = UnpackGuard::command(
        {QStringLiteral("-qq"), QStringLiteral("-o"), record.ipaPath, QStringLiteral("-d"), folder},
        *allowance);
    // Standard output is not used; the cap keeps a chatty unzip from filling memory.
    options.maxOutputBytes = 1 << 20;
    options.stopRequested = [&stop, &removed] { return removed->load() || (stop && stop()); };
    const Expected<ChildProcess::Result> ran = ChildProcess::run(options);
    runningUnpacks().finish(folder, removed);
    if (!ran)
        return ran.error();

    const bool succeeded = ran->exitedNormally() && ran->exitCode >= 0 && ran->exitCode <= 1;
    if (succeeded && !ran->stopped && !removed->load()) {
        writeMarker(marker);
        return folder;
    }
    // A child killed by a signal has no exit status; report it like the shell does (128 + signal).
    const int code = ran->exitedNormally() ? ran->exitCode : 128 + ran->signal;
    std::optional<AppError> limited;
    if (!ran->stopped && !removed->load())
        limited = UnpackGuard::limitError(code, folder, *allowance);
    FileTree::removeRecursively(folder);
    if (limited)
        return *limited;
    if (ran->stopped || removed->load())
        return AppError::zentrope(128 + (ran->signal ? ran->signal : 15),
                                  QStringLiteral("unzip was stopped"));
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(ran->standardError);
    if (decoder.hasError())
        text.clear(); // undecodable counts as empty
    return AppError::zentrope(code, text.isEmpty() ? QStringLiteral("unzip failed") : text);
}

QString nameOf(const QByteArray &relative)
{
    return QString::fromUtf8(relative.mid(relative.lastIndexOf('/') + 1));
}

// Folders first, then files, each group in the localized standard order. The sorted names map back to
// their nodes; names that are not valid UTF-8 can decode alike, and such twins keep their listing order.
QList<FileNodePtr> sortedChildren(const QList<FileNodePtr> &children)
{
    QHash<QString, QList<FileNodePtr>> byName;
    byName.reserve(children.size());
    QStringList folders;
    QStringList files;
    for (const FileNodePtr &child : children) {
        byName[child->name()].append(child);
        (child->isDirectory() ? folders : files).append(child->name());
    }
    LocalizedOrder::sort(folders);
    LocalizedOrder::sort(files);
    QList<FileNodePtr> sorted;
    sorted.reserve(children.size());
    for (const QStringList *group : {&folders, &files}) {
        for (const QString &name : *group)
            sorted.append(byName[name].takeFirst());
    }
    return sorted;
}

// The entries of one folder as unfilled nodes, sorted.
QList<FileNodePtr> listChildren(int rootFd, const FileNode &folder)
{
    FileTree::WalkOptions options;
    options.skipHidden = false;
    options.withSizes = true;
    const QList<FileTree::Entry> entries = FileTree::listFolder(rootFd, folder.id().toUtf8(), options);
    QList<FileNodePtr> children;
    children.reserve(entries.size());
    for (const FileTree::Entry &entry : entries) {
        if (nameOf(entry.relative) == QLatin1String(markerName))
            continue;
        std::int64_t size = entry.size;
        if (entry.kind != FileTree::Kind::File && entry.kind != FileTree::Kind::Directory) {
            // A link's own size (the length of its target), never the size of what it points to.
            struct stat st {};
            size =
                ::fstatat(rootFd, entry.relative.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_size : 0;
        }
        const bool isDirectory = entry.kind == FileTree::Kind::Directory;
        children.append(std::make_shared<FileNode>(folder.file().root, QString::fromUtf8(entry.relative),
                                                   isDirectory, entry.kind == FileTree::Kind::Symlink,
                                                   isDirectory ? 0 : std::max<std::int64_t>(size, 0)));
    }
    return sortedChildren(children);
}

// Folders are read level by level, the folders of one level on a few threads (listing is mostly system
// calls). Totals are then summed from the deepest level up, so each folder's children are complete before
// its parent adds them up.
void fillTree(int rootFd, FileNode &top)
{
    struct Pending {
        FileNode *node;
        QList<FileNodePtr> children;
    };
    std::vector<std::vector<Pending>> levels;
    std::vector<Pending> level{{&top, {}}};
    while (!level.empty()) {
        Parallel::forSlices(qsizetype(level.size()), 8, [&](qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i)
                level[size_t(i)].children = listChildren(rootFd, *level[size_t(i)].node);
        });
        std::vector<Pending> next;
        for (const Pending &folder : level) {
            for (const FileNodePtr &child : folder.children) {
                if (child->isDirectory())
                    next.push_back({child.get(), {}});
            }
        }
        levels.push_back(std::move(level));
        level = std::move(next);
    }
    for (auto it = levels.rbegin(); it != levels.rend(); ++it) {
        for (Pending &folder : *it)
            folder.node->setChildren(std::move(folder.children));
    }
}

} // namespace

QString browseFolder(const QString &workDir, const AnalysisRecord &record)
{
    return workDir + QStringLiteral("/browse-") + UuidText::canonical(record.id);
}

Expected<QString> extract(const AnalysisRecord &record, const QString &workDir, const StopRequested &stop,
                          const UnpackGuard::Limits &limits)
{
    const QString folder = browseFolder(workDir, record);
    const QString marker = folder + QLatin1Char('/') + QLatin1String(markerName);
    if (QFileInfo::exists(marker))
        return folder;
    if (!QFileInfo::exists(record.ipaPath))
        return AppError::zentrope(
            20,
            QStringLiteral("The IPA is no longer in the cache. Analyze the app again to browse its files."));
    // Left over from an unpack that did not finish.
    FileTree::removeRecursively(folder);
    errno = 0;
    if (!QDir().mkpath(folder))
        return AppError::system(errno ? errno : EACCES,
                                QStringLiteral("Cannot create the folder %1").arg(folder));
    return unpack(record, folder, marker, stop, limits);
}

void fill(FileNode &node)
{
    if (!node.isDirectory())
        return;
    const SafeFile::Handle root(
        ::open(QFile::encodeName(node.file().root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.isOpen()) {
        node.setChildren({});
        return;
    }
    fillTree(root.fd(), node);
}

Expected<FileNodePtr> buildTree(const AnalysisRecord &record, const QString &workDir,
                                const StopRequested &stop, const UnpackGuard::Limits &limits)
{
    const Expected<QString> folder = extract(record, workDir, stop, limits);
    if (!folder)
        return folder.error();
    auto root = std::make_shared<FileNode>(*folder, QString(), true, false, 0);
    fill(*root);
    return root;
}

void remove(const AnalysisRecord &record, const QString &workDir)
{
    const QString folder = browseFolder(workDir, record);
    runningUnpacks().stop(folder);
    FileTree::removeRecursively(folder);
}

} // namespace IPAExtractor
