/*
 * Decodes PNG data that carries a CgBI chunk ahead of its header: raw deflate pixel data,
 * blue-first channel order and premultiplied alpha, turned into a straight-alpha RGBA QImage.
 * ChunkReader cuts the input into views without copying, so the input bytes must outlive the whole
 * decode. decode() gathers the header and IDAT views, computes the exact filtered size from the
 * passes, inflates to that size, then unfilters and stores one pass after another from the same
 * buffer. A failure at any stage gives nothing rather than a partial image.
 */
#include "formats/CrushedPng.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using u8 = std::uint8_t;

constexpr std::array<u8, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Chunks that may precede IHDR before we stop looking for CgBI.
constexpr int kMaxChunksBeforeHeader = 64;

std::uint32_t bigEndian32(const u8 *p)
{
    // Needs four readable bytes. The casts come before the shifts because a byte would otherwise
    // promote to signed int, where shifting 0x80 or more by 24 reaches the sign bit. Bytes 00 00
    // 01 2C give 300.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

bool hasSignature(QByteArrayView bytes)
{
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature.data(), kSignature.size()) == 0;
}

struct Chunk {
    QByteArrayView type;
    QByteArrayView data;
};

// Walks the chunks after the signature; each one must fit the input whole (the CRC is not checked).
class ChunkReader {
public:
    explicit ChunkReader(QByteArrayView bytes) : m_bytes(bytes) {}

    // The next chunk, or nothing at the end of the input or on broken framing (see failed()).
    std::optional<Chunk> next()
    {
        // Landing exactly on the end is a normal finish, while 1 to 11 leftover bytes are broken
        // framing: an empty chunk already takes 12 (length, type and CRC, four each).
        const qsizetype left = m_bytes.size() - m_pos;
        if (left == 0)
            return std::nullopt;
        const auto *p = reinterpret_cast<const u8 *>(m_bytes.data() + m_pos);
        if (left < 12) {
            m_failed = true;
            return std::nullopt;
        }
        const std::uint32_t length = bigEndian32(p);
        // PNG limits lengths to 31 bits. The subtraction cannot go negative because shorter
        // remainders returned above, and comparing it with the length avoids adding to an
        // untrusted number. With 20 bytes left, a length of 8 passes and 9 fails.
        if (length > 0x7FFFFFFFu || length > static_cast<std::uint64_t>(left - 12)) {
            m_failed = true;
            return std::nullopt;
        }
        Chunk chunk{m_bytes.sliced(m_pos + 4, 4), m_bytes.sliced(m_pos + 8, length)};
        m_pos += 12 + static_cast<qsizetype>(length);
        return chunk;
    }

    bool failed() const { return m_failed; }

private:
    QByteArrayView m_bytes;
    // Starts past the eight signature bytes, so hasSignature() has to succeed before a reader is
    // made.
    qsizetype m_pos = 8;
    bool m_failed = false;
};

struct Header {
    int width = 0;
    int height = 0;
    int colourType = 0;
    // Also the bytes per pixel of the filtered data, since readHeader() accepts a bit depth of 8
    // alone.
    int channels = 0;
    bool interlaced = false;
};

std::optional<Header> readHeader(QByteArrayView data)
{
    if (data.size() != 13)
        return std::nullopt;
    const auto *p = reinterpret_cast<const u8 *>(data.data());
    const std::uint32_t width = bigEndian32(p);
    const std::uint32_t height = bigEndian32(p + 4);
    const int bitDepth = p[8], colourType = p[9], compression = p[10], filter = p[11], interlace = p[12];
    // The limit on each side is tested before the product. The factor 4 is the RGBA output,
    // whatever the channel count of the source.
    if (width == 0 || height == 0 || width > CrushedPng::maxDimension || height > CrushedPng::maxDimension ||
        qint64(width) * height * 4 > CrushedPng::maxDecodedBytes)
        return std::nullopt;
    if (bitDepth != 8 || compression != 0 || filter != 0 || interlace > 1)
        return std::nullopt;
    Header h;
    h.width = static_cast<int>(width);
    h.height = static_cast<int>(height);
    h.colourType = colourType;
    h.interlaced = interlace == 1;
    switch (colourType) {
    case 0:
        h.channels = 1;
        break;
    case 2:
        h.channels = 3;
        break;
    case 4:
        h.channels = 2;
        break;
    case 6:
        h.channels = 4;
        break;
    default:
        return std::nullopt; // palettes do not occur in crushed files
    }
    return h;
}

// A sub-image of the interlacing scheme (the whole image when not interlaced).
struct Pass {
    // First column and row of the pass in the full image, then the step between its columns and
    // rows.
    int x0, y0, dx, dy;
    int width = 0;
    int height = 0;
};

