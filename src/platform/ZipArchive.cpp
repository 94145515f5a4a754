/*
 * Opens a zip archive from a file or from memory through libzip, lists its entries once, and then
 * inflates single entries on request. Both ways of opening end in one shared routine, which owns
 * the libzip handle and copies names, sizes and kinds into a list whose positions are libzip's own
 * indices. Reads are checked against that list before anything is inflated, and successful ones
 * count towards a total kept for the life of the archive. Failures come back as errors carrying a
 * libzip code or, for descriptor trouble, the system's errno.
 */
#include "ZipArchive.h"

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

AppError zipError(int code, const QString &message)
{
    return {QStringLiteral("zip"), code, message};
}

// Copies the message out, because its text may belong to the error object; call this before that
// object is finished or its owner closed.
AppError zipError(zip_error_t *error)
{
    return zipError(zip_error_code_zip(error), QString::fromUtf8(zip_error_strerror(error)));
}

AppError notAnArchive()
{
    return zipError(ZIP_ER_NOZIP, QStringLiteral("Not a zip archive"));
}

// What the entry is, from the Unix mode that archivers on Unix keep in the upper half of the external
// attributes; other systems store no links, so their entries are files or, by the trailing slash, folders.
ZipArchive::EntryKind kindOf(zip_t *zip, zip_uint64_t index, const QString &name)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
        // For example, attributes of 0xA1FF0000 give mode 0120777, a symbolic link.
        const mode_t mode = static_cast<mode_t>(attributes >> 16);
        if (S_ISLNK(mode))
            return ZipArchive::EntryKind::symlink;
        if (S_ISDIR(mode))
            return ZipArchive::EntryKind::directory;
        // Devices, pipes and sockets end here. A mode without type bits, like a regular file's,
        // falls through to the trailing-slash rule.
        if ((mode & S_IFMT) != 0 && !S_ISREG(mode))
            return ZipArchive::EntryKind::other;
    }
    return name.endsWith(QLatin1Char('/')) ? ZipArchive::EntryKind::directory : ZipArchive::EntryKind::file;
}

} // namespace

struct ZipArchive::Impl {
    zip_t *zip = nullptr;
    QList<Entry> entries;
    Limits limits;
    // Bytes handed out by successful reads so far, measured against limits.maxTotalBytes.
    std::int64_t bytesRead = 0;

    ~Impl()
    {
        if (zip)
            zip_discard(zip);
    }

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
        // Takes over the source only on success; on failure it still belongs to this function and
        // has to be freed here.
        zip_t *zip = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!zip) {
            zip_source_free(source);
            const AppError failure = zipError(&error);
            zip_error_fini(&error);
            return failure;
        }
        zip_error_fini(&error);
        // From here on the Impl owns the handle, so each early return below discards it.
        auto impl = std::make_unique<Impl>();
        impl->zip = zip;
        impl->limits = limits;
        const zip_int64_t count = zip_get_num_entries(zip, 0);
        // Checked before the list is reserved, so the declared count cannot force a large
        // allocation.
        if (count < 0 || count > limits.maxEntries)
            return zipError(ZIP_ER_INCONS, QStringLiteral("The archive holds too many entries"));
        impl->entries.reserve(count);
        for (zip_int64_t i = 0; i < count; ++i) {
            const auto index = static_cast<zip_uint64_t>(i);
            zip_stat_t st;
            zip_stat_init(&st);
            // The error lives inside the archive; it is copied into the return value before the
            // Impl's destructor discards the archive.
            if (zip_stat_index(zip, index, ZIP_FL_ENC_GUESS, &st) != 0)
                return zipError(zip_get_error(zip));
            Entry entry;
            entry.name = (st.valid & ZIP_STAT_NAME) && st.name ? QString::fromUtf8(st.name) : QString();
            // Clamped because libzip's sizes are unsigned 64-bit. An unknown size becomes 0, and
            // read() then refuses the entry as soon as it yields a byte.
            entry.size = (st.valid & ZIP_STAT_SIZE)
                             ? static_cast<std::int64_t>(qMin<zip_uint64_t>(st.size, INT64_MAX))
                             : 0;
            entry.compressedSize =
                (st.valid & ZIP_STAT_COMP_SIZE)
                    ? static_cast<std::int64_t>(qMin<zip_uint64_t>(st.comp_size, INT64_MAX))
                    : 0;
            entry.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
            entry.kind = kindOf(zip, index, entry.name);
            impl->entries.append(entry);
        }
        return ZipArchive(std::move(impl));
    }
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
// Defaulted here, where Impl is a complete type. A moved-from archive has no Impl, so it may only
// be assigned to or destroyed.
ZipArchive::ZipArchive(ZipArchive &&other) noexcept = default;
ZipArchive &ZipArchive::operator=(ZipArchive &&other) noexcept = default;
ZipArchive::~ZipArchive() = default;

