#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>
#include <utility>

class PackageArchive;

// Where one entry of a package lies: the package's browse folder and the entry's path below it, and,
// when the package is read from its archive, the archive. Every read of a package file goes through
// this, so that it is read from the archive or opened beneath the folder (never following a link out of
// it, never opening a device or a pipe).
struct PackageFile {
    PackageFile() = default;
    PackageFile(QString root, QString relative, std::shared_ptr<const PackageArchive> archive = {})
        : root(std::move(root)), relative(std::move(relative)), archive(std::move(archive))
    {
    }

    QString root;     // absolute path of the browse folder (not yet on disk for an archive's entries)
    QString relative; // "/"-separated path below `root`; empty for the folder itself
    std::shared_ptr<const PackageArchive> archive; // set when the entry is read from the archive

    QString absolutePath() const;
    // The last path component ("" for the root).
    QString name() const;
    // The lower-cased part of the name after its last "." ("" when there is none).
    QString extension() const;

    bool operator==(const PackageFile &) const = default;
};

class FileNode;
using FileNodePtr = std::shared_ptr<FileNode>;

// One entry of an unpacked package, identified by its path below the browse folder. Shared by the tree
// and the browser model's index; after the tree is published it is only read. Equality and hashing use
// the id alone.
class FileNode {
public:
    FileNode(QString root, QString id, bool isDirectory, bool isSymlink, std::int64_t size);
    // A node of a package read from its archive: reads go to the archive.
    FileNode(std::shared_ptr<const PackageArchive> archive, QString root, QString id, bool isDirectory,
             bool isSymlink, std::int64_t size, bool storedExecutable);

    // Path relative to the browse folder, "/"-joined; the root's id is "".
    const QString &id() const { return m_id; }
    // Absolute location on disk (for a package read from its archive, once it is unpacked there).
    QString url() const;
    // The package's archive, when the node is read from it.
    const std::shared_ptr<const PackageArchive> &archive() const { return m_archive; }
    // The archive marks the file executable (its stored mode); the disk's mode never says so.
    bool isStoredExecutable() const { return m_storedExecutable; }
    void setStoredExecutable(bool value) { m_storedExecutable = value; }
    const QString &name() const { return m_name; }
    // Only a real directory; a link to a folder is a leaf.
    bool isDirectory() const { return m_isDirectory; }
    bool isSymlink() const { return m_isSymlink; }
    // A file's own size; for a folder, the sum of its children's sizes once filled.
    std::int64_t size() const { return m_size; }
    // For a folder: the non-directory entries anywhere below it; 0 for a file.
    std::int64_t fileCount() const { return m_fileCount; }
    // Sorted children of a folder (folders first, then the localized standard order); empty for a file.
    const QList<FileNodePtr> &children() const { return m_children; }
    PackageFile file() const { return {m_root, m_id, m_archive}; }

    // Stores the children and recomputes size and fileCount from them.
    void setChildren(QList<FileNodePtr> children);

    bool operator==(const FileNode &other) const { return m_id == other.m_id; }

    // Folders first, then files, each group in the localized standard order; entries that compare equal
    // keep their order.
    static QList<FileNodePtr> sorted(const QList<FileNodePtr> &children);

private:
    std::shared_ptr<const PackageArchive> m_archive;
    QString m_root;
    QString m_id;
    QString m_name;
    bool m_isDirectory;
    bool m_isSymlink;
    std::int64_t m_size;
    std::int64_t m_fileCount = 0;
    bool m_storedExecutable = false;
    QList<FileNodePtr> m_children;
};

size_t qHash(const FileNode &node, size_t seed = 0);
