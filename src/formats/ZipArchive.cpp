/*
 * Reads zip archives in two ways: through libzip's handle, or straight from the archive's bytes
 * once the layout check has found where the data of every entry starts. Impl::open takes the entry
 * list from libzip, while Impl::openPlain takes it from the directory parsed by layoutProblem and
 * has no libzip handle at all. When layoutProblem finds nothing wrong it fills dataOffsets and
 * heads, and from then on reads and copies bypass libzip and its mutex. It fills them without a
 * lock, so it has to finish before other threads use the archive. Entries, offsets and heads share
 * one index, the order of the directory.
 */
#include "formats/ZipArchive.h"

#include "platform/Parallel.h"

#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>

#include <zip.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Problems found by the code here carry libzip's own ZIP_ER_ codes, so a caller handles them like
// errors that libzip reports itself.
AppError zipError(int code, const QString &message)
{
    return {QStringLiteral("zip"), code, message};
}

// The text belongs to the libzip error object, so this has to run before zip_error_fini or before
// the object owning the error is closed.
AppError zipError(zip_error_t *error)
{
    return zipError(zip_error_code_zip(error), QString::fromUtf8(zip_error_strerror(error)));
}

AppError notAnArchive()
{
    return zipError(ZIP_ER_NOZIP, QStringLiteral("Not a zip archive"));
}

// What the entry is. A link is known by the Unix mode that archivers on Unix keep in the upper half of the
// external attributes; otherwise the trailing slash alone decides, as unpackers decide it: a stored mode
// that claims a folder, a device or a pipe for a name without the slash still unpacks as a plain file.
ZipArchive::EntryKind kindOf(std::uint8_t system, std::uint32_t attributes, const QString &name)
{
    // The mode sits in the upper 16 bits: attributes 0xA1FF0000 give 0xA1FF, octal 120777, which
    // is a link. The same bits from a non-Unix system are ignored.
    if (system == ZIP_OPSYS_UNIX && S_ISLNK(static_cast<mode_t>(attributes >> 16)))
        return ZipArchive::EntryKind::symlink;
    // "docs/" is a directory; "docs" is a file even when its stored mode says folder.
    return name.endsWith(QLatin1Char('/')) ? ZipArchive::EntryKind::directory : ZipArchive::EntryKind::file;
}

// Reads a little-endian number of up to 8 bytes by starting at the highest byte: 50 4B 05 06
// becomes 0x06054B50. It knows no bounds, so the caller must have made sure that `bytes` bytes are
// there.
std::uint64_t le(const unsigned char *p, int bytes)
{
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

// The raw records of the archive, for the layout check; libzip keeps its own view of them to itself.
struct RawEntry {
    QByteArrayView name; // inside the directory's bytes
    // The offset and both sizes are 64 bits wide because a zip64 field may replace the 32-bit
    // value of the record.
    std::uint64_t localOffset = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    // Bit 3 (0x08) says that CRC and sizes follow the data in a descriptor; bits 0 and 6 (0x41)
    // mark encryption.
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    // The low byte is the zip version times ten, so 45 stands for 4.5.
    std::uint16_t versionNeeded = 0;
    // Two bytes in the directory record but four in a zip64 field, hence the wider type.
    std::uint32_t disk = 0;
    std::uint8_t system = 0;
    std::uint32_t attributes = 0;
};

// Whether an extra field block holds a field with this id.
bool hasExtraField(QByteArrayView extra, std::uint64_t wanted)
{
    // Each field is a 2-byte id, a 2-byte length and that many bytes. A field counts as found by
    // its id even if its length runs past the block, and one to three stray bytes at the end are
    // ignored.
    for (qsizetype at = 0; at + 4 <= extra.size();) {
        const auto *p = reinterpret_cast<const unsigned char *>(extra.data()) + at;
        if (le(p, 2) == wanted)
            return true;
        // A field with 9 bytes of content moves on by 13. A length past the end simply ends the
        // loop.
        at += 4 + qsizetype(le(p + 2, 2));
    }
    return false;
}

// The Info-ZIP field that gives an entry a second, Unicode name; readers differ in using it.
constexpr std::uint64_t unicodePathField = 0x7075;

// Fills the fields the 32-bit record marks as 0xFFFFFFFF (0xFFFF for the disk) from a zip64 extra field.
bool applyZip64(QByteArrayView extra, RawEntry &e, bool wantSize, bool wantCompressed, bool wantOffset,
                bool wantDisk)
{
    qsizetype at = 0;
    while (at + 4 <= extra.size()) {
        const auto *p = reinterpret_cast<const unsigned char *>(extra.data()) + at;
        const auto id = le(p, 2);
        const auto length = qsizetype(le(p + 2, 2));
        // A field that overruns the block makes the whole block unusable, even when no value was
        // wanted from it.
        if (at + 4 + length > extra.size())
            return false;
        // Id 1 is the zip64 field. The first one decides; whatever follows it is not looked at.
        if (id == 1) {
            const unsigned char *field = p + 4;
            qsizetype left = length;
            const auto take = [&](std::uint64_t &into, int bytes) {
                // A field too short for a wanted value fails the entry; surplus bytes are ignored.
                if (left < bytes)
                    return false;
                into = le(field, bytes);
                field += bytes;
                left -= bytes;
                return true;
            };
            std::uint64_t disk = 0;
            // The field holds only the values that the record marks, always in this order, so the
            // order of the calls matters. With just the offset marked, the first 8 bytes are the
            // offset; with size and offset marked, the offset is bytes 8 to 15.
            if ((wantSize && !take(e.size, 8)) || (wantCompressed && !take(e.compressedSize, 8)) ||
                (wantOffset && !take(e.localOffset, 8)) || (wantDisk && !take(disk, 4)))
                return false;
            if (wantDisk)
                e.disk = std::uint32_t(disk);
            return true;
        }
        at += 4 + length;
    }
    // No zip64 field is fine as long as the record marked nothing; a marker without a value behind
    // it is damage.
    return !(wantSize || wantCompressed || wantOffset || wantDisk);
}

// A raw-deflate inflater that is reset, not rebuilt, for every entry.
class Inflater {
public:
    z_stream stream{};
    // The stream's next_in points into this buffer while an entry is read from a file, so it must
    // not change until inflate has used it up.
    QByteArray input; // compressed bytes, the buffer reused

    // Each thread has one inflater, and every call resets it. An entry must therefore be finished
    // before the same thread asks again. If a reset fails, ready() stays false for that thread
    // from then on.
    static Inflater &forThisThread()
    {
        thread_local Inflater inflater;
        inflater.m_ready = inflater.m_ready && ::inflateReset(&inflater.stream) == Z_OK;
        inflater.stream.next_in = nullptr; // the reset leaves the last entry's input behind
        // With no input left over, readDirect fetches the first piece of its own entry; otherwise
        // the unread rest of an earlier short head would be inflated as the start of this one.
        inflater.stream.avail_in = 0;
        return inflater;
    }
    bool ready() const { return m_ready; }
    // zlib's internal state refers back to its z_stream, so a copied or moved stream would not
    // work.
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;
    ~Inflater()
    {
        if (m_ready)
            ::inflateEnd(&stream);
    }

private:
    // Negative window bits mean raw deflate, without zlib's header and checksum, as zip stores it;
    // the CRC is therefore checked separately. The call writes into `stream`, which is declared
    // before m_ready and so is already zeroed, and the zeroed hooks select zlib's default
    // allocator.
    Inflater() : m_ready(::inflateInit2(&stream, -MAX_WBITS) == Z_OK) {}
    bool m_ready;
};

} // namespace

