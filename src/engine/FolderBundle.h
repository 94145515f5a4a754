#pragma once

#include "BundleFiles.h"

#include "platform/SafeFile.h"

#include <QHash>
#include <QSet>

// A bundle unpacked into a folder. Reads resolve below the folder and never leave it, whatever links the
// package put there.
class FolderBundle : public BundleFiles {
public:
    // Opens the folder `relative` below the open folder `parentFd`, without leaving the parent.
    FolderBundle(int parentFd, const QString &relative);
    // Opens the folder at `path` (a path the caller trusts).
    explicit FolderBundle(const QString &path);

    bool isOpen() const { return m_root.isOpen(); }

    QStringList list() const override;
    QStringList topLevelNames() const override;
    std::optional<std::int64_t> fileSize(const QString &relative) const override;
    std::optional<QByteArray> read(const QString &relative, std::int64_t maxBytes = -1) const override;
    std::unique_ptr<FileBytes> map(const QString &relative) const override;

private:
    QByteArray native(const QString &relative) const;
    SafeFile::Handle open(const QString &relative) const;

    SafeFile::Handle m_root;
    // File names that are not valid UTF-8 cannot be spelled back from their QString; remember their bytes.
    mutable QHash<QString, QByteArray> m_nativeNames;
    // Entries the listing found to be folders: reading them is refused without asking the file system.
    mutable QSet<QString> m_folders;
};
