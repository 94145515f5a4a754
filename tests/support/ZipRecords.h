#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

// The records of a ZIP archive with stored (uncompressed) entries, for the test helpers that write
// archives: the test suites' ZipWriter and the stand-in download tool. Qt Core only.
namespace ZipRecords {

constexpr std::uint32_t localSignature = 0x04034b50;
constexpr std::uint32_t centralSignature = 0x02014b50;
constexpr std::uint32_t endSignature = 0x06054b50;
constexpr qsizetype endSize = 22;

// What every entry of one archive carries besides its name and bytes.
struct Stamp {
    std::uint16_t madeBy;  // upper byte 3: Unix, so the mode in the external attributes counts
    std::uint16_t version; // needed to extract
    std::uint16_t flags;   // 0x0800: names in UTF-8
    std::uint16_t dosTime;
    std::uint16_t dosDate;
};

std::uint32_t crc32(QByteArrayView data);
void put16(QByteArray &out, std::uint32_t value);
void put32(QByteArray &out, std::uint32_t value);
std::uint32_t get16(const QByteArray &in, qsizetype at);
std::uint32_t get32(const QByteArray &in, qsizetype at);

// A local header with its name; the entry's bytes follow it.
QByteArray localHeader(const QByteArray &name, const QByteArray &data, const Stamp &stamp);
// A central directory entry for an entry whose local header starts at `localOffset`.
QByteArray centralHeader(const QByteArray &name, const QByteArray &data, std::uint32_t unixMode,
                         std::uint32_t localOffset, const Stamp &stamp);
QByteArray endRecord(std::uint32_t entries, std::uint32_t centralSize, std::uint32_t centralOffset,
                     const QByteArray &comment = {});

} // namespace ZipRecords
