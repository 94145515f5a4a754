/*
 * Parses the binary header of one catalog rendition, the TLV records behind it and the start of
 * its payload. The two lengths in the header place the TLV list and then the payload, and both
 * must fit before the rendition counts as valid. Individual records then fill in optional fields,
 * and the payload's tag decides which of its own header fields are read. Integers are
 * little-endian, and ranges are checked before variable-length parts are cut out.
 */
#include "CarRendition.h"

#include "CarBytes.h"

#include <algorithm>

using CarBytes::fits;
using CarBytes::le16;
using CarBytes::le32;

namespace {

// Four-character codes are stored as little-endian integers, so their bytes read backwards.
QByteArray reversedTag(QByteArrayView data, std::int64_t offset)
{
    // Too few bytes give an empty tag. Stored bytes "BGRA" come out as "ARGB".
    if (!fits(data, offset, 4))
        return {};
    QByteArray tag(data.data() + offset, 4);
    std::reverse(tag.begin(), tag.end());
    return tag;
}

std::optional<CarInternalLink> parseLink(QByteArrayView v)
{
    // The fixed part takes 30 bytes; attribute and value pairs of 2 bytes each follow it.
    if (!CarBytes::tagAt(v, 0, "KLNI") || !fits(v, 0, 30))
        return std::nullopt;
    CarInternalLink link;
    link.x = le32(v, 8);
    link.y = le32(v, 12);
    link.width = le32(v, 16);
    link.height = le32(v, 20);
    link.layout = le16(v, 24);
    const std::uint32_t length = le32(v, 26);
    // The declared length is capped at the size of the record, and the loop also checks the real
    // end. A length of 8 gives end 38 and at most two tokens, at 30 and 34; a pair of zeros ends
    // the list early.
    const std::int64_t end = 30 + std::int64_t(std::min<std::uint32_t>(length, std::uint32_t(v.size())));
    for (std::int64_t at = 30; at + 4 <= end && at + 4 <= v.size(); at += 4) {
        const std::uint16_t attribute = le16(v, at);
        const std::uint16_t value = le16(v, at + 2);
        if (attribute == 0 && value == 0)
            break;
        link.tokens.append({attribute, value});
    }
    return link;
}

} // namespace

CarRendition CarRendition::parse(QByteArrayView value)
{
    CarRendition r;
    r.value = value;
    if (!fits(value, 0, headerSize) || !CarBytes::tagAt(value, 0, "ISTC")) {
        r.problem = QStringLiteral("not a rendition header");
        return r;
    }
    r.flags = le32(value, 8);
    r.width = le32(value, 12);
    r.height = le32(value, 16);
    r.scaleFactor = le32(value, 20);
    // A zero field leaves the format empty instead of making a tag of four NUL bytes.
    if (le32(value, 24) != 0)
        r.pixelFormat = reversedTag(value, 24);
    // Only the low four bits are kept, so 0x14 reads as color space 4.
    r.colorSpace = le32(value, 28) & 0xF;
    r.layout = le16(value, 36);
    r.name = CarBytes::paddedString(value, 40, 128);
    const std::uint32_t tlvLength = le32(value, 168);
    const std::uint32_t payloadLength = le32(value, 180);
    if (!fits(value, headerSize, tlvLength)) {
        r.problem = QStringLiteral("the TLV list runs past the rendition");
        return r;
    }
    r.tlvs = value.sliced(headerSize, tlvLength);
    // Widened to 64 bits so that a huge TLV length cannot wrap around. The payload directly
    // follows the TLV list, which is why that list is checked first.
    const std::int64_t payloadStart = std::int64_t(headerSize) + tlvLength;
    if (!fits(value, payloadStart, payloadLength)) {
        r.problem = QStringLiteral("the payload runs past the rendition");
        return r;
    }
    r.payload = value.sliced(payloadStart, payloadLength);
    // Set before the records are read: a damaged TLV list sets problem and ends the loop, but the
    // rendition stays valid and its payload is still examined.
    r.valid = true;

    for (std::int64_t at = 0; at < r.tlvs.size();) {
        if (!fits(r.tlvs, at, 8)) {
            r.problem = QStringLiteral("a TLV record runs past the TLV list");
            break;
        }
        const std::uint32_t tag = le32(r.tlvs, at);
        const std::uint32_t length = le32(r.tlvs, at + 4);
        if (!fits(r.tlvs, at + 8, length)) {
            r.problem = QStringLiteral("a TLV record runs past the TLV list");
            break;
        }
        const QByteArrayView v = r.tlvs.sliced(at + 8, length);
        switch (tag) {
        case 1005:
            if (fits(v, 0, 8)) {
                // The stated string size is limited to what remains after the record's first 8
                // bytes.
                const std::uint32_t size = le32(v, 0);
                r.uti = CarBytes::paddedString(v, 8, std::min<std::int64_t>(size, v.size() - 8));
            }
            break;
        case 1006:
            if (length >= 4)
                r.exifOrientation = le32(v, 0);
            break;
        case 1007:
            if (length >= 4)
                r.bytesPerRow = le32(v, 0);
            break;
        case 1010:
            r.link = parseLink(v);
            break;
        default:
            break;
        }
        // Skips the 8-byte record header and its value, so length 4 advances by 12. Even an empty
        // record moves on, which guarantees that the loop ends.
        at += 8 + std::int64_t(length);
    }

    r.payloadTag = reversedTag(r.payload, 0);
    if (r.isCelm() && fits(r.payload, 0, 16)) {
        r.celmFlags = le32(r.payload, 4);
        // Capped before the conversion to int, so 0xFFFFFFFF becomes 65535 rather than a negative
        // number, and CarCompression::name prints "unknown-65535".
        r.compression = int(std::min<std::uint32_t>(le32(r.payload, 8), 0xFFFF));
    } else if (r.isRawData() && fits(r.payload, 0, 12)) {
        r.rawDataLength = le32(r.payload, 8);
        r.rawData = CarBytes::slice(r.payload, 12, r.rawDataLength);
    }
    return r;
}

int CarRendition::bytesPerPixel() const
{
    if (pixelFormat == "ARGB" || pixelFormat == "GA16")
        return 4;
    if (pixelFormat == "GA8 " || pixelFormat == "RGB5")
        return 2;
    if (pixelFormat == "RGBW")
        return 8;
    if (pixelFormat == "GRAY")
        return 1;
    // Zero stands for a format without a known pixel size, including an empty one, so check for it
    // before dividing by the result.
    return 0;
}

bool CarRendition::isGray() const
{
    return pixelFormat == "GA8 " || pixelFormat == "GA16" || pixelFormat == "GRAY";
}

QString CarCompression::name(int type)
{
    static const char *const names[] = {"uncompressed", "rle",        "zip",           "lzvn",
                                        "lzfse",        "jpeg-lzfse", "blurred",       "astc",
                                        "palette-img",  "hevc",       "deepmap-lzfse", "deepmap2"};
    // The table covers 0 to 11, and its order is the numbering. Type 12 is handled separately
    // below, and other values keep their number in the text.
    if (type >= 0 && type < int(std::size(names)))
        return QString::fromLatin1(names[type]);
    if (type == 12)
        return QStringLiteral("dxtc");
    return QStringLiteral("unknown-%1").arg(type);
}
