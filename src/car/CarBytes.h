#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <cstring>

// Bounds-checked reads from catalog bytes. A read that does not fit gives 0 (or an empty string); callers
// check ranges with `fits` first wherever a zero could be mistaken for data.
namespace CarBytes {

inline bool fits(QByteArrayView data, std::int64_t offset, std::int64_t length)
{
    return offset >= 0 && length >= 0 && offset <= data.size() && length <= data.size() - offset;
}

inline std::uint8_t u8(QByteArrayView data, std::int64_t offset)
{
    return fits(data, offset, 1) ? static_cast<std::uint8_t>(data[offset]) : 0;
}

inline std::uint16_t le16(QByteArrayView data, std::int64_t offset)
{
    if (!fits(data, offset, 2))
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(data.data() + offset);
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t le32(QByteArrayView data, std::int64_t offset)
{
    if (!fits(data, offset, 4))
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(data.data() + offset);
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

inline std::uint64_t le64(QByteArrayView data, std::int64_t offset)
{
    if (!fits(data, offset, 8))
        return 0;
    return std::uint64_t(le32(data, offset)) | (std::uint64_t(le32(data, offset + 4)) << 32);
}

inline std::uint32_t be32(QByteArrayView data, std::int64_t offset)
{
    if (!fits(data, offset, 4))
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(data.data() + offset);
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

inline std::uint16_t be16(QByteArrayView data, std::int64_t offset)
{
    if (!fits(data, offset, 2))
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(data.data() + offset);
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// True when the four bytes at `offset` are exactly `tag` as written on disk.
inline bool tagAt(QByteArrayView data, std::int64_t offset, const char (&tag)[5])
{
    return fits(data, offset, 4) && std::memcmp(data.data() + offset, tag, 4) == 0;
}

inline QByteArrayView slice(QByteArrayView data, std::int64_t offset, std::int64_t length)
{
    return fits(data, offset, length) ? data.sliced(offset, length) : QByteArrayView();
}

// NUL-padded UTF-8 text of a fixed-size field; stops at the first NUL.
inline QString paddedString(QByteArrayView data, std::int64_t offset, std::int64_t length)
{
    if (offset < 0 || offset >= data.size() || length <= 0)
        return {};
    length = std::min<std::int64_t>(length, data.size() - offset);
    QByteArrayView field = data.sliced(offset, length);
    const qsizetype nul = field.indexOf('\0');
    if (nul >= 0)
        field = field.first(nul);
    return QString::fromUtf8(field);
}

} // namespace CarBytes
