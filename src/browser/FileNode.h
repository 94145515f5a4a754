#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

// Where one entry of an unpacked package lies: the package's browse folder and the entry's path below
// it. Every read of a package file goes through this pair, so that it can be opened beneath the folder
// (never following a link out of it, never opening a device or a pipe).
struct PackageFile {
    QString root;     // absolute path of the browse folder
    QString relative; // "/"-separated path below `root`; empty for the folder itself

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

    // Path relative to the browse folder, "/"-joined; the root's id is "".
    const QString &id() const { return m_id; }
    // Absolute location on disk.
    QString url() const;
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
    PackageFile file() const { return {m_root, m_id}; }

    // Stores the children and recomputes size and fileCount from them.
    void setChildren(QList<FileNodePtr> children);

    bool operator==(const FileNode &other) const { return m_id == other.m_id; }

private:
    QString m_root;
    QString m_id;
    QString m_name;
    bool m_isDirectory;
    bool m_isSymlink;
    std::int64_t m_size;
    std::int64_t m_fileCount = 0;
    QList<FileNodePtr> m_children;
};

size_t qHash(const FileNode &node, size_t seed = 0);