// The state behind ZipArchive. The archive's bytes come from `fd` when it is not negative and from
// `memory` otherwise; `zip` is an additional way in that only Impl::open sets up.
struct ZipArchive::Impl {
    // Null for an archive opened by openPlain, whose reads depend on dataOffsets alone.
    zip_t *zip = nullptr;
    // The position in this list is also libzip's entry index and the index into dataOffsets and
    // heads, so the list must not be reordered or filtered.
    QList<Entry> entries;
    Limits limits;
    QMutex mutex; // libzip's archive handle is not safe to use from two threads at once
    // Raw access for the layout check: a descriptor of our own, or the caller's memory.
    int fd = -1;
    // Not owned: the caller's bytes have to outlive the archive.
    QByteArrayView memory;
    // The bound for raw access: readAt refuses a range that does not lie wholly within it.
    std::int64_t archiveSize = 0;
    // Where each entry's data starts, once the layout check has vouched for every local header: reads then
    // go to the bytes directly, on any number of threads, instead of through libzip's single handle.
    mutable std::vector<std::uint64_t> dataOffsets;
    // The first bytes of each entry's data, taken from the layout check's read of the local header: the
    // short heads asked of thousands of entries (a file's magic) then cost no read of their own.
    struct Head {
        std::array<char, 8> bytes{};
        // How many of the bytes are valid. Zero also covers an entry whose data could not be
        // inflated, which then goes through an ordinary read.
        std::uint8_t length = 0;
    };
    mutable std::vector<Head> heads;
    // Bytes granted to reads so far. It is atomic because direct reads run on several threads
    // without the mutex.
    std::atomic<std::int64_t> handedOut{0};

    ~Impl()
    {
        // Discarding closes the archive without writing and releases its source, along with the
        // stream the source owns. The descriptor below is a separate duplicate, so both have to be
        // closed.
        if (zip)
            zip_discard(zip);
        if (fd >= 0)
            ::close(fd);
    }

    // Exactly `length` bytes at `offset` into `into` (whose storage is reused), or false.
    bool readAt(std::uint64_t offset, qsizetype length, QByteArray &into) const
    {
        // Written as a subtraction so that a huge offset cannot wrap the sum. With an archive of
        // 100 bytes, offset 90 leaves 10, and a length of 20 is refused.
        if (length < 0 || offset > std::uint64_t(archiveSize) ||
            std::uint64_t(length) > std::uint64_t(archiveSize) - offset)
            return false;
        // The buffer already has its new size if the read then fails, so its content means nothing
        // after a false result.
        into.resize(length);
        if (fd < 0) {
            std::memcpy(into.data(), memory.data() + offset, size_t(length));
            return true;
        }
        qsizetype done = 0;
        while (done < length) {
            // pread names its own position, so threads can share the descriptor and the position
            // it shares with the caller's handle never moves. It may deliver less than asked,
            // hence the loop.
            const ssize_t got = ::pread(fd, into.data() + done, size_t(length - done), off_t(offset) + done);
            if (got < 0 && errno == EINTR)
                continue;
            // Zero means that the file is now shorter than the size noted at opening; it counts as
            // a failure, not as a short read.
            if (got <= 0)
                return false;
            done += got;
        }
        return true;
    }

    std::optional<QByteArray> bytesAt(std::uint64_t offset, qsizetype length) const
    {
        QByteArray out;
        if (!readAt(offset, length, out))
            return std::nullopt;
        return out;
    }

    // With `plainEntries`, the entries are taken from the directory read here (libzip has read nothing)
    // and handed out when there is no problem; names then have to be printable ASCII and given once.
    std::optional<QString> layoutProblem(QList<Entry> *plainEntries) const;
    static Expected<ZipArchive> openPlain(std::unique_ptr<Impl> impl);
    static Head firstBytesOf(const RawEntry &e, QByteArrayView data);
    // `whole` and `link` need the complete content and fail if it exceeds the limit; `head` may
    // stop early. `link` accepts only symlink entries, the other two only plain files.
    enum class Reading { whole, head, link };
    Expected<QByteArray> readEntry(qsizetype index, std::int64_t maxBytes, Reading reading);
    Expected<QByteArray> readDirect(const Entry &entry, std::uint64_t offset, std::int64_t wanted,
                                    bool whole);
    bool takeFromBudget(std::int64_t bytes);
    Expected<std::int64_t> copyDirect(const Entry &entry, std::uint64_t offset, const Sink &sink) const;