std::vector<Pass> passesOf(const Header &h)
{
    static constexpr std::array<std::array<int, 4>, 7> adam7{
        {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}};
    std::vector<Pass> passes;
    if (!h.interlaced) {
        passes.push_back({0, 0, 1, 1, h.width, h.height});
        return passes;
    }
    for (const auto &[x0, y0, dx, dy] : adam7) {
        Pass pass{x0, y0, dx, dy};
        // Rounds up to count the columns the pass touches. For the pass starting at column 4 with
        // step 8, an image 5 wide gives (5 - 4 + 7) / 8 = 1, and one 4 wide gives 0.
        pass.width = h.width > x0 ? (h.width - x0 + dx - 1) / dx : 0;
        pass.height = h.height > y0 ? (h.height - y0 + dy - 1) / dy : 0;
        // An empty pass has no bytes in the stream, not even filter bytes, so keeping it would
        // make the expected size too large.
        if (pass.width > 0 && pass.height > 0)
            passes.push_back(pass);
    }
    return passes;
}

// Inflates the raw deflate stream spread over `parts` into exactly `expected` bytes. The buffer grows
// with the data actually inflated, so a header that promises a huge image costs nothing until the
// compressed data delivers it.
std::optional<QByteArray> inflateExactly(const std::vector<QByteArrayView> &parts, std::size_t expected)
{
    z_stream zs{};
    // Negative window bits select raw deflate: no zlib header is expected and no Adler-32 checksum
    // is verified.
    if (inflateInit2(&zs, -15) != Z_OK)
        return std::nullopt;
    std::size_t compressed = 0;
    for (QByteArrayView part : parts)
        compressed += static_cast<std::size_t>(part.size());
    // One byte past the expected size reveals surplus data.
    const std::size_t limit = expected + 1;
    // With 1,000 compressed bytes and 4,000,000 expected, the buffer starts at 65,536 and doubles
    // as it fills, ending at 4,000,001 at the most.
    std::size_t capacity = std::min(limit, std::max<std::size_t>(65536, compressed * 8));
    QByteArray out(static_cast<qsizetype>(capacity), Qt::Uninitialized);
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(capacity);

    std::size_t part = 0;
    bool broken = false;
    for (;;) {
        // Refills as soon as the current part is used up, so the deflate stream may break at any
        // byte between IDAT chunks. An empty part just passes through here again.
        if (zs.avail_in == 0 && part < parts.size()) {
            zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(parts[part].data()));
            zs.avail_in = static_cast<uInt>(parts[part].size());
            ++part;
            continue;
        }
        if (zs.avail_out == 0) {
            if (capacity == limit)
                break;
            capacity = std::min(limit, capacity * 2);
            out.resize(static_cast<qsizetype>(capacity));
            // Resizing may move the buffer, so the write position is rebuilt from the bytes
            // produced so far.
            zs.next_out = reinterpret_cast<Bytef *>(out.data()) + zs.total_out;
            zs.avail_out = static_cast<uInt>(capacity - zs.total_out);
        }
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_OK)
            continue;
        if (rc == Z_BUF_ERROR && zs.avail_in == 0 && part < parts.size())
            continue;
        if (rc == Z_BUF_ERROR && zs.avail_out == 0)
            continue;
        broken = rc != Z_BUF_ERROR; // a buffer error here means the data simply ran out
        break;
    }
    const std::size_t produced = zs.total_out;
    inflateEnd(&zs);
    // The size decides: a stream that stops without its end marker still passes if it delivered
    // exactly the expected bytes.
    if (broken || produced != expected)
        return std::nullopt;
    out.resize(static_cast<qsizetype>(produced));
    return out;
}

u8 paeth(int a, int b, int c)
{
    // a is the left byte, b the one above, c the one above left. Ties must go in that order to
    // match the encoder. For 10, 20, 12 the estimate is 18, the distances are 8, 2 and 6, and 20
    // is returned.
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return static_cast<u8>(a);
    return static_cast<u8>(pb <= pc ? b : c);
}

// Undoes the PNG row filters of one pass in place; `zeros` is a row of zeros at least as long.
bool unfilter(u8 *data, const Pass &pass, int channels, const u8 *zeros)
{
    const std::size_t rowBytes = static_cast<std::size_t>(pass.width) * static_cast<std::size_t>(channels);
    const std::size_t bpp = static_cast<std::size_t>(channels);
    // The row above the first counts as zeros, and this starts afresh for each pass.
    const u8 *prev = zeros;
    for (int y = 0; y < pass.height; ++y) {
        u8 *row = data + static_cast<std::size_t>(y) * (rowBytes + 1);
        const u8 filter = row[0];
        u8 *px = row + 1;
        switch (filter) {
        case 0:
            break;
        case 1:
            // The first pixel has no left neighbour, so its bytes stay as they are.
            for (std::size_t i = bpp; i < rowBytes; ++i)
                px[i] = static_cast<u8>(px[i] + px[i - bpp]);
            break;
        case 2:
            for (std::size_t i = 0; i < rowBytes; ++i)
                px[i] = static_cast<u8>(px[i] + prev[i]);
            break;
        case 3:
            for (std::size_t i = 0; i < rowBytes; ++i) {
                const int left = i >= bpp ? px[i - bpp] : 0;
                px[i] = static_cast<u8>(px[i] + ((left + prev[i]) >> 1));
            }
            break;
        case 4:
            for (std::size_t i = 0; i < rowBytes; ++i) {
                const int left = i >= bpp ? px[i - bpp] : 0;
                const int upLeft = i >= bpp ? prev[i - bpp] : 0;
                px[i] = static_cast<u8>(px[i] + paeth(left, prev[i], upLeft));
            }
            break;
        default:
            return false;
        }
        // Filters refer to restored bytes, not filtered ones, so rows have to be processed from
        // top to bottom.
        prev = px;
    }
    return true;
}

