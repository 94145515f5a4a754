/*
 * Lists, walks and deletes folder trees with system calls that take an open folder and a name
 * inside it. walk() checks the root, then walkFolder() recurses over what listFolder() returns,
 * reopening each folder from the root by its relative path. removeRecursively() splits off the
 * last path component for removeEntry(), which recurses through removeContents() and keeps one
 * descriptor open per level. Both halves read names through readNames(), which takes over the
 * descriptor it is given.
 */
#include "FileTree.h"

#include "Parallel.h"
#include "SafeFile.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileTree {

namespace {

struct RawEntry {
    QByteArray name;
    // The d_type of readdir(). Some file systems leave it at DT_UNKNOWN, so users of this field
    // must be ready to ask fstatat() instead.
    unsigned char type;
};

Kind kindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return Kind::File;
    if (S_ISDIR(mode))
        return Kind::Directory;
    if (S_ISLNK(mode))
        return Kind::Symlink;
    return Kind::Other;
}

Kind kindOfType(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return Kind::File;
    case DT_DIR:
        return Kind::Directory;
    case DT_LNK:
        return Kind::Symlink;
    // DT_UNKNOWN lands here too, which is why listFolder() replaces the kind by the one from
    // fstatat() in that case.
    default:
        return Kind::Other;
    }
}

// Reads all names of an open folder and closes it; "." and ".." left out.
QList<RawEntry> readNames(int fd)
{
    QList<RawEntry> names;
    DIR *dir = ::fdopendir(fd);
    // A failed fdopendir() leaves the descriptor with the caller, so it is closed here; after
    // success closedir() closes it.
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (dirent *d = ::readdir(dir)) {
        const char *n = d->d_name;
        if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)))
            continue;
        // The name is copied because the next readdir() may overwrite the entry.
        names.append({QByteArray(n), d->d_type});
    }
    ::closedir(dir);
    return names;
}

void walkFolder(int rootFd, const QByteArray &folder, const WalkOptions &options,
                const std::function<void(const Entry &)> &visit)
{
    // The folder is listed and closed before descending: one descriptor at a time, however deep the tree.
    const QList<Entry> entries = listFolder(rootFd, folder, options);
    for (const Entry &entry : entries) {
        visit(entry);
        // A link has its own kind and is therefore visited but not entered.
        if (entry.kind == Kind::Directory)
            walkFolder(rootFd, entry.relative, options, visit);
    }
}

bool unlinkFile(int parentFd, const QByteArray &name)
{
    // A file that is already gone counts as removed, since only its absence matters.
    if (::unlinkat(parentFd, name.constData(), 0) == 0 || errno == ENOENT)
        return true;
    // Deleting a name needs write and search permission on the folder, not on the file, so the
    // folder's mode is opened up and the call tried once more.
    if (errno == EACCES || errno == EPERM) {
        ::fchmod(parentFd, 0700);
        return ::unlinkat(parentFd, name.constData(), 0) == 0 || errno == ENOENT;
    }
    return false;
}

bool removeEntry(int parentFd, const QByteArray &name, unsigned char type);

// Empties the open folder `fd`. Files go first, on several threads when there are thousands of them
// (unpacked packages hold folders of thousands of images); folders are then removed one by one.
bool removeContents(int fd)
{
    // readNames() closes what it is given, while `fd` is still needed for the deletions below.
    const int listFd = ::dup(fd);
    if (listFd < 0)
        return false;
    const QList<RawEntry> children = readNames(listFd);
    QList<QByteArray> files;
    QList<const RawEntry *> others;
    for (const RawEntry &child : children) {
        // An entry of unknown type may be a folder, so it goes to removeEntry(), which finds out
        // with fstatat().
        if (child.type == DT_DIR || child.type == DT_UNKNOWN)
            others.append(&child);
        else
            files.append(child.name);
    }
    // Shared by all slices: a failure clears it and nothing sets it again, while the remaining
    // files are still tried.
    std::atomic<bool> ok{true};
    Parallel::forSlices(files.size(), 1024, [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            if (!unlinkFile(fd, files[i]))
                ok = false;
        }
    });
    bool result = ok;
    // The call stands left of && so that it runs even after an earlier failure, and as much as
    // possible is deleted.
    for (const RawEntry *other : others)
        result = removeEntry(fd, other->name, other->type) && result;
    return result;
}