    // `makeSource` creates the libzip source or fills in the error.
    template <typename MakeSource>
    static Expected<ZipArchive> open(MakeSource makeSource, const Limits &limits)
    {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t *source = makeSource(&error);
        if (!source) {
            const AppError failure = zipError(&error);
            zip_error_fini(&error);
            return failure;
        }
        // On success the archive takes over the source; on failure the source still belongs to
        // this function and has to be freed.
        zip_t *zip = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!zip) {
            zip_source_free(source);
            // Built before zip_error_fini, which releases the message text.
            const AppError failure = zipError(&error);
            zip_error_fini(&error);
            return failure;
        }
        zip_error_fini(&error);
        // From here on impl owns the handle, so each early return below closes it too. The error
        // is copied into the result before that happens.
        auto impl = std::make_unique<Impl>();
        impl->zip = zip;
        impl->limits = limits;
        const zip_int64_t count = zip_get_num_entries(zip, 0);
        // Refused before any memory is reserved for the entries.
        if (count < 0 || count > limits.maxEntries)
            return zipError(ZIP_ER_INCONS, QStringLiteral("The archive holds too many entries"));
        impl->entries.reserve(count);
        for (zip_int64_t i = 0; i < count; ++i) {
            const auto index = static_cast<zip_uint64_t>(i);
            zip_stat_t st;
            zip_stat_init(&st);
            // With this flag libzip converts names that are not marked as UTF-8 from a guessed
            // encoding, so the name can be read as UTF-8 below.
            if (zip_stat_index(zip, index, ZIP_FL_ENC_GUESS, &st) != 0)
                return zipError(zip_get_error(zip));
            Entry entry;
            entry.name = (st.valid & ZIP_STAT_NAME) && st.name ? QString::fromUtf8(st.name) : QString();
            // `valid` tells which fields libzip filled in. The size is capped because Entry keeps
            // it signed: 2^63 or more would turn negative and slip under every size limit.
            entry.size = (st.valid & ZIP_STAT_SIZE)
                             ? static_cast<std::int64_t>(qMin<zip_uint64_t>(st.size, INT64_MAX))
                             : 0;
            entry.compressedSize =
                (st.valid & ZIP_STAT_COMP_SIZE)
                    ? static_cast<std::int64_t>(qMin<zip_uint64_t>(st.comp_size, INT64_MAX))
                    : 0;
            entry.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
            entry.method = (st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : 0;
            entry.crc = (st.valid & ZIP_STAT_CRC) ? st.crc : 0;
            zip_file_get_external_attributes(zip, index, 0, &entry.system, &entry.attributes);
            // Needs the name and the attributes, so it comes after both.
            entry.kind = kindOf(entry.system, entry.attributes, entry.name);
            impl->entries.append(entry);
        }
        return ZipArchive(std::move(impl));
    }
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// The moves and the destructor are defined here because they destroy or replace an Impl, whose
// full type is known only in this file. A moved-from archive has no Impl left and may only be
// assigned to or destroyed.
ZipArchive::ZipArchive(ZipArchive &&other) noexcept = default;
ZipArchive &ZipArchive::operator=(ZipArchive &&other) noexcept = default;
ZipArchive::~ZipArchive() = default;

// Three descriptors refer to the file afterwards: the caller's, one that libzip owns through a
// FILE, and one kept in Impl for raw reads. The caller can close its own at any time.
Expected<ZipArchive> ZipArchive::open(const SafeFile::Handle &file, const Limits &limits)
{
    if (!file.isOpen())
        return zipError(ZIP_ER_OPEN, QStringLiteral("The archive could not be opened"));
    if (file.size() <= 0)
        return notAnArchive();
    // The close-on-exec variant keeps the duplicate out of programs that this process starts.
    const int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return AppError::system(errno, QStringLiteral("Duplicating the archive's descriptor"));
    // The duplicate shares its offset with the caller's descriptor; libzip seeks before every read.
    FILE *stream = ::fdopen(fd, "rb");
    if (!stream) {
        // close may overwrite errno, so the reason for the failure is kept first.
        const int saved = errno;
        ::close(fd);
        return AppError::system(saved, QStringLiteral("Opening the archive"));
    }
    Expected<ZipArchive> archive = Impl::open(
        [stream](zip_error_t *error) {
            // The range from 0 with length -1 is the whole file. Once the source exists it closes
            // the stream itself; if it could not be created, nobody else would.
            zip_source_t *source = zip_source_filep_create(stream, 0, -1, error);
            if (!source)
                std::fclose(stream);
            return source;
        },
        limits);
    if (archive) {
        // Read with pread, not mapped: a mapping would count every page looked at as resident.
        archive->m_impl->fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
        archive->m_impl->archiveSize = file.size();
    }
    return archive;
}

Expected<ZipArchive> ZipArchive::fromMemory(QByteArrayView bytes, const Limits &limits)
{
    // libzip reads nothing as an empty archive; an archive always has at least its end record.
    if (bytes.isEmpty())
        return notAnArchive();
    Expected<ZipArchive> archive = Impl::open(
        [bytes](zip_error_t *error) {
            // The 0 tells libzip not to free the buffer. It reads the caller's bytes in place, so
            // they have to stay alive and unchanged as long as the archive.
            return zip_source_buffer_create(bytes.data(), static_cast<zip_uint64_t>(bytes.size()), 0, error);
        },
        limits);
    if (archive) {
        archive->m_impl->memory = bytes;
        archive->m_impl->archiveSize = bytes.size();
    }
    return archive;
}

const QList<ZipArchive::Entry> &ZipArchive::entries() const
{
    return m_impl->entries;
}

// A linear search for the exact name. Where a name occurs twice, the first entry in directory
// order wins.
std::optional<qsizetype> ZipArchive::find(QStringView name) const
{
    for (qsizetype i = 0; i < m_impl->entries.size(); ++i)
        if (m_impl->entries[i].name == name)
            return i;
    return std::nullopt;
}

Expected<QByteArray> ZipArchive::read(QStringView name, std::int64_t maxBytes)
{
    const std::optional<qsizetype> index = find(name);
    if (!index)
        return zipError(ZIP_ER_NOENT, QStringLiteral("No entry named %1").arg(name));
    return read(*index, maxBytes);
}

// A negative maxBytes sets no limit for this entry; the archive's total budget still applies.
Expected<QByteArray> ZipArchive::read(qsizetype index, std::int64_t maxBytes)
{
    return m_impl->readEntry(index, maxBytes, Impl::Reading::whole);
}

// Gives the first maxBytes bytes, or the whole entry if it is no longer than that. Only in the
// second case is the CRC checked, since it covers the complete content.
Expected<QByteArray> ZipArchive::readHead(qsizetype index, std::int64_t maxBytes)
{
    return m_impl->readEntry(index, maxBytes, Impl::Reading::head);
}

Expected<QByteArray> ZipArchive::linkTarget(qsizetype index)
{
    // The index is tested first, so the kind is never looked up out of range.
    if (index < 0 || index >= m_impl->entries.size() || m_impl->entries[index].kind != EntryKind::symlink)
        return zipError(ZIP_ER_INVAL, QStringLiteral("The entry is not a link"));
    // A longer target is refused, not cut short, because a link has to be read whole.
    return m_impl->readEntry(index, 4096, Impl::Reading::link);
}

// The common path of read, readHead and linkTarget. The entry's name, kind and encryption are
// settled first, so a refused entry costs nothing from the budget; only then is the source of the
// bytes chosen.
Expected<QByteArray> ZipArchive::Impl::readEntry(qsizetype index, std::int64_t maxBytes, Reading reading)
{
    if (index < 0 || index >= entries.size())
        return zipError(ZIP_ER_INVAL, QStringLiteral("No such entry"));
    const Entry &entry = entries[index];
    if (!isSafeName(entry.name))
        return zipError(ZIP_ER_INVAL, QStringLiteral("The entry's name leaves the archive"));
    if (entry.kind != (reading == Reading::link ? EntryKind::symlink : EntryKind::file))
        return zipError(ZIP_ER_INVAL, QStringLiteral("The entry is not a plain file"));
    if (entry.encrypted)
        return zipError(ZIP_ER_ENCRNOTSUPP, QStringLiteral("The entry is encrypted"));
    // For an entry of 100 bytes, limits of -1, 100 and 500 are whole reads; 40 is a partial one,
    // which only a head may be.
    const bool whole = maxBytes < 0 || maxBytes >= entry.size;
    if (reading != Reading::head && !whole)
        return zipError(ZIP_ER_INCONS, QStringLiteral("The entry is too large"));
    const std::int64_t wanted = whole ? entry.size : maxBytes;
    // Charged before any data is read, and not given back if the read then fails.
    if (!takeFromBudget(wanted))
        return zipError(ZIP_ER_INCONS, QStringLiteral("The entry is too large"));
    // The sizes match only after layoutProblem has succeeded, which makes this the test for direct
    // access.
    if (dataOffsets.size() == size_t(entries.size())) {
        // Kept bytes serve partial reads only, as no CRC was checked for them: with 8 bytes kept,
        // a request for 4 is answered here without touching the file.
        if (!whole && heads.size() == dataOffsets.size() && wanted <= heads[size_t(index)].length)
            return QByteArray(heads[size_t(index)].bytes.data(), qsizetype(wanted));
        return readDirect(entry, dataOffsets[size_t(index)], wanted, whole);
    }
    if (!zip)
        return zipError(ZIP_ER_INTERNAL, QStringLiteral("The entry cannot be read"));
    // Held until the function returns, so that reading, fetching the error and closing the entry
    // cannot mix with another thread's use of the handle.
    const QMutexLocker lock(&mutex);

    zip_file_t *file = zip_fopen_index(zip, static_cast<zip_uint64_t>(index), 0);
    if (!file)
        return zipError(zip_get_error(zip));
    // Reads straight into the result, which grows with the data instead of trusting the declared size
    // for a large allocation. A whole read goes on to the end of the stream, so libzip checks the CRC,
    // and one byte past the declared size is enough to refuse a stream that inflates beyond it.
    QByteArray bytes(qsizetype(qMin<std::int64_t>(wanted + (whole ? 1 : 0), 64 << 20)), Qt::Uninitialized);
    qsizetype filled = 0;
    bool failed = false;
    bool overlong = false;
    for (;;) {
        // For a whole entry of 100 bytes the limit is 101: reaching 101 shows that the stream is
        // too long, and stopping at 100 means it ended where it should.
        const std::int64_t limit = whole ? wanted + 1 : wanted;
        if (filled >= limit)
            break;
        // Doubles up to the limit: an entry of 200 MiB gets buffers of 64 MiB, 128 MiB and then
        // 200 MiB plus one byte.
        if (filled == bytes.size())
            bytes.resize(qsizetype(qMin<std::int64_t>(limit, std::int64_t(bytes.size()) * 2)));
        const zip_int64_t got = zip_fread(file, bytes.data() + filled, zip_uint64_t(bytes.size() - filled));
        // A CRC mismatch arrives here as well, as an error from the read that reaches the end of
        // the data.
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0)
            break;
        filled += qsizetype(got);
    }
    overlong = filled > wanted;
    bytes.truncate(filled);
    // The error belongs to the open entry, so it is copied out before zip_fclose frees it.
    AppError failure;
    if (failed)
        failure = zipError(zip_file_get_error(file));
    zip_fclose(file);
    if (failed)
        return failure;
    // A stream that ended early is caught here too: its read succeeded but left fewer bytes than
    // declared.
    if (overlong || bytes.size() != wanted)
        return zipError(ZIP_ER_INCONS, QStringLiteral("The entry's data does not match its size"));
    return bytes;
}

