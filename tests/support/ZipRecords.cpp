/*
 * Writes the records of a ZIP archive whose entries are stored uncompressed. The header functions
 * return only the record and its name; the caller places the file data after the local header and
 * passes that header's offset to centralHeader(). Both headers share putEntryFields(), so they
 * agree when given the same name, data and stamp.
 */
#include "ZipRecords.h"

#include <array>

namespace ZipRecords {

std::uint32_t crc32(QByteArrayView data)
{
    // Built once, on first use: each entry is the effect of shifting one byte value through the
    // reflected CRC-32 polynomial.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char ch : data)
        crc = table[(crc ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (crc >> 8);
    // The final inversion undoes the starting value for empty data, whose checksum is therefore 0.
    return crc ^ 0xFFFFFFFFu;
}

// Low byte first. Higher bits are dropped: 0x12345 is written as 45 23.
void put16(QByteArray &out, std::uint32_t value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

void put32(QByteArray &out, std::uint32_t value)
{
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Both bytes must lie inside `in`. The cast through uint8_t keeps a byte such as 0xFF from being
// sign-extended over the upper bits.
std::uint32_t get16(const QByteArray &in, qsizetype at)
{
    return std::uint32_t(std::uint8_t(in.at(at))) | std::uint32_t(std::uint8_t(in.at(at + 1))) << 8;
}

std::uint32_t get32(const QByteArray &in, qsizetype at)
{
    return get16(in, at) | get16(in, at + 2) << 16;
}

namespace {

// The fields the local and central records share, from the version needed to the extra field's length.
void putEntryFields(QByteArray &out, const QByteArray &name, const QByteArray &data, const Stamp &stamp)
{
    put16(out, stamp.version);
    put16(out, stamp.flags);
    put16(out, 0); // stored
    put16(out, stamp.dosTime);
    put16(out, stamp.dosDate);
    put32(out, crc32(data));
    // The compressed and uncompressed sizes are equal because the data is stored as it is.
    put32(out, std::uint32_t(data.size()));
    put32(out, std::uint32_t(data.size()));
    put16(out, std::uint32_t(name.size()));
    put16(out, 0); // extra
}

} // namespace

QByteArray localHeader(const QByteArray &name, const QByteArray &data, const Stamp &stamp)
{
    QByteArray out;
    put32(out, localSignature);
    putEntryFields(out, name, data, stamp);
    return out + name;
}

QByteArray centralHeader(const QByteArray &name, const QByteArray &data, std::uint32_t unixMode,
                         std::uint32_t localOffset, const Stamp &stamp)
{
    QByteArray out;
    put32(out, centralSignature);
    put16(out, stamp.madeBy);
    putEntryFields(out, name, data, stamp);
    put16(out, 0); // comment
    put16(out, 0); // disk
    put16(out, 0); // internal attributes
    // The Unix mode sits in the upper half of the external attributes: octal 100644 is 0x81A4 and
    // becomes 0x81A40000.
    put32(out, unixMode << 16);
    put32(out, localOffset);
    return out + name;
}

QByteArray endRecord(std::uint32_t entries, std::uint32_t centralSize, std::uint32_t centralOffset,
                     const QByteArray &comment)
{
    QByteArray out;
    put32(out, endSignature);
    put16(out, 0);
    put16(out, 0);
    // The entry count on this disk and the total, equal in a single-disk archive.
    put16(out, entries);
    put16(out, entries);
    put32(out, centralSize);
    put32(out, centralOffset);
    put16(out, std::uint32_t(comment.size()));
    return out + comment;
}

} // namespace ZipRecords
