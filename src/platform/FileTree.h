#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

// Walking and removing folder trees without ever following a symbolic link.
namespace FileTree {

enum class Kind { File, Directory, Symlink, Other };

struct Entry {
    QByteArray relative; // path below the root, "/"-separated, no leading "/"
    Kind kind;
    std::int64_t size; // bytes of a regular file when sizes were asked for, else -1
};

struct WalkOptions {
    bool skipHidden = true; // names starting with "." and everything below them
    bool withSizes = false;
};

// The entries directly inside `folder` (below `rootFd`), sorted by name in code-point (byte) order.
QList<Entry> listFolder(int rootFd, const QByteArray &folder, const WalkOptions &options);

// Depth-first: each folder's entries sorted by name in code-point (byte) order, a folder before its
// content. Descends only into real folders. An unreadable folder is reported but not entered.
// Returns false when `rootFd` itself cannot be listed.
bool walk(int rootFd, const WalkOptions &options, const std::function<void(const Entry &)> &visit);

// Deletes `path` and everything below it; links are removed, never followed. Folders whose permissions
// forbid listing or deleting are opened up first. True when nothing is left.
bool removeRecursively(const QString &path);

} // namespace FileTree
