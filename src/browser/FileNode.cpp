/*
 * Works out paths, names and extensions of package entries by cutting strings, and keeps the
 * totals and order of a folder's children. A node holds its root and id and builds a PackageFile
 * from them on request, so its URL comes from the same joining rule. Totals are taken from the
 * children at the moment they are set, so a tree has to be filled from the deepest folders
 * upwards.
 */
#include "FileNode.h"

#include "platform/LocalizedOrder.h"

#include <QHashFunctions>
#include <QStringList>

#include <utility>

QString PackageFile::absolutePath() const
{
    return relative.isEmpty() ? root : root + QLatin1Char('/') + relative;
}

QString PackageFile::name() const
{
    return relative.mid(relative.lastIndexOf(QLatin1Char('/')) + 1);
}

QString PackageFile::extension() const
{
    const QString last = name();
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // Because only the last component is searched, a dot in a folder's name does not count:
    // "a.b/c" gives "", while ".PNG" gives "png".
    return dot < 0 ? QString() : last.mid(dot + 1).toLower();
}

FileNode::FileNode(QString root, QString id, bool isDirectory, bool isSymlink, std::int64_t size)
    : m_root(std::move(root)), m_id(std::move(id)), m_isDirectory(isDirectory), m_isSymlink(isSymlink),
      m_size(size)
{
    // The root has an empty id, so its name comes from the folder path; skipping empty sections
    // makes "/tmp/App/" give "App".
    m_name = m_id.isEmpty() ? m_root.section(QLatin1Char('/'), -1, -1, QString::SectionSkipEmpty)
                            : m_id.mid(m_id.lastIndexOf(QLatin1Char('/')) + 1);
}

FileNode::FileNode(std::shared_ptr<const PackageArchive> archive, QString root, QString id, bool isDirectory,
                   bool isSymlink, std::int64_t size, bool storedExecutable)
    : FileNode(std::move(root), std::move(id), isDirectory, isSymlink, size)
{
    m_archive = std::move(archive);
    m_storedExecutable = storedExecutable;
}

QString FileNode::url() const
{
    return file().absolutePath();
}

void FileNode::setChildren(QList<FileNodePtr> children)
{
    m_children = std::move(children);
    std::int64_t size = 0;
    std::int64_t count = 0;
    for (const FileNodePtr &child : std::as_const(m_children)) {
        size += child->size();
        // A subfolder adds the count it holds now; filling it later does not update this one.
        count += child->isDirectory() ? child->fileCount() : 1;
    }
    m_size = size;
    m_fileCount = count;
}

QList<FileNodePtr> FileNode::sorted(const QList<FileNodePtr> &children)
{
    QList<FileNodePtr> groups[2];
    QStringList names[2];
    for (const FileNodePtr &child : children) {
        const int group = child->isDirectory() ? 0 : 1;
        groups[group].append(child);
        // Both lists grow together, so an index into the names also finds the node.
        names[group].append(child->name());
    }
    QList<FileNodePtr> out;
    out.reserve(children.size());
    for (int group = 0; group < 2; ++group) {
        for (const qsizetype index : LocalizedOrder::sortedOrder(names[group]))
            out.append(groups[group][index]);
    }
    return out;
}

size_t qHash(const FileNode &node, size_t seed)
{
    return qHash(node.id(), seed);
}
