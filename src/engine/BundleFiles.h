#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>

// Bytes of one file, owned by whatever produced them (a memory mapping, a buffer).
class FileBytes {
public:
    virtual ~FileBytes() = default;
    virtual QByteArrayView bytes() const = 0;
};

// The files of one application bundle, listed and read by path relative to the bundle. The inspection
// reads only through this, so it does not care where the bytes come from. Only regular files are ever
// read: folders, links that lead out of the bundle, devices and pipes read as missing. Once listed, a
// bundle may be read from several threads at once.
class BundleFiles {
public:
    virtual ~BundleFiles() = default;

    // Every entry below the bundle, folders included, without hidden entries (names starting with ".")
    // or anything below a hidden folder. Each folder's entries sorted by name in code-point order, a
    // folder before its content; "/"-separated, no leading "/".
    virtual QStringList list() const = 0;
    // Names of the entries directly inside the bundle folder, hidden ones included, in the same order.
    virtual QStringList topLevelNames() const = 0;

    // The size of a readable regular file, or nothing.
    virtual std::optional<std::int64_t> fileSize(const QString &relative) const = 0;
    // The first `maxBytes` bytes (all of them when negative) of a regular file, or nothing.
    virtual std::optional<QByteArray> read(const QString &relative, std::int64_t maxBytes = -1) const = 0;
    // The whole file without copying it where possible, or nothing.
    virtual std::unique_ptr<FileBytes> map(const QString &relative) const = 0;
    // At least the first `maxBytes` bytes of a file (possibly all of it), or nothing. Where bytes have to
    // be decompressed, no more than asked for are.
    virtual std::unique_ptr<FileBytes> mapHead(const QString &relative, std::int64_t maxBytes) const
    {
        (void)maxBytes;
        return map(relative);
    }
};