// Passes the content on in pieces, so memory use does not grow with the entry. Size and CRC are
// settled only at the end, so after an error the sink may already hold part of the data and has to
// drop it. The bytes copied are not counted in bytesRead.
Expected<std::int64_t> ZipArchive::copyEntry(qsizetype index, const Sink &sink)
{
    Impl &d = *m_impl;
    if (index < 0 || index >= d.entries.size())
        return zipError(ZIP_ER_INVAL, QStringLiteral("No such entry"));
    const Entry &entry = d.entries[index];
    if (!isSafeName(entry.name))
        return zipError(ZIP_ER_INVAL, QStringLiteral("The entry's name leaves the archive"));
    if (entry.kind != EntryKind::file)
        return zipError(ZIP_ER_INVAL, QStringLiteral("The entry is not a plain file"));
    if (entry.encrypted)
        return zipError(ZIP_ER_ENCRNOTSUPP, QStringLiteral("The entry is encrypted"));
    if (d.dataOffsets.size() == size_t(d.entries.size()))
        return d.copyDirect(entry, d.dataOffsets[size_t(index)], sink);
    if (!d.zip)
        return zipError(ZIP_ER_INTERNAL, QStringLiteral("The entry cannot be read"));
    // Held while the sink runs, so on this path the sink must not read from the same archive: the
    // mutex is not recursive and the thread would block itself.
    const QMutexLocker lock(&d.mutex);
    zip_file_t *file = zip_fopen_index(d.zip, static_cast<zip_uint64_t>(index), 0);
    if (!file)
        return zipError(zip_get_error(d.zip));
    QByteArray buffer(256 << 10, Qt::Uninitialized);
    std::int64_t total = 0;
    std::optional<AppError> failure;
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer.data(), zip_uint64_t(buffer.size()));
        if (got < 0) {
            failure = zipError(zip_file_get_error(file));
            break;
        }
        // The loop goes on to the end of the stream instead of stopping at the declared size,
        // which is what makes libzip check the CRC.
        if (got == 0)
            break;
        total += got;
        // Tested before the sink is called, so the sink never receives more than the declared
        // size.
        if (total > entry.size) {
            failure = zipError(ZIP_ER_INCONS, QStringLiteral("The entry's data does not match its size"));
            break;
        }
        if (!sink(QByteArrayView(buffer.constData(), qsizetype(got)))) {
            failure = zipError(ZIP_ER_CANCELLED, QStringLiteral("Copying the entry was stopped"));
            break;
        }
    }
    zip_fclose(file);
    if (failure)
        return *failure;
    if (total != entry.size)
        return zipError(ZIP_ER_INCONS, QStringLiteral("The entry's data does not match its size"));
    return total;
}

