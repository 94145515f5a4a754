#include "AppPaths.h"

#include "platform/FileTree.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace AppPaths {

QString support()
{
    const QString path =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Zentrope");
    QDir().mkpath(path);
    return path;
}

QString child(const QString &name)
{
    const QString path = support() + QLatin1Char('/') + name;
    QDir().mkpath(path);
    return path;
}

DirectoryStats directoryStats(const QString &path)
{
    DirectoryStats stats;
    const SafeFile::Handle root = SafeFile::openFolder(path);
    if (!root.isOpen())
        return stats;
    FileTree::WalkOptions options;
    options.withSizes = true;
    FileTree::walk(root.fd(), options, [&](const FileTree::Entry &entry) {
        if (entry.kind == FileTree::Kind::File) {
            ++stats.files;
            stats.bytes += std::max<std::int64_t>(0, entry.size);
        }
    });
    return stats;
}

} // namespace AppPaths
