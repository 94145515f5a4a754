#include "IPAExtractor.h"

#include "PackageArchive.h"

#include "engine/PackageUnpack.h"

#include "formats/ZipArchive.h"
#include "platform/FileTree.h"
#include "platform/Parallel.h"
#include "platform/SafeFile.h"
#include "platform/UuidText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMultiHash>
#include <QMutex>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace IPAExtractor {

namespace {

// Unpacks under way, by browse folder, so that remove() can end the one it deletes the folder of (and
// clearing the cache all of them): it would otherwise complete a folder for an analysis that no longer
// exists.
class RunningUnpacks {
public:
    using Flag = std::shared_ptr<std::atomic<bool>>;
    Flag add(const QString &folder)
    {
        const QMutexLocker lock(&m_mutex);
        auto flag = std::make_shared<std::atomic<bool>>(false);
        m_flags.insert(folder, flag);
        return flag;
    }
    void finish(const QString &folder, const Flag &flag)
    {
        const QMutexLocker lock(&m_mutex);
        m_flags.remove(folder, flag);
    }
    void stopAll()
    {
        const QMutexLocker lock(&m_mutex);
        for (const Flag &flag : std::as_const(m_flags))
            flag->store(true);
    }
    // Every unpack into the folder: two views of one analysis may each have started one.
    void stop(const QString &folder)
    {
        const QMutexLocker lock(&m_mutex);
        for (auto it = m_flags.constFind(folder); it != m_flags.cend() && it.key() == folder; ++it)
            it.value()->store(true);
    }

private:
    QMutex m_mutex;
    QMultiHash<QString, Flag> m_flags;
};

RunningUnpacks &runningUnpacks()
{
    static RunningUnpacks unpacks;
    return unpacks;
}

QString nameOf(const QByteArray &relative)
{
    return QString::fromUtf8(relative.mid(relative.lastIndexOf('/') + 1));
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
    return FileNode::sorted(children);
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

// Files on disk are never executable: which ones the archive marks so is read from its directory, where
// the ZIP library can read it.
void markStoredExecutables(FileNode &root, const QString &ipaPath)
{
    const Expected<ZipArchive> archive = ZipArchive::open(SafeFile::openRegular(ipaPath));
    if (!archive)
        return;
    QSet<QString> executables;
    for (const ZipArchive::Entry &entry : archive->entries()) {
        if (entry.kind == ZipArchive::EntryKind::file && entry.system == 3 &&
            ((entry.attributes >> 16) & 0111))
            executables.insert(entry.name);
    }
    if (executables.isEmpty())
        return;
    QList<FileNode *> pending{&root};
    while (!pending.isEmpty()) {
        FileNode *node = pending.takeLast();
        if (!node->isDirectory())
            node->setStoredExecutable(executables.contains(node->id()));
        for (const FileNodePtr &child : node->children())
            pending.append(child.get());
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
    return extractTo(record.ipaPath, browseFolder(workDir, record), stop, limits);
}

Expected<QString> extractTo(const QString &ipaPath, const QString &folder, const StopRequested &stop,
                            const UnpackGuard::Limits &limits)
{
    if (PackageUnpack::isComplete(folder))
        return folder;
    if (!QFileInfo::exists(ipaPath))
        return AppError::zentrope(
            20,
            QStringLiteral("The IPA is no longer in the cache. Analyze the app again to browse its files."));
    errno = 0;
    const QString parent = QFileInfo(folder).absolutePath();
    if (!QDir().mkpath(parent))
        return AppError::system(errno ? errno : EACCES,
                                QStringLiteral("Cannot create the folder %1").arg(parent));
    const auto removed = runningUnpacks().add(folder);
    PackageUnpack::Options options;
    options.stopRequested = [&stop, &removed] { return removed->load() || (stop && stop()); };
    options.limits = limits;
    options.acceptWarnings = true; // unzip's warnings alone leave a browsable folder
    Expected<QString> unpacked = PackageUnpack::unpack(ipaPath, folder, options);
    runningUnpacks().finish(folder, removed);
    if (!unpacked && unpacked.error().isStopped())
        return AppError::zentrope(128 + 15, QStringLiteral("unzip was stopped"));
    return unpacked;
}

void fill(FileNode &node)
{
    if (!node.isDirectory())
        return;
    const SafeFile::Handle root = SafeFile::openFolder(node.file().root);
    if (!root.isOpen()) {
        node.setChildren({});
        return;
    }
    fillTree(root.fd(), node);
}

Expected<FileNodePtr> buildTree(const AnalysisRecord &record, const QString &workDir,
                                const StopRequested &stop, const UnpackGuard::Limits &limits)
{
    const QString folder = browseFolder(workDir, record);
    if (QFileInfo::exists(record.ipaPath)) {
        if (const std::shared_ptr<PackageArchive> archive = PackageArchive::open(record.ipaPath, folder))
            return archive->tree();
    }
    const Expected<QString> extracted = extract(record, workDir, stop, limits);
    if (!extracted)
        return extracted.error();
    auto root = std::make_shared<FileNode>(*extracted, QString(), true, false, 0);
    fill(*root);
    markStoredExecutables(*root, record.ipaPath);
    return root;
}

void remove(const AnalysisRecord &record, const QString &workDir)
{
    const QString folder = browseFolder(workDir, record);
    runningUnpacks().stop(folder);
    FileTree::removeRecursively(folder);
}

void stopAll()
{
    runningUnpacks().stopAll();
}

} // namespace IPAExtractor