// The counterpart of copyEntry's libzip loop for an archive with known offsets. It changes no
// member, so several entries can be copied at once.
Expected<std::int64_t> ZipArchive::Impl::copyDirect(const Entry &entry, std::uint64_t offset,
                                                    const Sink &sink) const
{
    const auto damaged = [] {
        return zipError(ZIP_ER_INCONS, QStringLiteral("The entry's data does not match its size"));
    };
    const auto stopped = [] {
        return zipError(ZIP_ER_CANCELLED, QStringLiteral("Copying the entry was stopped"));
    };
    constexpr qsizetype piece = 256 << 10;
    const auto compressed = std::uint64_t(entry.compressedSize);
    uLong crc = ::crc32_z(0, nullptr, 0);
    QByteArray input;
    // Stored data is passed on as it is, so both sizes must be equal. 600 KiB go out as pieces of
    // 256, 256 and 88 KiB; an empty entry never calls the sink.
    if (entry.method == ZIP_CM_STORE) {
        if (entry.compressedSize != entry.size)
            return damaged();
        std::uint64_t done = 0;
        while (done < compressed) {
            const auto length = qsizetype(qMin<std::uint64_t>(piece, compressed - done));
            if (!readAt(offset + done, length, input))
                return damaged();
            crc = ::crc32_z(crc, reinterpret_cast<const Bytef *>(input.constData()), size_t(length));
            if (!sink(QByteArrayView(input)))
                return stopped();
            done += std::uint64_t(length);
        }
        if (crc != entry.crc)
            return zipError(ZIP_ER_CRC, QStringLiteral("CRC error"));
        return entry.size;
    }
    if (entry.method != ZIP_CM_DEFLATE)
        return zipError(ZIP_ER_COMPNOTSUPP, QStringLiteral("Compression method not supported"));
    // A stream of its own, not the thread's Inflater: the sink runs between two inflate calls, and
    // a read it makes on this thread would reset the shared one halfway through.
    z_stream stream{};
    if (::inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return zipError(ZIP_ER_MEMORY, QStringLiteral("Cannot inflate"));
    // Releases the stream on every way out, including a stop by the sink.
    const auto end = qScopeGuard([&stream] { ::inflateEnd(&stream); });
    QByteArray out(piece, Qt::Uninitialized);
    std::uint64_t consumed = 0;
    std::int64_t total = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        // New input is read only once the old is used up, because the read overwrites the buffer
        // that next_in points into.
        if (stream.avail_in == 0) {
            const auto length = qsizetype(qMin<std::uint64_t>(piece, compressed - consumed));
            if (length == 0 || !readAt(offset + consumed, length, input))
                return damaged(); // the data ran out before the stream ended
            stream.next_in = reinterpret_cast<Bytef *>(input.data());
            stream.avail_in = uInt(length);
            consumed += std::uint64_t(length);
        }
        // The whole output buffer is offered again each time; the sink has already had the
        // previous piece.
        stream.next_out = reinterpret_cast<Bytef *>(out.data());
        stream.avail_out = uInt(out.size());
        status = ::inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible just now, usually for want of input,
        // and the next turn supplies more.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            return zipError(ZIP_ER_INCONS, QStringLiteral("The entry's data is damaged"));
        const auto produced = qsizetype(out.size() - qsizetype(stream.avail_out));
        // Input is left and the output buffer was empty, yet nothing came out: another turn would
        // do the same forever.
        if (produced == 0 && status == Z_BUF_ERROR && stream.avail_in != 0)
            return zipError(ZIP_ER_INCONS, QStringLiteral("The entry's data is damaged"));
        total += produced;
        // Comes before the sink call, so data beyond the declared size is not passed on.
        if (total > entry.size)
            return damaged();
        crc = ::crc32_z(crc, reinterpret_cast<const Bytef *>(out.constData()), size_t(produced));
        if (produced > 0 && !sink(QByteArrayView(out.constData(), produced)))
            return stopped();
    }
    if (total != entry.size)
        return damaged();
    if (crc != entry.crc)
        return zipError(ZIP_ER_CRC, QStringLiteral("CRC error"));
    return total;
}

// What is handed out counts against the archive's budget as soon as it is asked for.
bool ZipArchive::Impl::takeFromBudget(std::int64_t bytes)
{
    std::int64_t spent = handedOut.load();
    do {
        // Written as a subtraction so that a huge request cannot overflow: with a budget of 1000
        // and 900 spent, 200 is more than the 100 left and is refused. If another thread changes
        // the counter in between, the exchange reloads `spent` and the test runs again.
        if (bytes > limits.maxTotalBytes - spent)
            return false;
    } while (!handedOut.compare_exchange_weak(spent, spent + bytes));
    return true;
}

// Reads without the mutex: the working state is either local or in the thread's own Inflater, so
// several threads can be in here at once.
Expected<QByteArray> ZipArchive::Impl::readDirect(const Entry &entry, std::uint64_t offset,
                                                  std::int64_t wanted, bool whole)
{
    const auto damaged = [] {
        return zipError(ZIP_ER_INCONS, QStringLiteral("The entry's data does not match its size"));
    };
    const auto compressed = std::uint64_t(entry.compressedSize);
    if (entry.method == ZIP_CM_STORE) {
        if (whole && entry.compressedSize != entry.size)
            return damaged();
        // Asking for no more than the compressed size keeps a read out of the next entry; if that
        // is less than wanted, the size test below fails.
        std::optional<QByteArray> bytes =
            bytesAt(offset, qsizetype(qMin<std::uint64_t>(std::uint64_t(wanted), compressed)));
        if (!bytes || bytes->size() != wanted)
            return damaged();
        // The CRC covers the complete content, so a partial read cannot be compared with it.
        if (whole && ::crc32_z(0, reinterpret_cast<const Bytef *>(bytes->constData()),
                               size_t(bytes->size())) != entry.crc)
            return zipError(ZIP_ER_CRC, QStringLiteral("CRC error"));
        return std::move(*bytes);
    }
    if (entry.method != ZIP_CM_DEFLATE)
        return zipError(ZIP_ER_COMPNOTSUPP, QStringLiteral("Compression method not supported"));

    // Thousands of short heads are read one after another: each thread keeps its inflater (and the
    // inflater its window) from one entry to the next.
    Inflater &inflater = Inflater::forThisThread();
    if (!inflater.ready())
        return zipError(ZIP_ER_MEMORY, QStringLiteral("Cannot inflate"));
    z_stream &stream = inflater.stream;
    // Compressed bytes are read in pieces that grow, so a short head costs a short read. One byte past the
    // declared size is room enough to notice a stream that inflates beyond it.
    QByteArray out(qsizetype(qMin<std::int64_t>(wanted + (whole ? 1 : 0), 64 << 20)), Qt::Uninitialized);
    qsizetype filled = 0;
    std::uint64_t consumed = 0;
    // Half the wanted size, within bounds: 100 bytes wanted start with 512, 100 KiB with 50 KiB,
    // and 1 MiB with 256 KiB.
    qsizetype piece = qsizetype(std::clamp<std::int64_t>(wanted / 2, 512, 256 << 10));
    QByteArray &input = inflater.input;
    int status = Z_OK;
    const std::int64_t limit = whole ? wanted + 1 : wanted;
    // A whole read has room for one more byte than declared, so the loop runs on until the stream
    // reports its end. Even an entry of size 0 has to show a proper end; a head stops as soon as
    // it is full.
    while (filled < limit && status != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            // In memory the compressed bytes are used where they are; otherwise read piece by piece.
            const std::uint64_t wantedIn = fd < 0 ? std::uint64_t(1) << 30 : std::uint64_t(piece);
            // The bound of 1 GiB for memory keeps the length within zlib's 32-bit counter; a
            // larger entry takes further turns.
            const auto length = qsizetype(qMin<std::uint64_t>(wantedIn, compressed - consumed));
            // Memory is used without going through readAt, so the archive's end has to be tested
            // here.
            if (length == 0 || offset + consumed + std::uint64_t(length) > std::uint64_t(archiveSize))
                break; // the data ran out before the stream ended
            if (fd < 0) {
                // zlib declares its input as non-const but only reads it.
                stream.next_in =
                    reinterpret_cast<Bytef *>(const_cast<char *>(memory.data() + offset + consumed));
            } else {
                if (!readAt(offset + consumed, length, input))
                    break;
                stream.next_in = reinterpret_cast<Bytef *>(input.data());
            }
            stream.avail_in = uInt(length);
            consumed += std::uint64_t(length);
            piece = qMin<qsizetype>(piece * 2, 1 << 20);
        }
        if (filled == out.size())
            out.resize(qsizetype(qMin<std::int64_t>(limit, std::int64_t(out.size()) * 2)));
        // Set anew each turn, since growing the array may have moved it.
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + filled);
        stream.avail_out = uInt(qMin<qsizetype>(out.size() - filled, 1 << 30));
        const uInt before = stream.avail_out;
        status = ::inflate(&stream, Z_NO_FLUSH);
        filled += qsizetype(before - stream.avail_out);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
            break;
    }
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
        return zipError(ZIP_ER_INCONS, QStringLiteral("The entry's data is damaged"));
    out.truncate(filled);
    // For a head it only matters that enough bytes came out; the stream need not have reached its
    // end.
    if (!whole)
        return filled == wanted ? Expected<QByteArray>(std::move(out)) : Expected<QByteArray>(damaged());
    if (status != Z_STREAM_END || filled != wanted)
        return damaged();
    if (::crc32_z(0, reinterpret_cast<const Bytef *>(out.constData()), size_t(out.size())) != entry.crc)
        return zipError(ZIP_ER_CRC, QStringLiteral("CRC error"));
    return out;
}

