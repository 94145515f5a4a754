#pragma once

#include "Expected.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

// Reading files of an unpacked package, which is hostile input: only regular files are ever opened
// (never a device, pipe or socket, which could hang or never end), and a path resolved below a root
// folder never leaves it, whatever symbolic links it meets.
namespace SafeFile {

// An open read-only descriptor of a regular file; closed on destruction.
class Handle {
public:
    Handle() = default;
    explicit Handle(int fd) : m_fd(fd) {}
    Handle(Handle &&other) noexcept : m_fd(other.release()) {}
    Handle &operator=(Handle &&other) noexcept;
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    ~Handle();

    bool isOpen() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    int release();
    std::int64_t size() const;

private:
    int m_fd = -1;
};

// Opens `path` when it is a regular file; symbolic links are followed (the caller trusts the path).
Handle openRegular(const QString &path);
// Opens `relative` below the folder `rootFd` when it resolves to a regular file without leaving the
// folder: links are followed only while they stay inside it.
Handle openBeneath(int rootFd, const QByteArray &relative);
// Opens a folder below `rootFd` in the same way, for listing.
Handle openDirectoryBeneath(int rootFd, const QByteArray &relative);
// Opens the folder at `path`, the root that the paths of a package are then resolved below; links in
// `path` itself are followed (the caller trusts it).
Handle openFolder(const QString &path);
// Opens `relative` below the folder at `root`: openFolder, then openBeneath.
Handle openBeneath(const QString &root, const QByteArray &relative);

// Writes all of `bytes` to the descriptor at its current offset; false when a write fails.
bool writeAll(int fd, QByteArrayView bytes);

// Reads up to `maxBytes` from the start of the file (the whole file when maxBytes < 0).
std::optional<QByteArray> readAll(const Handle &file, std::int64_t maxBytes = -1);

} // namespace SafeFile

// A read-only memory mapping of a whole regular file. Empty files map to an empty view.
class MappedFile {
public:
    MappedFile() = default;
    MappedFile(MappedFile &&other) noexcept;
    MappedFile &operator=(MappedFile &&other) noexcept;
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    ~MappedFile();

    static std::optional<MappedFile> map(const SafeFile::Handle &file);
    // Maps the regular file at `path`; nothing when it is missing, unreadable or not a regular file.
    static std::optional<MappedFile> map(const QString &path);
    // Bytes already in memory (an archive's entry, inflated), held like a mapping.
    static MappedFile fromBytes(QByteArray bytes);

    QByteArrayView bytes() const
    {
        return {static_cast<const char *>(m_data), static_cast<qsizetype>(m_size)};
    }

private:
    void *m_data = nullptr;
    std::size_t m_size = 0;
    QByteArray m_buffer; // not null when the bytes are held here rather than mapped
};
