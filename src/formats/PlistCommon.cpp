/*
 * Helpers for reading property lists: decoding text of several Unicode encodings, recognising an
 * XML opening, and building dictionaries with unique keys. Decoding and recognition both start
 * from the byte order mark and read units of 1, 2 or 4 bytes through the same function, but only
 * recognition guesses an encoding when there is no mark. Dictionary building is independent of the
 * text part and moves from a scan to a hash index as the entries grow.
 */
#include "formats/PlistCommon.h"

#include <cstdint>

namespace PlistCommon {

namespace {

// Past this many entries a dictionary looks keys up through a hash instead of a scan.
constexpr qsizetype kLinearLookupLimit = 64;

enum class Encoding { Utf8, Utf16LE, Utf16BE, Utf32LE, Utf32BE };

// The defaults mean no mark was found: the text is taken as UTF-8 from its first byte.
struct Detected {
    Encoding encoding = Encoding::Utf8;
    qsizetype bomSize = 0;
};

// Unsigned bytes keep values from 0x80 up positive in the comparisons and shifts that follow.
const unsigned char *bytesOf(QByteArrayView bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.data());
}

Detected detectBom(QByteArrayView bytes)
{
    const unsigned char *p = bytesOf(bytes);
    const qsizetype n = bytes.size();
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        return {Encoding::Utf8, 3};
    // The UTF-32 little-endian mark begins like the UTF-16 one, so it is tested first.
    if (n >= 4 && p[0] == 0xFF && p[1] == 0xFE && p[2] == 0 && p[3] == 0)
        return {Encoding::Utf32LE, 4};
    if (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0xFE && p[3] == 0xFF)
        return {Encoding::Utf32BE, 4};
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF)
        return {Encoding::Utf16BE, 2};
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE)
        return {Encoding::Utf16LE, 2};
    return {Encoding::Utf8, 0};
}

int unitWidth(Encoding e)
{
    switch (e) {
    case Encoding::Utf8:
        return 1;
    case Encoding::Utf16LE:
    case Encoding::Utf16BE:
        return 2;
    case Encoding::Utf32LE:
    case Encoding::Utf32BE:
        return 4;
    }
    return 1;
}

// The caller must make sure that a whole unit is available at p. The bytes 3C 00 give 0x3C in
// little-endian and 0x3C00 in big-endian order. The 32-bit cases widen each byte first, since
// shifting a promoted int by 24 could reach its sign bit.
std::uint32_t unitAt(const unsigned char *p, Encoding e)
{
    switch (e) {
    case Encoding::Utf8:
        return p[0];
    case Encoding::Utf16LE:
        return p[0] | (p[1] << 8);
    case Encoding::Utf16BE:
        return (p[0] << 8) | p[1];
    case Encoding::Utf32LE:
        return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
               (std::uint32_t(p[3]) << 24);
    case Encoding::Utf32BE:
        return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
               std::uint32_t(p[3]);
    }
    return 0;
}

// Never fails: a byte that starts no valid sequence is taken as Latin-1, whose values equal the
// first 256 code points. C3 A9 becomes one é, and so does a lone E9. Only that byte is consumed,
// so valid UTF-8 after it still decodes.
QString decodeUtf8OrLatin1(const unsigned char *p, qsizetype n)
{
    QString out;
    // n is enough, as no sequence yields more UTF-16 units than it has bytes; four bytes give two.
    out.reserve(n);
    qsizetype i = 0;
    while (i < n) {
        char32_t cp = 0;
        const int length = utf8Sequence(p + i, n - i, cp);
        if (length > 0) {
            appendCodePoint(out, cp);
            i += length;
        } else {
            out.append(QChar(char16_t(p[i])));
            ++i;
        }
    }
    return out;
}

} // namespace

// Needs n of at least 1, because the first byte is read unchecked. Returns the bytes used, or 0
// when they are not valid UTF-8; cp may have been changed by then and must be ignored.
int utf8Sequence(const unsigned char *p, qsizetype n, char32_t &cp)
{
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    int length = 0;
    char32_t smallest = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        cp = b0 & 0x1F;
        smallest = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        cp = b0 & 0x0F;
        smallest = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        cp = b0 & 0x07;
        smallest = 0x10000;
    }
    // length is still 0 for a stray continuation byte (80 to BF) and for leads from F8 up.
    if (length == 0 || n < length)
        return 0;
    for (int k = 1; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 << 6 | 0x29 gives 0xE9.
        // C0 80 ends as 0, below the smallest value 0x80 for two bytes, and is refused as
        // overlong.
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
    return cp >= smallest && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) ? length : 0;
}

