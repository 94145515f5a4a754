#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct MachOInfo {
    QStringList architectures;
    QStringList dylibs;
    bool encrypted = false;

    bool operator==(const MachOInfo &) const = default;
};

// Reads the headers of thin and universal Mach-O files. Every read is bounds-checked; malformed input
// gives a partial result or nothing, never an error. At most 8 slices and 512 load commands per slice.
namespace MachOReader {

inline constexpr int maxSlices = 8;
inline constexpr std::uint32_t maxLoadCommands = 512;

// Starts with a Mach-O or universal-binary signature, in either byte order.
bool hasMagic(QByteArrayView data);
// Reads the file at `path` (memory-mapped), refusing anything but a regular file.
std::optional<MachOInfo> read(const QString &path);
// Dispatches on the magic of `data`: universal files to parseFat, the rest to parseThin at 0. Nothing for
// fewer than 16 bytes.
std::optional<MachOInfo> readData(QByteArrayView data);
// How many leading bytes of a file readData looks at, judged from the first bytes: when `data` holds at
// least that many, readData(data) gives what it gives for the whole file; otherwise read that many and ask
// again (a load command can point further).
std::uint64_t bytesNeeded(QByteArrayView data);
MachOInfo parseFat(QByteArrayView data, bool swapped);
std::optional<MachOInfo> parseThin(QByteArrayView data, std::uint64_t offset);
QString cpuName(std::uint32_t type);
// 0 when the four bytes at `offset` are not all inside `data`.
std::uint32_t u32(QByteArrayView data, std::uint64_t offset, bool littleEndian);
// Zero-terminated UTF-8 text in [from, to); invalid UTF-8 gives an empty string.
QString cString(QByteArrayView data, std::uint64_t from, std::uint64_t to);
// Drops empty strings and exact duplicates, keeping the first occurrence.
QStringList unique(const QStringList &list);

} // namespace MachOReader
