/*
 * Lists and reads a bundle that lies unpacked in a folder, going through one root handle opened at
 * construction. Listing also records which entries are folders and which names do not survive the
 * trip through QString. open() consults both records before it resolves a path below the root, and
 * the size, read and map calls go through it. Both listing methods change these records although
 * they are const, so they must have finished before several threads start reading.
 */
#include "FolderBundle.h"

#include "platform/FileTree.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Keeps the mapping alive for as long as the caller holds the object; views from bytes() must not
// be used after it is gone.
class MappedBytes : public FileBytes {
public:
    explicit MappedBytes(MappedFile file) : m_file(std::move(file)) {}
    QByteArrayView bytes() const override { return m_file.bytes(); }

private:
    MappedFile m_file;
};

// Invalid UTF-8 turns into replacement characters, so encoding the text again gives other bytes
// than the file's real name. Comparing the round trip finds such names, and only these are stored.
QString decodeName(const QByteArray &native, QHash<QString, QByteArray> &nativeNames)
{
    const QString name = QString::fromUtf8(native);
    if (name.toUtf8() != native)
        nativeNames.insert(name, native);
    return name;
}

} // namespace

FolderBundle::FolderBundle(int parentFd, const QString &relative)
    : m_root(SafeFile::openDirectoryBeneath(parentFd, QFile::encodeName(relative)))
{
}

FolderBundle::FolderBundle(const QString &path) : m_root(SafeFile::openFolder(path)) {}

QStringList FolderBundle::list() const
{
    QStringList paths;
    if (!m_root.isOpen())
        return paths;
    m_folders.clear();
    FileTree::walk(m_root.fd(), {}, [&](const FileTree::Entry &entry) {
        paths.append(decodeName(entry.relative, m_nativeNames));
        if (entry.kind == FileTree::Kind::Directory)
            m_folders.insert(paths.last());
    });
    return paths;
}

QStringList FolderBundle::topLevelNames() const
{
    QStringList names;
    if (!m_root.isOpen())
        return names;
    FileTree::WalkOptions options;
    options.skipHidden = false;
    for (const FileTree::Entry &entry : FileTree::listFolder(m_root.fd(), QByteArray(), options))
        names.append(decodeName(entry.relative, m_nativeNames));
    return names;
}

// A name that has not been listed, or that round-trips cleanly, is simply encoded as UTF-8.
QByteArray FolderBundle::native(const QString &relative) const
{
    const auto it = m_nativeNames.constFind(relative);
    return it != m_nativeNames.constEnd() ? it.value() : relative.toUtf8();
}

SafeFile::Handle FolderBundle::open(const QString &relative) const
{
    // An empty path would mean the bundle folder itself. The folder check works only after list(),
    // since topLevelNames() does not fill m_folders.
    if (!m_root.isOpen() || relative.isEmpty() || m_folders.contains(relative))
        return {};
    return SafeFile::openBeneath(m_root.fd(), native(relative));
}

std::optional<std::int64_t> FolderBundle::fileSize(const QString &relative) const
{
    const SafeFile::Handle file = open(relative);
    if (!file.isOpen())
        return std::nullopt;
    return file.size();
}

std::optional<QByteArray> FolderBundle::read(const QString &relative, std::int64_t maxBytes) const
{
    return SafeFile::readAll(open(relative), maxBytes);
}

std::unique_ptr<FileBytes> FolderBundle::map(const QString &relative) const
{
    const SafeFile::Handle file = open(relative);
    if (!file.isOpen())
        return nullptr;
    std::optional<MappedFile> mapped = MappedFile::map(file);
    if (!mapped)
        return nullptr;
    return std::make_unique<MappedBytes>(std::move(*mapped));
}