// Values from 0x10000 up become a surrogate pair, so U+1F600 is stored as D83D DE00. A lone
// surrogate value is appended unchanged, which decodeText() relies on for UTF-16.
void appendCodePoint(QString &out, char32_t cp)
{
    if (cp < 0x10000) {
        out.append(QChar(char16_t(cp)));
    } else {
        out.append(QChar(QChar::highSurrogate(cp)));
        out.append(QChar(QChar::lowSurrogate(cp)));
    }
}

// Inserting a known key replaces its value but keeps its place, so entries stay in the order in
// which their keys first appeared.
void DictionaryBuilder::insert(QString key, PlistValue value)
{
    if (m_entries.size() <= kLinearLookupLimit) {
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].first == key) {
                m_entries[i].second = std::move(value);
                return;
            }
        }
        m_entries.append({std::move(key), std::move(value)});
        return;
    }
    // First reached with 65 entries, as the scan above still appends the 65th. From here on the
    // index must hold every entry's position, so both containers have to grow together.
    if (m_index.isEmpty()) {
        m_index.reserve(m_entries.size() * 2);
        for (qsizetype i = 0; i < m_entries.size(); ++i)
            m_index.insert(m_entries[i].first, i);
    }
    // One lookup: a new key gets the next position, a known one keeps its own.
    const qsizetype known = m_index.size();
    // operator[] adds a missing key, so the growth in size tells a new key from a known one. The
    // old size must therefore be read before this line.
    qsizetype &slot = m_index[key];
    if (m_index.size() == known) {
        m_entries[slot].second = std::move(value);
        return;
    }
    // Taken before the append, the size is exactly the position the new entry will get.
    slot = m_entries.size();
    m_entries.append({std::move(key), std::move(value)});
}

// Empty only for marked UTF-16 or UTF-32 text that is cut inside a unit or holds an invalid UTF-32
// value. Without a mark the text takes the UTF-8 path, which gives a result for any bytes.
std::optional<QString> decodeText(QByteArrayView bytes)
{
    const Detected detected = detectBom(bytes);
    const unsigned char *p = bytesOf(bytes) + detected.bomSize;
    const qsizetype n = bytes.size() - detected.bomSize;
    if (detected.encoding == Encoding::Utf8)
        return decodeUtf8OrLatin1(p, n);

    const int width = unitWidth(detected.encoding);
    if (n % width != 0)
        return std::nullopt;
    QString out;
    out.reserve(n / width);
    for (qsizetype i = 0; i < n; i += width) {
        const std::uint32_t unit = unitAt(p + i, detected.encoding);
        if (width == 4 && (unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF)))
            return std::nullopt;
        // UTF-16 units go in as they are: an unpaired surrogate is kept rather than failing the file.
        appendCodePoint(out, char32_t(unit));
    }
    return out;
}

bool startsLikeXml(QByteArrayView bytes)
{
    Detected detected = detectBom(bytes);
    const unsigned char *p = bytesOf(bytes);
    const qsizetype n = bytes.size();
    // The four-byte patterns must come first: 3C 00 00 00 would also match the UTF-16
    // little-endian test, which is meant for openings such as 3C 00 3F 00.
    if (detected.bomSize == 0 && n >= 4) {
        // Without a mark, the zero bytes around the first '<' give the encoding away.
        if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] != 0)
            detected.encoding = Encoding::Utf32BE;
        else if (p[0] != 0 && p[1] == 0 && p[2] == 0 && p[3] == 0)
            detected.encoding = Encoding::Utf32LE;
        else if (p[0] == 0 && p[1] != 0)
            detected.encoding = Encoding::Utf16BE;
        else if (p[0] != 0 && p[1] == 0)
            detected.encoding = Encoding::Utf16LE;
    }
    const int width = unitWidth(detected.encoding);
    qsizetype i = detected.bomSize;
    // Past the end, or where only part of a unit is left, this gives 0. That is neither whitespace
    // nor a prefix character, so both loops below stop without reading outside the bytes.
    auto unit = [&](qsizetype at) { return n - at >= width ? unitAt(p + at, detected.encoding) : 0u; };
    while (i < n) {
        const std::uint32_t c = unit(i);
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            break;
        i += width;
    }
    // Compares unit by unit, so one ASCII prefix serves every encoding. Case matters, and what
    // follows the prefix is not looked at.
    auto opensWith = [&](const char *prefix) {
        qsizetype at = i;
        for (const char *c = prefix; *c; ++c, at += width) {
            if (unit(at) != std::uint32_t(static_cast<unsigned char>(*c)))
                return false;
        }
        return true;
    };
    return opensWith("<?xml") || opensWith("<!DOCTYPE") || opensWith("<plist");
}

} // namespace PlistCommon
