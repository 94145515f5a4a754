#include "SafeFile.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace SafeFile {

namespace {

// One close of a descriptor that is open: Linux releases it even when close is interrupted, so a
// second try could close a descriptor another thread has just been given.
int closeIfOpen(int fd)
{
    return fd >= 0 ? ::close(fd) : 0;
}

bool isRegular(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// Resolves `relative` below `rootFd` with the kernel refusing any step outside the folder (absolute
// links, "..", links that climb out) and any /proc-style magic link. O_NONBLOCK keeps a FIFO from
// blocking the open; the caller checks the kind before reading.
int openat2Beneath(int rootFd, const QByteArray &relative, int flags)
{
    open_how how{};
    how.flags = static_cast<__u64>(flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // The kernel rejects an empty path with ENOENT; "." names the root folder itself.
    const char *path = relative.isEmpty() ? "." : relative.constData();
    long fd;
    // EAGAIN means that a rename or mount happening meanwhile kept the kernel from proving a ".."
    // stayed inside, so the lookup is worth repeating, as after a signal.
    do {
        fd = ::syscall(SYS_openat2, rootFd, path, &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
    return static_cast<int>(fd);
}

// Fallback for kernels without openat2: walk the path one component at a time and refuse every
// symbolic link and every ".." on the way.
int openComponentwise(int rootFd, const QByteArray &relative, int flags)
{
    const QList<QByteArray> parts = relative.split('/');
    int dir = ::fcntl(rootFd, F_DUPFD_CLOEXEC, 0);
    if (dir < 0)
        return -1;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QByteArray &part = parts[i];
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            closeIfOpen(dir);
            errno = EXDEV;
            return -1;
        }
        const bool last = i == parts.size() - 1;
        const int next = ::openat(dir, part.constData(),
                                  (last ? flags : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC |
                                      O_NOCTTY | O_NONBLOCK);
        closeIfOpen(dir);
        if (next < 0)
            return -1;
        dir = next;
    }
    return dir;
}

// Only ENOSYS leads to the walk; other errors, a refused escape among them, are final. The flag
// remembers the answer for the whole process. Relaxed order is enough because no other data
// depends on it: a thread that sees the old value just makes one more failing call.
int openBeneathRaw(int rootFd, const QByteArray &relative, int flags)
{
    static std::atomic<bool> haveOpenat2{true};
    if (haveOpenat2.load(std::memory_order_relaxed)) {
        const int fd = openat2Beneath(rootFd, relative, flags);
        if (fd >= 0 || errno != ENOSYS)
            return fd;
        haveOpenat2.store(false, std::memory_order_relaxed);
    }
    return openComponentwise(rootFd, relative, flags);
}

} // namespace

Handle &Handle::operator=(Handle &&other) noexcept
{
    if (this != &other) {
        closeIfOpen(m_fd);
        m_fd = other.release();
    }
    return *this;
}

Handle::~Handle()
{
    closeIfOpen(m_fd);
}

// Hands ownership to the caller, who must close the descriptor; the handle is left empty.
int Handle::release()
{
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

// Gives -1 for an empty handle or a failed fstat, which callers must tell apart from an empty
// file's 0.
std::int64_t Handle::size() const
{
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return -1;
    return st.st_size;
}

Handle openRegular(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK lets the open of a FIFO return at once, so that the kind check below can reject
    // it.
    Handle h(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!h.isOpen() || !isRegular(h.fd()))
        return {};
    return h;
}

Handle openBeneath(int rootFd, const QByteArray &relative)
{
    Handle h(openBeneathRaw(rootFd, relative, O_RDONLY));
    if (!h.isOpen() || !isRegular(h.fd()))
        return {};
    return h;
}

Handle openDirectoryBeneath(int rootFd, const QByteArray &relative)
{
    Handle h(openBeneathRaw(rootFd, relative, O_RDONLY | O_DIRECTORY));
    if (!h.isOpen() || !isDirectory(h.fd()))
        return {};
    return h;
}

Handle openFolder(const QString &path)
{
    return Handle(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

Handle openBeneath(const QString &root, const QByteArray &relative)
{
    const Handle folder = openFolder(root);
    if (!folder.isOpen())
        return {};
    return openBeneath(folder.fd(), relative);
}

// Loops because write may take only part of the bytes. A result of 0 counts as failure, or the
// loop might never end. After false, some bytes may already be in the file.
bool writeAll(int fd, QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads with pread at explicit offsets, so the descriptor's own position is neither used nor
// moved. A result shorter than `maxBytes` is not an error: asking for 8 bytes of a 3-byte file
// reads 3, then 0, and the buffer is cut to 3.
std::optional<QByteArray> readAll(const Handle &file, std::int64_t maxBytes)
{
    if (!file.isOpen())
        return std::nullopt;
    // A small head (a magic number) needs no size: read it straight, saving a system call per file.
    constexpr std::int64_t smallHead = 4096;
    std::int64_t wanted = maxBytes;
    if (maxBytes < 0 || maxBytes > smallHead) {
        const std::int64_t size = file.size();
        if (size < 0)
            return std::nullopt;
        wanted = maxBytes < 0 ? size : std::min(size, maxBytes);
    }
    QByteArray out;
    out.resize(static_cast<qsizetype>(wanted));
    std::int64_t done = 0;
    while (done < wanted) {
        const ssize_t n = ::pread(file.fd(), out.data() + done, static_cast<size_t>(wanted - done), done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break; // end of file (or the file shrank): keep what was there
        done += n;
    }
    out.truncate(static_cast<qsizetype>(done));
    return out;
}

} // namespace SafeFile

// Moving a QByteArray keeps its storage in place, so the copied m_data stays valid for held bytes
// too. Clearing the source's pointer keeps its destructor from unmapping the same memory.
MappedFile::MappedFile(MappedFile &&other) noexcept
    : m_data(other.m_data), m_size(other.m_size), m_buffer(std::move(other.m_buffer))
{
    other.m_data = nullptr;
    other.m_size = 0;
}

MappedFile &MappedFile::operator=(MappedFile &&other) noexcept
{
    if (this != &other) {
        if (m_data && m_buffer.isNull())
            ::munmap(m_data, m_size);
        m_data = other.m_data;
        m_size = other.m_size;
        m_buffer = std::move(other.m_buffer);
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

MappedFile::~MappedFile()
{
    if (m_data && m_buffer.isNull())
        ::munmap(m_data, m_size);
}

MappedFile MappedFile::fromBytes(QByteArray bytes)
{
    MappedFile held;
    held.m_buffer = std::move(bytes);
    if (held.m_buffer.isNull())
        held.m_buffer = QByteArray(""); // not null: the buffer, not a mapping, is what is held
    // Taken only after the buffer has reached its final member: data() detaches shared bytes,
    // which can change the address.
    held.m_data = held.m_buffer.data();
    held.m_size = std::size_t(held.m_buffer.size());
    return held;
}

std::optional<MappedFile> MappedFile::map(const SafeFile::Handle &file)
{
    const std::int64_t size = file.size();
    if (size < 0)
        return std::nullopt;
    MappedFile mapped;
    // mmap refuses a length of zero, so an empty file gives the default object, which has nothing
    // to unmap.
    if (size == 0)
        return mapped;
    void *data = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_PRIVATE, file.fd(), 0);
    if (data == MAP_FAILED)
        return std::nullopt;
    mapped.m_data = data;
    mapped.m_size = static_cast<std::size_t>(size);
    return mapped;
}

// The handle closes on return; a mapping stays valid without its descriptor.
std::optional<MappedFile> MappedFile::map(const QString &path)
{
    const SafeFile::Handle file = SafeFile::openRegular(path);
    if (!file.isOpen())
        return std::nullopt;
    return map(file);
}
