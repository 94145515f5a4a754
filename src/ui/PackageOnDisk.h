#pragma once

#include "browser/FileNode.h"

#include <QObject>
#include <QString>

#include <functional>

// The desktop's file manager and applications need files on disk, while the browser reads a package
// from its archive: the first such request unpacks the whole package into its browse folder (in
// process, off the UI thread), and every later one finds it there.
namespace PackageOnDisk {

// Calls `ready` on the UI thread with the node's path on disk once it is there (at once when it is), or
// `failed` with the reason. Neither is called when `context` is gone by then.
void whenOnDisk(QObject *context, const FileNodePtr &node, std::function<void(const QString &path)> ready,
                std::function<void(const QString &message)> failed = {});

} // namespace PackageOnDisk