// Counts what reads were granted, including reads that failed afterwards and heads answered from
// memory.
std::int64_t ZipArchive::bytesRead() const
{
    return m_impl->handedOut.load();
}

// The sum of the declared sizes, known before anything is unpacked. It stops at INT64_MAX instead
// of wrapping to a negative number.
std::int64_t ZipArchive::declaredTotal() const
{
    std::int64_t total = 0;
    for (const Entry &entry : m_impl->entries)
        total = entry.size > INT64_MAX - total ? INT64_MAX : total + entry.size;
    return total;
}

// For an archive opened through libzip this also compares the number of directory records with
// libzip's, and success switches later reads to direct access.
std::optional<QString> ZipArchive::layoutProblem() const
{
    return m_impl->layoutProblem(nullptr);
}

Expected<ZipArchive> ZipArchive::openPlain(const SafeFile::Handle &file, const Limits &limits)
{
    if (!file.isOpen())
        return zipError(ZIP_ER_OPEN, QStringLiteral("The archive could not be opened"));
    if (file.size() <= 0)
        return notAnArchive();
    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    impl->fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
    if (impl->fd < 0)
        return AppError::system(errno, QStringLiteral("Duplicating the archive's descriptor"));
    impl->archiveSize = file.size();
    return Impl::openPlain(std::move(impl));
}

// Empty input needs no test of its own, as layoutProblem refuses anything shorter than an end
// record. The bytes have to outlive the archive.
Expected<ZipArchive> ZipArchive::plainFromMemory(QByteArrayView bytes, const Limits &limits)
{
    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    impl->memory = bytes;
    impl->archiveSize = bytes.size();
    return Impl::openPlain(std::move(impl));
}

Expected<ZipArchive> ZipArchive::Impl::openPlain(std::unique_ptr<Impl> impl)
{
    QList<Entry> entries;
    // The list is passed in to ask for the plain rules; impl->entries is still empty here, so
    // there is nothing to compare counts with. The same call fills dataOffsets, without which this
    // archive could not be read.
    if (const std::optional<QString> problem = impl->layoutProblem(&entries))
        return zipError(ZIP_ER_INCONS, *problem);
    impl->entries = std::move(entries);
    return ZipArchive(std::move(impl));
}