u8 unpremultiply(u8 c, u8 a)
{
    if (a == 255)
        return c;
    if (a == 0)
        return 0;
    // Adding half the alpha rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. A
    // colour larger than its alpha would exceed 255, hence the clamp.
    return static_cast<u8>(std::min(255, (c * 255 + a / 2) / a));
}

// Writes one pass's pixels into the image, from BGR(A)/grey with premultiplied alpha to straight RGBA.
void storePass(const u8 *data, const Pass &pass, const Header &h, QImage &image)
{
    const std::size_t rowBytes = static_cast<std::size_t>(pass.width) * static_cast<std::size_t>(h.channels);
    for (int y = 0; y < pass.height; ++y) {
        const u8 *src = data + static_cast<std::size_t>(y) * (rowBytes + 1) + 1;
        u8 *line = image.scanLine(pass.y0 + y * pass.dy);
        for (int x = 0; x < pass.width; ++x, src += h.channels) {
            // In the pass with x0 = 4 and dx = 8, the second pixel lands in column 12.
            u8 *dst = line + 4 * static_cast<std::size_t>(pass.x0 + x * pass.dx);
            switch (h.colourType) {
            case 6: {
                const u8 a = src[3];
                dst[0] = unpremultiply(src[2], a);
                dst[1] = unpremultiply(src[1], a);
                dst[2] = unpremultiply(src[0], a);
                dst[3] = a;
                break;
            }
            case 2:
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                dst[3] = 255;
                break;
            case 4:
                dst[0] = dst[1] = dst[2] = unpremultiply(src[0], src[1]);
                dst[3] = src[1];
                break;
            default:
                dst[0] = dst[1] = dst[2] = src[0];
                dst[3] = 255;
                break;
            }
        }
    }
}

} // namespace

bool CrushedPng::isCrushed(QByteArrayView bytes)
{
    if (!hasSignature(bytes))
        return false;
    ChunkReader reader(bytes);
    for (int i = 0; i < kMaxChunksBeforeHeader; ++i) {
        const std::optional<Chunk> chunk = reader.next();
        // The marker counts only ahead of IHDR and IDAT; broken framing or the end of the input
        // also means no.
        if (!chunk || chunk->type == "IHDR" || chunk->type == "IDAT")
            return false;
        if (chunk->type == "CgBI")
            return true;
    }
    return false;
}

std::optional<QImage> CrushedPng::decode(QByteArrayView bytes)
{
    if (!isCrushed(bytes))
        return std::nullopt;
    ChunkReader reader(bytes);
    std::optional<Header> header;
    std::vector<QByteArrayView> idat;
    while (const std::optional<Chunk> chunk = reader.next()) {
        if (chunk->type == "IHDR") {
            if (header)
                return std::nullopt;
            header = readHeader(chunk->data);
            if (!header)
                return std::nullopt;
        } else if (chunk->type == "IDAT") {
            if (!header)
                return std::nullopt;
            // Views are collected in file order, and other chunks in between are skipped.
            idat.push_back(chunk->data);
        } else if (chunk->type == "IEND") {
            break;
        }
    }
    // Input that ends cleanly without IEND is accepted; a truncated chunk is not.
    if (reader.failed() || !header || idat.empty())
        return std::nullopt;

    const std::vector<Pass> passes = passesOf(*header);
    std::size_t expected = 0;
    // One filter byte precedes each row. A 2 by 2 RGBA image without interlacing needs 2 * (1 + 8)
    // = 18 bytes.
    for (const Pass &pass : passes)
        expected += static_cast<std::size_t>(pass.height) *
                    (1 + static_cast<std::size_t>(pass.width) * static_cast<std::size_t>(header->channels));
    std::optional<QByteArray> raw = inflateExactly(idat, expected);
    if (!raw)
        return std::nullopt;

    // The pixels start uninitialised; the passes together cover each one.
    QImage image(header->width, header->height, QImage::Format_RGBA8888);
    if (image.isNull())
        return std::nullopt;
    // Sized for the full image width, which no pass exceeds.
    const std::vector<u8> zeros(static_cast<std::size_t>(header->width) *
                                static_cast<std::size_t>(header->channels));
    auto *data = reinterpret_cast<u8 *>(raw->data());
    for (const Pass &pass : passes) {
        if (!unfilter(data, pass, header->channels, zeros.data()))
            return std::nullopt;
        storePass(data, pass, *header, image);
        // Must advance by the same amount that was added to the expected size, or later passes
        // would be read from the wrong offset.
        data += static_cast<std::size_t>(pass.height) *
                (1 + static_cast<std::size_t>(pass.width) * static_cast<std::size_t>(header->channels));
    }
    return image;
}