Expected<ZipArchive> ZipArchive::open(const SafeFile::Handle &file, const Limits &limits)
{
    if (!file.isOpen())
        return zipError(ZIP_ER_OPEN, QStringLiteral("The archive could not be opened"));
    if (file.size() <= 0)
        return notAnArchive();
    // The stream will close its descriptor, so it gets a duplicate; the caller's handle stays open
    // and may be closed independently.
    const int fd = ::fcntl(file.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return AppError::system(errno, QStringLiteral("Duplicating the archive's descriptor"));
    // The duplicate shares its offset with the caller's descriptor; libzip seeks before every read.
    FILE *stream = ::fdopen(fd, "rb");
    if (!stream) {
        // Kept because close may overwrite errno. A failed fdopen leaves the descriptor with this
        // function.
        const int saved = errno;
        ::close(fd);
        return AppError::system(saved, QStringLiteral("Opening the archive"));
    }
    return Impl::open(
        [stream](zip_error_t *error) {
            // Once created, the source owns the stream and closes it when freed. The range 0, -1
            // means the whole file.
            zip_source_t *source = zip_source_filep_create(stream, 0, -1, error);
            if (!source)
                std::fclose(stream);
            return source;
        },
        limits);
}

Expected<ZipArchive> ZipArchive::fromMemory(QByteArrayView bytes, const Limits &limits)
{
    // libzip reads nothing as an empty archive; an archive always has at least its end record.
    if (bytes.isEmpty())
        return notAnArchive();
    return Impl::open(
        [bytes](zip_error_t *error) {
            // The 0 tells libzip not to free the buffer. It is not copied either, so the caller
            // must keep the bytes alive and unchanged as long as the archive is in use.
            return zip_source_buffer_create(bytes.data(), static_cast<zip_uint64_t>(bytes.size()), 0, error);
        },
        limits);
}

const QList<ZipArchive::Entry> &ZipArchive::entries() const
{
    return m_impl->entries;
}

// An exact, case-sensitive search from the front; of entries sharing a name, the first is found.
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

// Returns exactly the declared number of bytes or an error, never a part of the entry.
Expected<QByteArray> ZipArchive::read(qsizetype index, std::int64_t maxBytes)
{
    if (index < 0 || index >= m_impl->entries.size())
        return zipError(ZIP_ER_INVAL, QStringLiteral("No such entry"));
    const Entry &entry = m_impl->entries[index];
    if (!isSafeName(entry.name))
        return zipError(ZIP_ER_INVAL, QStringLiteral("The entry's name leaves the archive"));
    if (entry.kind != EntryKind::file)
        return zipError(ZIP_ER_INVAL, QStringLiteral("The entry is not a plain file"));
    if (entry.encrypted)
        return zipError(ZIP_ER_ENCRNOTSUPP, QStringLiteral("The entry is encrypted"));
    const std::int64_t budget = m_impl->limits.maxTotalBytes - m_impl->bytesRead;
    // With a total limit of 100, 70 already read and maxBytes 50, the cap is 30 and an entry of 40
    // is refused. A negative maxBytes refuses even an empty entry; it does not mean "no limit".
    const std::int64_t cap = qMin(maxBytes, budget);
    if (entry.size > cap)
        return zipError(ZIP_ER_INCONS, QStringLiteral("The entry is too large"));

    zip_file_t *file = zip_fopen_index(m_impl->zip, static_cast<zip_uint64_t>(index), 0);
    if (!file)
        return zipError(zip_get_error(m_impl->zip));
    // Grows with the data instead of trusting the declared size for an allocation, and reads past that
    // size only to refuse a stream that inflates beyond it.
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(qMin<std::int64_t>(entry.size, 1 << 20)));
    QByteArray chunk(65536, Qt::Uninitialized);
    bool failed = false;
    bool overlong = false;
    for (;;) {
        const zip_int64_t got = zip_fread(file, chunk.data(), static_cast<zip_uint64_t>(chunk.size()));
        if (got < 0) {
            failed = true;
            break;
        }
        // Only a zero read ends the loop normally. Stopping once entry.size is reached would miss
        // surplus data and libzip's checksum test at the end of the stream.
        if (got == 0)
            break;
        if (bytes.size() + got > entry.size) {
            overlong = true;
            break;
        }
        bytes.append(chunk.constData(), static_cast<qsizetype>(got));
    }
    AppError failure;
    // Must come before zip_fclose, which frees the error along with the file.
    if (failed)
        failure = zipError(zip_file_get_error(file));
    zip_fclose(file);
    if (failed)
        return failure;
    if (overlong || bytes.size() != entry.size)
        return zipError(ZIP_ER_INCONS, QStringLiteral("The entry's data does not match its size"));
    const std::int64_t filled = bytes.size();
    m_impl->bytesRead += filled;
    return bytes;
}

std::int64_t ZipArchive::bytesRead() const
{
    return m_impl->bytesRead;
}

// Judges the name as text alone, with both slash styles as separators. Absolute paths, drive
// prefixes such as "C:", embedded NULs and ".." components are refused.
bool ZipArchive::isSafeName(QStringView name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.startsWith(QLatin1Char('\\')) ||
        name.contains(QChar(0)))
        return false;
    if (name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter())
        return false;
    qsizetype start = 0;
    // Runs one past the end so that the last component is tested too. In "a/../b" the slash at 4
    // closes the component starting at 2, which is ".."; "a..b" is a single component and passes.
    for (qsizetype i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == QLatin1Char('/') || name[i] == QLatin1Char('\\')) {
            if (name.sliced(start, i - start) == QLatin1String(".."))
                return false;
            start = i + 1;
        }
    }
    return true;
}
