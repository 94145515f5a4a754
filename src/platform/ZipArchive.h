#pragma once

#include "Expected.h"
#include "SafeFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>

// A read-only view of a ZIP archive that came from a package, so hostile: it is opened from an open
// descriptor or from bytes in memory (never from a path the library would resolve), it lists every entry
// with its kind, and it reads an entry into memory only when the entry is a plain file with a relative
// name inside the archive, below a size cap, and while the archive's total read budget lasts.
class ZipArchive {
public:
    enum class EntryKind { file, directory, symlink, other };

    struct Entry {
        QString name; // as stored, decoded as UTF-8 or CP437
        std::int64_t size = 0;
        std::int64_t compressedSize = 0;
        EntryKind kind = EntryKind::file;
        bool encrypted = false;
        bool operator==(const Entry &) const = default;
    };

    struct Limits {
        qsizetype maxEntries = 65536;
        // The sum of all bytes handed out by `read`, so many small entries cannot add up to a bomb.
        std::int64_t maxTotalBytes = std::int64_t(1) << 30;
    };

    ZipArchive(ZipArchive &&other) noexcept;
    ZipArchive &operator=(ZipArchive &&other) noexcept;
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;
    ~ZipArchive();

    // Reads the archive through its own duplicate of the descriptor; the handle may be closed afterwards.
    static Expected<ZipArchive> open(const SafeFile::Handle &file, const Limits &limits);
    static Expected<ZipArchive> open(const SafeFile::Handle &file) { return open(file, Limits{}); }
    // Reads the archive from memory the caller keeps alive for the archive's lifetime.
    static Expected<ZipArchive> fromMemory(QByteArrayView bytes, const Limits &limits);
    static Expected<ZipArchive> fromMemory(QByteArrayView bytes) { return fromMemory(bytes, Limits{}); }

    const QList<Entry> &entries() const;
    // The index of the first entry with exactly this name.
    std::optional<qsizetype> find(QStringView name) const;
    // The whole entry, when it is a readable file with a safe name and at most `maxBytes` long.
    Expected<QByteArray> read(qsizetype index, std::int64_t maxBytes);
    Expected<QByteArray> read(QStringView name, std::int64_t maxBytes);
    // What `read` has handed out so far.
    std::int64_t bytesRead() const;

    // A relative name that stays inside the folder it is joined to: not empty, not absolute (no leading
    // "/" or "\", no drive letter), no ".." component (either slash counts as a separator), no NUL.
    static bool isSafeName(QStringView name);

private:
    struct Impl;
    explicit ZipArchive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};
