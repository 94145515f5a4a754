#pragma once

#include "platform/Expected.h"
#include "platform/SafeFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// A read-only view of a ZIP archive that came from a package, so hostile: it is opened from an open
// descriptor or from bytes in memory (never from a path the library would resolve), it lists every entry
// with its kind, and it reads an entry into memory only when the entry is a plain file with a relative
// name inside the archive, below a size cap, and while the archive's total read budget lasts.
class ZipArchive {
public:
    enum class EntryKind { file, directory, symlink };

    struct Entry {
        QString name; // as stored, decoded as UTF-8 or CP437
        std::int64_t size = 0;
        std::int64_t compressedSize = 0;
        EntryKind kind = EntryKind::file;
        bool encrypted = false;
        int method = 0; // compression method: 0 stored, 8 deflated, …
        std::uint32_t crc = 0;
        std::uint8_t system = 0;      // the system the entry was made on (3: Unix)
        std::uint32_t attributes = 0; // external attributes; a Unix mode in the upper half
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
    // An archive that every reader takes alike, read without libzip: the directory is read and every local
    // header checked here (see `layoutProblem`, whose finding is the error), and every name must be
    // printable ASCII with no second, Unicode name. Entries are read straight from the bytes.
    static Expected<ZipArchive> openPlain(const SafeFile::Handle &file, const Limits &limits);
    static Expected<ZipArchive> plainFromMemory(QByteArrayView bytes, const Limits &limits);

    const QList<Entry> &entries() const;
    // The index of the first entry with exactly this name.
    std::optional<qsizetype> find(QStringView name) const;
    // The whole entry, when it is a readable file with a safe name and at most `maxBytes` long.
    Expected<QByteArray> read(qsizetype index, std::int64_t maxBytes);
    Expected<QByteArray> read(QStringView name, std::int64_t maxBytes);
    // The first `maxBytes` bytes of a plain-file entry (all of it when the entry is no longer), inflating
    // no further than that. An entry read to its end has its size and CRC checked, as with `read`.
    Expected<QByteArray> readHead(qsizetype index, std::int64_t maxBytes);
    // Streams a whole plain-file entry to `sink` piece by piece (never more than a few hundred KB held),
    // with its size and CRC checked at the end; `sink` returns false to end the copy (a stop, a failed
    // write), which then fails. Does not count against the read budget: nothing is kept in memory.
    using Sink = std::function<bool(QByteArrayView piece)>;
    Expected<std::int64_t> copyEntry(qsizetype index, const Sink &sink);
    // The path a symbolic-link entry names, as stored (at most 4096 bytes, CRC checked).
    Expected<QByteArray> linkTarget(qsizetype index);
    // What `read`, `readHead` and `linkTarget` have handed out so far.
    std::int64_t bytesRead() const;
    // The archive's declared unpacked total: the sum of its entries' sizes.
    std::int64_t declaredTotal() const;

    // Why the archive is not one that every reader takes alike, or nothing: the archive does not start at
    // its first byte, the directory is split over disks or is not followed by its end record, an entry is
    // encrypted, compressed otherwise than stored or deflated, needs a newer reader, overlaps another or
    // the directory, or its local header disagrees with its directory record. Reads every local header, once:
    // an archive found plain is not checked again.
    std::optional<QString> layoutProblem() const;

    // Reads are serialised inside; one archive may be read from several threads at once.

    // A relative name that stays inside the folder it is joined to: not empty, not absolute (no leading
    // "/" or "\", no drive letter), no ".." component (either slash counts as a separator), no NUL.
    static bool isSafeName(QStringView name);

private:
    struct Impl;
    explicit ZipArchive(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};