// Works from the back: the end record leads to the directory, each directory record to its local
// header, and the headers give the spans that are finally compared in file order. The first
// problem ends it. The members are written only at the very end, so a failed check leaves them as
// they were.
std::optional<QString> ZipArchive::Impl::layoutProblem(QList<Entry> *plainEntries) const
{
    // Checked once: the offsets are kept only for an archive without a problem.
    if (!plainEntries && !entries.isEmpty() && dataOffsets.size() == size_t(entries.size()))
        return std::nullopt;
    constexpr qsizetype endSize = 22;
    if (archiveSize < endSize)
        return QStringLiteral("The archive is too short");
    // The end record, with its comment reaching exactly to the end of the file.
    const qsizetype tailSize = qsizetype(qMin<std::int64_t>(archiveSize, endSize + 65535));
    const std::optional<QByteArray> tail = bytesAt(std::uint64_t(archiveSize - tailSize), tailSize);
    if (!tail)
        return QStringLiteral("The archive cannot be read");
    const auto *t = reinterpret_cast<const unsigned char *>(tail->constData());
    qsizetype end = -1;
    // Searches backwards for a record whose comment ends the file. In a file of 1000 bytes without
    // a comment it is at 978, as 978 + 22 + 0 = 1000; with a 10-byte comment it is at 968. A
    // signature that happens to occur inside a comment is passed over unless its length fits as
    // well.
    for (qsizetype at = tailSize - endSize; at >= 0; --at) {
        if (le(t + at, 4) == 0x06054b50 && at + endSize + qsizetype(le(t + at + 20, 2)) == tailSize) {
            end = at;
            break;
        }
    }
    if (end < 0)
        return QStringLiteral("No end record closes the archive");
    const std::uint64_t endOffset = std::uint64_t(archiveSize - tailSize + end);
    std::uint64_t count = le(t + end + 10, 2);
    std::uint64_t directorySize = le(t + end + 12, 4);
    std::uint64_t directoryOffset = le(t + end + 16, 4);
    std::uint64_t directoryEnd = endOffset;
    // This disk, the directory's disk and the entry count on this disk: a single-file archive has
    // 0, 0 and the total count.
    if (le(t + end + 4, 2) != 0 || le(t + end + 6, 2) != 0 || le(t + end + 8, 2) != count)
        return QStringLiteral("The archive is split over disks");
    // Any field at its maximum means that the real values are in the zip64 end record.
    if (count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) {
        const std::optional<QByteArray> locator =
            endOffset >= 20 ? bytesAt(endOffset - 20, 20) : std::nullopt;
        const auto *l = locator ? reinterpret_cast<const unsigned char *>(locator->constData()) : nullptr;
        // The locator takes up the 20 bytes right before the end record.
        if (!l || le(l, 4) != 0x07064b50 || le(l + 4, 4) != 0 || le(l + 16, 4) > 1)
            return QStringLiteral("The zip64 end record is missing");
        // With zip64 the directory has to end at this record, not at the older end record.
        directoryEnd = le(l + 8, 8);
        const std::optional<QByteArray> end64 = bytesAt(directoryEnd, 56);
        const auto *e = end64 ? reinterpret_cast<const unsigned char *>(end64->constData()) : nullptr;
        // The size field leaves out the first 12 bytes: 44 for the basic record of 56. Together
        // they have to reach exactly to the locator.
        if (!e || le(e, 4) != 0x06064b50 || directoryEnd + 12 + le(e + 4, 8) != endOffset - 20 ||
            le(e + 16, 4) != 0 || le(e + 20, 4) != 0 || le(e + 24, 8) != le(e + 32, 8))
            return QStringLiteral("The zip64 end record is damaged");
        count = le(e + 32, 8);
        directorySize = le(e + 40, 8);
        directoryOffset = le(e + 48, 8);
    }
    // No gap is allowed: a directory from 800 to an end record at 978 has to declare 178 bytes.
    // The first comparison keeps the subtraction from wrapping.
    if (directoryOffset > directoryEnd || directoryEnd - directoryOffset != directorySize)
        return QStringLiteral("The directory does not end where the end record begins");
    // Only for the plain case; Impl::open has already applied this limit to libzip's count.
    if (plainEntries && count > std::uint64_t(limits.maxEntries))
        return QStringLiteral("The archive holds too many entries");
    if ((!plainEntries && count != std::uint64_t(entries.size())) || directorySize > (std::uint64_t(1) << 31))
        return QStringLiteral("The directory does not hold the entries it declares");
    if (count == 0)
        return QStringLiteral("The archive is empty");

    const std::optional<QByteArray> directory = bytesAt(directoryOffset, qsizetype(directorySize));
    if (!directory)
        return QStringLiteral("The directory cannot be read");
    std::vector<RawEntry> raw;
    // Both ways of opening have bounded the count by now, so a made-up number cannot cause a huge
    // reservation.
    raw.reserve(size_t(count));
    QList<Entry> plain;
    if (plainEntries)
        plain.reserve(qsizetype(count));
    const auto *d = reinterpret_cast<const unsigned char *>(directory->constData());
    qsizetype at = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        // 46 bytes is the fixed part of a record; name, extra field and comment follow it.
        if (at + 46 > directory->size() || le(d + at, 4) != 0x02014b50)
            return QStringLiteral("A directory record is damaged");
        const unsigned char *c = d + at;
        const auto nameLength = qsizetype(le(c + 28, 2));
        const auto extraLength = qsizetype(le(c + 30, 2));
        const auto commentLength = qsizetype(le(c + 32, 2));
        if (at + 46 + nameLength + extraLength + commentLength > directory->size())
            return QStringLiteral("A directory record is damaged");
        RawEntry e;
        e.versionNeeded = std::uint16_t(le(c + 6, 2));
        e.flags = std::uint16_t(le(c + 8, 2));
        e.method = std::uint16_t(le(c + 10, 2));
        e.crc = std::uint32_t(le(c + 16, 4));
        e.compressedSize = le(c + 20, 4);
        e.size = le(c + 24, 4);
        e.disk = std::uint32_t(le(c + 34, 2));
        e.localOffset = le(c + 42, 4);
        // The upper byte of the "version made by" field names the system, which kindOf needs to
        // interpret the attributes.
        e.system = std::uint8_t(c[5]);
        e.attributes = std::uint32_t(le(c + 38, 4));
        // A view into `directory`, which therefore has to live until the local headers have been
        // compared.
        e.name = QByteArrayView(*directory).sliced(at + 46, nameLength);
        // The four markers are worked out before the call, so replacing one value does not affect
        // the test of another.
        if (!applyZip64(QByteArrayView(*directory).sliced(at + 46 + nameLength, extraLength), e,
                        e.size == 0xFFFFFFFF, e.compressedSize == 0xFFFFFFFF, e.localOffset == 0xFFFFFFFF,
                        e.disk == 0xFFFF))
            return QStringLiteral("A zip64 field is damaged");
        if (e.disk != 0)
            return QStringLiteral("The archive is split over disks");
        if (e.flags & 0x41)
            return QStringLiteral("An entry is encrypted");
        // 0 is stored and 8 is deflate, the two methods that direct reads handle.
        if (e.method != 0 && e.method != 8)
            return QStringLiteral("An entry is compressed with method %1").arg(e.method);
        if ((e.versionNeeded & 0xFF) > 45)
            return QStringLiteral("An entry needs a newer reader");
        if (plainEntries) {
            // Other bytes are read as UTF-8 by some readers and as code page 437 by others, and a
            // Unicode name field is used by some and not by others.
            if (!std::all_of(e.name.begin(), e.name.end(), [](char b) { return b >= 0x20 && b <= 0x7E; }))
                return QStringLiteral("An entry's name is not printable ASCII");
            if (hasExtraField(QByteArrayView(*directory).sliced(at + 46 + nameLength, extraLength),
                              unicodePathField))
                return QStringLiteral("An entry has a second name");
            Entry entry;
            entry.name = QString::fromLatin1(e.name);
            entry.size = std::int64_t(qMin<std::uint64_t>(e.size, INT64_MAX));
            entry.compressedSize = std::int64_t(qMin<std::uint64_t>(e.compressedSize, INT64_MAX));
            entry.method = e.method;
            entry.crc = e.crc;
            entry.system = e.system;
            entry.attributes = e.attributes;
            entry.kind = kindOf(e.system, e.attributes, entry.name);
            plain.append(std::move(entry));
        }
        // Appended for every record, so its index stays that of the entry.
        raw.push_back(std::move(e));
        // A record with a 9-byte name and nothing else moves on by 55.
        at += 46 + nameLength + extraLength + commentLength;
    }

    // Every local header where the directory says, agreeing with it; the entries' spans in file order
    // must neither overlap each other nor reach into the directory.
    struct Span {
        std::uint64_t start;
        std::uint64_t end;
        // Where the data ends, for an entry whose flag announces a data descriptor that may be missing:
        // some writers set the flag and write none. Such an entry may end there instead, but only when
        // the next local header (or the directory) starts exactly at that byte.
        std::uint64_t dataEnd = 0;
        bool descriptorMayBeMissing = false;
    };
    // Headers are read on a few threads (the reads are system calls); the first problem in directory
    // order is the one reported.
    std::vector<Span> spans(raw.size());
    // Stays in directory order, whereas the spans are sorted by position later.
    std::vector<std::uint64_t> offsets(raw.size());
    std::vector<std::pair<size_t, QString>> problems;
    QMutex problemsMutex;
    std::vector<Head> firstBytes(raw.size());
    const auto check = [&](const RawEntry &e, QByteArray &header, Span &span, std::uint64_t &dataOffset,
                           Head &head) -> std::optional<QString> {
        // One read for the header, its name, (mostly) its extra field and the first bytes of the data.
        const std::uint64_t left =
            std::uint64_t(archiveSize) - qMin<std::uint64_t>(e.localOffset, archiveSize);
        // With a 9-byte name this asks for 551 bytes, or fewer near the end of the archive. An
        // offset past the end leaves 0 and fails.
        if (!readAt(e.localOffset, qsizetype(qMin<std::uint64_t>(30 + e.name.size() + 512, left)), header) ||
            header.size() < 30 ||
            le(reinterpret_cast<const unsigned char *>(header.constData()), 4) != 0x04034b50)
            return QStringLiteral("A local header is missing");
        // The lengths are taken from the local header itself, as its extra field may differ in
        // length from the directory's.
        const auto nameLength =
            qsizetype(le(reinterpret_cast<const unsigned char *>(header.constData()) + 26, 2));
        const auto extraLength =
            qsizetype(le(reinterpret_cast<const unsigned char *>(header.constData()) + 28, 2));
        if (header.size() < 30 + nameLength + extraLength &&
            !readAt(e.localOffset, 30 + nameLength + extraLength, header))
            return QStringLiteral("A local header is cut off");
        // Fetched only now, because the second read may have moved the buffer.
        const auto *h = reinterpret_cast<const unsigned char *>(header.constData());
        const QByteArrayView rest = QByteArrayView(header).sliced(30, nameLength + extraLength);
        // The XOR keeps the differing flags: 0x08 here and 0x00 in the directory give 0x08, a
        // disagreement about the data descriptor. Other flag differences are let through.
        if (rest.first(nameLength) != e.name || le(h + 8, 2) != e.method ||
            ((le(h + 6, 2) ^ e.flags) & 0x09) != 0)
            return QStringLiteral("A local header disagrees with the directory");
        if (plainEntries && hasExtraField(rest.sliced(nameLength), unicodePathField))
            return QStringLiteral("An entry has a second name");
        // With a descriptor announced, the header's CRC and sizes need not be final, so they are
        // compared only without one.
        if ((e.flags & 0x08) == 0) {
            RawEntry local;
            local.crc = std::uint32_t(le(h + 14, 4));
            local.compressedSize = le(h + 18, 4);
            local.size = le(h + 22, 4);
            if (!applyZip64(rest.sliced(nameLength), local, local.size == 0xFFFFFFFF,
                            local.compressedSize == 0xFFFFFFFF, false, false) ||
                local.crc != e.crc || local.compressedSize != e.compressedSize || local.size != e.size)
                return QStringLiteral("A local header disagrees with the directory");
        }
        // A header at 0 with a 9-byte name and no extra field puts the data at 39.
        const std::uint64_t dataStart = e.localOffset + 30 + std::uint64_t(nameLength + extraLength);
        // Comes before the addition so that a huge size cannot wrap it to a small end.
        if (e.compressedSize > std::uint64_t(archiveSize))
            return QStringLiteral("An entry reaches past the archive");
        std::uint64_t end = dataStart + e.compressedSize;
        span.dataEnd = end;
        span.descriptorMayBeMissing = false;
        if (e.flags & 0x08) {
            // The data descriptor after the data belongs to the entry: 12 bytes, 20 with zip64 sizes, and
            // 4 more when it starts with its optional signature.
            const bool zip64 = le(h + 18, 4) == 0xFFFFFFFF || le(h + 22, 4) == 0xFFFFFFFF ||
                               e.compressedSize >= 0xFFFFFFFF || e.size >= 0xFFFFFFFF;
            QByteArray signature;
            // A failed read near the end of the archive counts as no signature. Without zip64 the
            // entry then ends 12 bytes after its data, with the signature 16.
            const bool signed_ =
                readAt(end, 4, signature) &&
                le(reinterpret_cast<const unsigned char *>(signature.constData()), 4) == 0x08074b50;
            end += (zip64 ? 20 : 12) + (signed_ ? 4 : 0);
            span.descriptorMayBeMissing = !signed_;
        }
        span.start = e.localOffset;
        span.end = end;
        dataOffset = dataStart;
        // If the header needed a second read, none of the data was fetched along with it, and the
        // head stays empty.
        head = firstBytesOf(
            e, QByteArrayView(header).sliced(qMin(header.size(), 30 + nameLength + extraLength)));
        return std::nullopt;
    };
    // Each slice has its own buffer and writes only to the slots of its own entries; the list of
    // problems is all that needs the lock.
    Parallel::forSlices(qsizetype(raw.size()), 2048, [&](qsizetype from, qsizetype to) {
        QByteArray header;
        for (qsizetype i = from; i < to; ++i) {
            if (std::optional<QString> problem = check(raw[size_t(i)], header, spans[size_t(i)],
                                                       offsets[size_t(i)], firstBytes[size_t(i)])) {
                const QMutexLocker lock(&problemsMutex);
                problems.emplace_back(size_t(i), std::move(*problem));
                // Later entries of this slice have higher indexes, so they could not supply the
                // problem that is reported.
                return;
            }
        }
    });
    // Picking the lowest index makes the answer the same however the threads were timed.
    if (!problems.empty())
        return std::min_element(problems.begin(), problems.end(),
                                [](const auto &a, const auto &b) { return a.first < b.first; })
            ->second;
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
    // There is at least one span, as an empty archive was refused above.
    if (spans.front().start != 0)
        return QStringLiteral("Bytes come before the archive");
    for (size_t i = 0; i < spans.size(); ++i) {
        const std::uint64_t limit = i + 1 < spans.size() ? spans[i + 1].start : directoryOffset;
        // If data ends at 100 and the next header starts at 100, the assumed descriptor would
        // reach 112; the entry still passes because its data ends exactly there. The last entry is
        // measured against the directory, and a gap between entries is allowed.
        if (spans[i].end > limit && !(spans[i].descriptorMayBeMissing && spans[i].dataEnd == limit))
            return QStringLiteral("Entries overlap");
    }
    // Set last, since the filled vector is what switches reads to direct access.
    dataOffsets = std::move(offsets);
    heads = std::move(firstBytes);
    if (plainEntries)
        *plainEntries = std::move(plain);
    return std::nullopt;
}