bool removeEntry(int parentFd, const QByteArray &name, unsigned char type)
{
    struct stat st {};
    if (type == DT_UNKNOWN || type == DT_DIR) {
        // Looked up even for DT_DIR, because the mode is needed below and the entry may have
        // changed since it was listed.
        if (::fstatat(parentFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT;
        if (!S_ISDIR(st.st_mode))
            return unlinkFile(parentFd, name);
    } else {
        return unlinkFile(parentFd, name);
    }
    // Listing and emptying a folder takes all three owner bits: 0555 becomes 0755, the other bits
    // stay.
    if ((st.st_mode & 0700) != 0700)
        ::fchmodat(parentFd, name.constData(), (st.st_mode & 07777) | 0700, 0);
    // O_NOFOLLOW with O_DIRECTORY makes the open fail if a link has taken the folder's place since
    // fstatat().
    const int fd = ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = removeContents(fd);
    ::close(fd);
    if (::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0)
        return ok;
    if (errno == EACCES || errno == EPERM) {
        ::fchmod(parentFd, 0700);
        return ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0 && ok;
    }
    return false;
}

} // namespace

QList<Entry> listFolder(int rootFd, const QByteArray &folder, const WalkOptions &options)
{
    QList<Entry> entries;
    SafeFile::Handle dir = SafeFile::openDirectoryBeneath(rootFd, folder);
    if (!dir.isOpen())
        return entries;
    const int dirFd = dir.fd();
    // A second descriptor for readNames() to consume; `dirFd` stays with `dir` and serves the
    // fstatat() calls below.
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return entries;
    QList<RawEntry> names = readNames(listFd);
    std::sort(names.begin(), names.end(),
              [](const RawEntry &a, const RawEntry &b) { return a.name < b.name; });

    entries.reserve(names.size());
    for (const RawEntry &raw : names) {
        if (options.skipHidden && raw.name.startsWith('.'))
            continue;
        Kind kind = kindOfType(raw.type);
        std::int64_t size = -1;
        // One fstatat() per entry is costly in large folders, so it is made only for an unknown
        // type or a wanted size.
        if (raw.type == DT_UNKNOWN || (options.withSizes && kind == Kind::File)) {
            struct stat st {};
            // An entry that cannot be looked up, such as one deleted since the listing, is left
            // out.
            if (::fstatat(dirFd, raw.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            kind = kindOfMode(st.st_mode);
            if (options.withSizes && kind == Kind::File)
                size = st.st_size;
        }
        // "c.png" in folder "a/b" becomes "a/b/c.png"; directly below the root the name stands
        // alone, without a leading "/".
        entries.append({folder.isEmpty() ? raw.name : folder + '/' + raw.name, kind, size});
    }
    return entries;
}

bool walk(int rootFd, const WalkOptions &options, const std::function<void(const Entry &)> &visit)
{
    // listFolder() returns an empty list both for an empty folder and for one it cannot open, so
    // the root is probed separately.
    SafeFile::Handle probe = SafeFile::openDirectoryBeneath(rootFd, QByteArray());
    if (!probe.isOpen())
        return false;
    probe = SafeFile::Handle();
    walkFolder(rootFd, QByteArray(), options, visit);
    return true;
}

bool removeRecursively(const QString &path)
{
    QByteArray native = QFile::encodeName(path);
    // "/a/b/" becomes "/a/b", as a trailing slash would leave no name to split off. A lone "/" is
    // kept and refused below for its empty name.
    while (native.size() > 1 && native.endsWith('/'))
        native.chop(1);
    const qsizetype slash = native.lastIndexOf('/');
    // The parent of "x" is ".", of "/x" it is "/", and of "/a/b" it is "/a".
    const QByteArray parent =
        slash < 0 ? QByteArray(".") : (slash == 0 ? QByteArray("/") : native.left(slash));
    const QByteArray name = slash < 0 ? native : native.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..")
        return false;
    const int parentFd = ::open(parent.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Without a parent folder there is nothing left to delete, which counts as success.
    if (parentFd < 0)
        return errno == ENOENT;
    const bool ok = removeEntry(parentFd, name, DT_UNKNOWN);
    ::close(parentFd);
    return ok;
}

} // namespace FileTree