// As many of the entry's first bytes (up to a head's capacity) as `data`, the start of its stored or
// deflated data, yields; none where the data is damaged, so that a read finds the damage.
ZipArchive::Impl::Head ZipArchive::Impl::firstBytesOf(const RawEntry &e, QByteArrayView data)
{
    Head head;
    // The bytes read may run on into the next record, so the compressed size limits them.
    const auto available = qsizetype(qMin<std::uint64_t>(std::uint64_t(data.size()), e.compressedSize));
    // An entry of 3 bytes has a head of 3, a larger one at most 8.
    const auto capacity = qsizetype(qMin<std::uint64_t>(head.bytes.size(), e.size));
    if (e.method == ZIP_CM_STORE) {
        head.length = std::uint8_t(qMin(available, capacity));
        if (head.length > 0)
            std::memcpy(head.bytes.data(), data.data(), head.length);
        return head;
    }
    Inflater &inflater = Inflater::forThisThread();
    if (e.method != ZIP_CM_DEFLATE || !inflater.ready() || capacity == 0 || available == 0)
        return head;
    z_stream &stream = inflater.stream;
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = uInt(available);
    stream.next_out = reinterpret_cast<Bytef *>(head.bytes.data());
    stream.avail_out = uInt(capacity);
    const int status = ::inflate(&stream, Z_NO_FLUSH);
    // A single inflate call may stop early for lack of input; what it produced is still valid.
    // After a data error the length stays 0 even if bytes were written.
    if (status == Z_OK || status == Z_STREAM_END || status == Z_BUF_ERROR)
        head.length = std::uint8_t(capacity - qsizetype(stream.avail_out));
    return head;
}

// Accepts relative names that cannot climb out of the folder they are unpacked in. Both slashes
// count as separators, because a backslash is one on Windows.
bool ZipArchive::isSafeName(QStringView name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) ||
        name.contains(QChar(0)))
        return false;
    // Refuses drive prefixes such as "C:x".
    if (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter())
        return false;
    qsizetype start = 0;
    // Runs one step past the end so that the last part is tested too. "a/../b" splits into "a",
    // ".." and "b" and is refused, while "a..b" is a single part and passes.
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == QLatin1Char('/') || name[i] == QLatin1Char('\\')) {
            if (name.sliced(start, i - start) == QLatin1String(".."))
                return false;
            start = i + 1;
        }
    }
    return true;
}
