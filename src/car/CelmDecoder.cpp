/*
 * Turns a bitmap payload into tightly packed pixel rows, or into a finished image when the data is
 * HEIF. The entry point checks size and budget first, cuts the payload into one or more chunks of
 * whole rows, and decodes each by the rendition's compression number. A shared context carries the
 * width, pixel size and byte budget to the codecs. Codecs whose rows may be padded go through one
 * step that strips the padding, so chunk results can be joined by plain appending. The first error
 * ends the decode and is handed up unchanged.
 */
#include "CelmDecoder.h"

#include "AppleCompression.h"
#include "CarBytes.h"
#include "Deepmap.h"
#include "HeifImage.h"
#include "Lzfse.h"

#include <QBuffer>
#include <QImageReader>
#include <QList>

#include <algorithm>
#include <cstring>

using CarBytes::fits;
using CarBytes::le32;

namespace {

AppError failed(const QString &message)
{
    return AppError{QStringLiteral("CarReader"), 2, message};
}

AppError unsupported(const QString &message)
{
    return AppError{QStringLiteral("CarReader"), 1, message};
}

// A run of whole rows cut from the payload. The data is a view, so the payload's bytes must stay
// alive and unchanged until the chunk is decoded.
struct Chunk {
    QByteArrayView data;
    int rows = 0;
};

// Values shared by all chunks of one bitmap. The rendition is held by reference, so a context must
// not outlive it. Row counts are passed separately because they differ between chunks. On the hevc
// path bpp may be 0, and that path does not use it.
struct Context {
    const CarRendition &rendition;
    int width;
    int bpp;
    std::int64_t maxBytes;
};

// Rows decoded with a row stride (uncompressed, zip, LZVN, LZFSE) to tight rows.
Expected<QByteArray> tighten(QByteArrayView decoded, const Context &c, int rows)
{
    const qsizetype tight = qsizetype(c.width) * c.bpp;
    qsizetype stride = tight;
    // A stated stride counts when it holds at least one tight row; a smaller one is ignored.
    // Otherwise the stride comes from the size: 10 pixels of 4 bytes make tight rows of 40, so 144
    // bytes for 3 rows give a stride of 48.
    if (c.rendition.bytesPerRow && *c.rendition.bytesPerRow >= tight) {
        stride = *c.rendition.bytesPerRow;
    } else if (decoded.size() != tight * rows && rows > 0 && decoded.size() % rows == 0 &&
               decoded.size() / rows > tight) {
        stride = decoded.size() / rows;
    }
    // The last row may come without its padding. With a stride of 48, tight rows of 40 and 3 rows,
    // 48 * 2 + 40 = 136 bytes are enough.
    if (rows > 0 && decoded.size() < stride * (rows - 1) + tight)
        return failed(QStringLiteral("the pixel data is shorter than the image"));
    if (stride == tight)
        return QByteArray(decoded.data(), tight * rows);
    QByteArray out(tight * rows, '\0');
    for (int y = 0; y < rows; ++y)
        std::memcpy(out.data() + y * tight, decoded.data() + y * stride, std::size_t(tight));
    return out;
}

// The most bytes a strided chunk may decode to.
qsizetype stridedLimit(const Context &c, int rows)
{
    qsizetype stride = qsizetype(c.width) * c.bpp;
    if (c.rendition.bytesPerRow && *c.rendition.bytesPerRow >= stride)
        return std::min<qsizetype>(qsizetype(*c.rendition.bytesPerRow) * rows, c.maxBytes);
    // Without a stated stride, rows may still be padded: allow generous padding, never past the budget.
    return std::min<qsizetype>((stride + 256) * rows, c.maxBytes);
}

// After a 20-byte header come the compressed alpha plane and then an ordinary JPEG with the color.
// The two are decoded separately and merged into B,G,R,A pixels.
Expected<QByteArray> decodeJpegLzfse(QByteArrayView d, const Context &c, int rows)
{
    if (c.rendition.pixelFormat != "ARGB")
        return unsupported(QStringLiteral("jpeg-lzfse is only known for ARGB"));
    const std::uint32_t alphaLength = le32(d, 8), alphaStride = le32(d, 12), jpegLength = le32(d, 16);
    if (!fits(d, 0, 20) || !fits(d, 20, alphaLength) || !fits(d, 20 + std::int64_t(alphaLength), jpegLength))
        return failed(QStringLiteral("the jpeg-lzfse chunk is truncated"));
    // A stride below the width would make the merge loop read past the end of an alpha row. The
    // product is taken in 64 bits, so a huge stride is caught by the budget and cannot wrap
    // around.
    if (alphaStride < std::uint32_t(c.width) || std::int64_t(alphaStride) * rows > c.maxBytes)
        return failed(QStringLiteral("the jpeg-lzfse alpha stride is out of range"));
    std::optional<QByteArray> alpha =
        AppleCompression::decode(d.sliced(20, alphaLength), qsizetype(alphaStride) * rows);
    if (!alpha || alpha->size() != qsizetype(alphaStride) * rows)
        return failed(QStringLiteral("the jpeg-lzfse alpha plane does not decompress"));
    QByteArray jpegBytes = d.sliced(20 + alphaLength, jpegLength).toByteArray();
    QBuffer buffer(&jpegBytes);
    QImageReader reader(&buffer, "jpeg");
    // The size comes from the JPEG header, so an image of the wrong size is turned away before its
    // pixels are decoded.
    const QSize size = reader.size();
    if (size != QSize(c.width, rows))
        return failed(QStringLiteral("the jpeg-lzfse image has the wrong size"));
    const QImage jpeg = reader.read().convertToFormat(QImage::Format_RGBA8888);
    // A failed read yields a null image, whose size cannot match, so this check also catches
    // decode errors.
    if (jpeg.size() != QSize(c.width, rows))
        return failed(QStringLiteral("the jpeg-lzfse image does not decode"));
    QByteArray out(qsizetype(c.width) * rows * 4, '\0');
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    for (int y = 0; y < rows; ++y) {
        const unsigned char *in = jpeg.constScanLine(y);
        const auto *a =
            reinterpret_cast<const unsigned char *>(alpha->constData()) + qsizetype(y) * alphaStride;
        for (int x = 0; x < c.width; ++x, in += 4, o += 4) {
            // Lossy coding may push premultiplied color past its alpha.
            o[0] = std::min(in[2], a[x]);
            o[1] = std::min(in[1], a[x]);
            o[2] = std::min(in[0], a[x]);
            o[3] = a[x];
        }
    }
    return out;
}

// Gives a finished image instead of raw bytes and marks its color as straight, unlike the other
// codecs here, which leave the premultiplied default in place.
Expected<CelmDecoder::Pixels> decodeHevc(QByteArrayView d, const Context &c, int rows,
                                         const CarLimits &limits)
{
    // The HEIF file is looked for behind an 8-byte prefix first and then at the very start of the
    // chunk; -1 means neither place has its signature.
    std::int64_t at = 8;
    if (!HeifImage::looksLikeHeif(d.sliced(std::min<qsizetype>(8, d.size()))))
        at = HeifImage::looksLikeHeif(d) ? 0 : -1;
    if (at < 0)
        return failed(QStringLiteral("the hevc chunk holds no HEIF file"));
    Expected<QImage> image = HeifImage::decode(d.sliced(at), limits.maxSide, c.maxBytes);
    if (!image)
        return image.error();
    if (image->size() != QSize(c.width, rows))
        return failed(QStringLiteral("the HEIF image has the wrong size"));
    CelmDecoder::Pixels pixels;
    pixels.image = std::move(*image);
    pixels.premultiplied = false;
    return pixels;
}

// Maps a pixel format to the channel count handed to the deep map decoder. 0 means the format has
// no such layout, and the caller reports it as unsupported.
int deepChannels(const CarRendition &r)
{
    if (r.pixelFormat == "ARGB")
        return 4;
    if (r.pixelFormat == "GA8 ")
        return 2;
    if (r.pixelFormat == "GRAY")
        return 1;
    return 0;
}

// Decodes one chunk to tight rows. The row count is that of the chunk, not of the image, so a
// codec that stores its own dimensions is checked against the chunk.
Expected<QByteArray> decodeChunk(QByteArrayView d, const Context &c, int rows, int compression)
{
    const CarRendition &r = c.rendition;
    switch (compression) {
    case 0:
        return tighten(d, c, rows);
    case 1:
        return CelmDecoder::decodeRle(d, c.width, rows, c.bpp);
    case 2: {
        std::optional<QByteArray> bytes = AppleCompression::inflate(d, stridedLimit(c, rows));
        if (!bytes)
            return failed(QStringLiteral("the zip stream does not inflate"));
        return tighten(*bytes, c, rows);
    }
    case 3:
    case 4: {
        std::optional<QByteArray> bytes = AppleCompression::decode(d, stridedLimit(c, rows));
        if (!bytes)
            return failed(
                QStringLiteral("the %1 stream does not decompress").arg(CarCompression::name(compression)));
        return tighten(*bytes, c, rows);
    }
    case 5:
        return decodeJpegLzfse(d, c, rows);
    case 6:
        return unsupported(QStringLiteral("the blurred compression is not publicly known"));
    case 7:
        return unsupported(QStringLiteral("ASTC textures cannot be decoded (no ASTC decoder is available)"));
    case 8: {
        // The chunk may already be a bare palette image. If the magic is not at its start, the
        // chunk is taken as a compressed stream that unpacks to one.
        if (CarBytes::le32(d, 0) == 0xCAFEF00Du)
            return CelmDecoder::decodePalette(d, c.width, rows, r.pixelFormat);
        const int entry = r.pixelFormat == "RGBW" ? 8 : 4;
        // The limit assumes the largest image decodePalette accepts: a 10-byte header, 4096
        // entries and 16-bit indices. For ARGB, 10 pixels wide and 4 rows high, that is 10 + 16384
        // + 80 = 16474 bytes, unless the budget is smaller.
        const qsizetype rowBytes = (qsizetype(c.width) * 16 + 15) / 16 * 2;
        const qsizetype limit = std::min<qsizetype>(10 + 4096 * entry + rowBytes * rows, c.maxBytes);
        std::optional<QByteArray> bytes = AppleCompression::decode(d, limit);
        if (!bytes)
            return failed(QStringLiteral("the palette image does not decompress"));
        return CelmDecoder::decodePalette(*bytes, c.width, rows, r.pixelFormat);
    }
    case 10:
    case 11: {
        const int channels = deepChannels(r);
        if (channels == 0)
            return unsupported(
                QStringLiteral("%1 with pixel format %2 is not supported")
                    .arg(CarCompression::name(compression), QString::fromLatin1(r.pixelFormat)));
        // The number alone is not trusted: older tools numbered these codecs differently.
        const QByteArrayView head = d.first(std::min<qsizetype>(64, d.size()));
        const bool legacy = head.indexOf("dmap") >= 0 && head.indexOf("dmp2") < 0;
        if (legacy)
            return Deepmap::decodeLegacy(d, c.width, rows, channels, c.maxBytes);
        return Deepmap::decodeDeepmap2(d, c.width, rows, channels, c.maxBytes);
    }
    case 12:
        return unsupported(QStringLiteral("DXTC textures are not supported"));
    default:
        return unsupported(QStringLiteral("compression type %1 is not known").arg(compression));
    }
}

} // namespace

// Each row is decoded on its own from the offset the row table gives for it, so rows need not be
// stored in order. The stored dimensions must equal the expected ones, because the output buffer
// is sized from the latter.
Expected<QByteArray> CelmDecoder::decodeRle(QByteArrayView d, int width, int rows, int bpp)
{
    if (!fits(d, 0, 12) || bpp <= 0)
        return failed(QStringLiteral("the RLE chunk is truncated"));
    const std::uint32_t storedWidth = le32(d, 4), storedRows = le32(d, 8);
    if (storedWidth != std::uint32_t(width) || storedRows != std::uint32_t(rows))
        return failed(QStringLiteral("the RLE chunk is %1×%2, expected %3×%4")
                          .arg(storedWidth)
                          .arg(storedRows)
                          .arg(width)
                          .arg(rows));
    if (!fits(d, 12, std::int64_t(rows) * 4))
        return failed(QStringLiteral("the RLE row table is truncated"));
    const qsizetype rowBytes = qsizetype(width) * bpp;
    QByteArray out(rowBytes * rows, '\0');
    for (int y = 0; y < rows; ++y) {
        // Offsets count from the start of the chunk, not from the end of the table. They are kept
        // in 64 bits so that moving past a packet cannot wrap before the next bounds check.
        std::int64_t at = le32(d, 12 + std::int64_t(y) * 4);
        char *o = out.data() + y * rowBytes;
        qsizetype done = 0;
        while (done < width) {
            if (!fits(d, at, 4))
                return failed(QStringLiteral("an RLE row runs past its chunk"));
            const std::uint32_t packet = le32(d, at);
            // The packet 0x80000005 has kind 0x80 and count 5: one stored pixel follows and is
            // written five times. 0x00000005 is followed by five separate pixels.
            const std::uint32_t count = packet & 0xFFFFFF;
            const std::uint32_t kind = packet >> 24;
            at += 4;
            // A zero count would add nothing to the row, and one above the pixels left would write
            // into the next row or past the buffer. A run therefore cannot span two rows.
            if (count == 0 || count > std::uint32_t(width - done))
                return failed(QStringLiteral("an RLE run does not fit its row"));
            if (kind == 0x00) {
                if (!fits(d, at, std::int64_t(count) * bpp))
                    return failed(QStringLiteral("an RLE run is truncated"));
                std::memcpy(o + done * bpp, d.data() + at, std::size_t(count) * bpp);
                at += std::int64_t(count) * bpp;
            } else if (kind == 0x80) {
                if (!fits(d, at, bpp))
                    return failed(QStringLiteral("an RLE run is truncated"));
                for (std::uint32_t i = 0; i < count; ++i)
                    std::memcpy(o + (done + i) * bpp, d.data() + at, std::size_t(bpp));
                at += bpp;
            } else {
                return failed(
                    QStringLiteral("unknown RLE packet kind 0x%1").arg(kind, 2, 16, QLatin1Char('0')));
            }
            done += count;
        }
    }
    return out;
}

// Expands indices to B,G,R,A bytes for ARGB, or to four 16-bit channels in R,G,B,A order for RGBW,
// so RGBW output takes 8 bytes per pixel.
Expected<QByteArray> CelmDecoder::decodePalette(QByteArrayView d, int width, int rows,
                                                const QByteArray &format)
{
    const bool deep = format == "RGBW";
    if (!deep && format != "ARGB")
        return unsupported(QStringLiteral("palette images in pixel format %1 are not supported")
                               .arg(QString::fromLatin1(format)));
    if (le32(d, 0) != 0xCAFEF00Du || !fits(d, 0, 10))
        return failed(QStringLiteral("the palette image has no header"));
    const int count = CarBytes::le16(d, 8);
    const int entry = deep ? 8 : 4;
    if (count < 1 || count > 4096 || !fits(d, 10, std::int64_t(count) * entry))
        return failed(QStringLiteral("the palette is malformed"));
    // The index width is the smallest power of two that can number all entries. 5 entries give 4
    // bits, since 2 bits reach only 4; 300 entries give 16, since 8 bits reach only 256. Widths of
    // 1 to 16 divide a 16-bit word evenly, so no index straddles two words.
    int bits = 1;
    while ((1 << bits) < count)
        bits *= 2;
    // Rows are padded to whole 16-bit words: 5 pixels of 4 bits are 20 bits, which take two words,
    // or 4 bytes.
    const qsizetype rowBytes = (qsizetype(width) * bits + 15) / 16 * 2;
    const std::int64_t indexStart = 10 + std::int64_t(count) * entry;
    // The exact match keeps each index read below within the data, so the pixel loop needs no
    // bounds check of its own.
    if (d.size() - indexStart != rowBytes * rows)
        return failed(QStringLiteral("the palette image's index rows have the wrong size"));
    const auto *palette = reinterpret_cast<const unsigned char *>(d.data() + 10);
    const int outBpp = deep ? 8 : 4;
    QByteArray out(qsizetype(width) * rows * outBpp, '\0');
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    const unsigned mask = (1u << bits) - 1;
    for (int y = 0; y < rows; ++y) {
        const std::int64_t rowStart = indexStart + y * rowBytes;
        for (int x = 0; x < width; ++x, o += outBpp) {
            const qsizetype bit = qsizetype(x) * bits;
            // With 4-bit indices, pixel 1 starts at bit 4 of word 0 and is shifted down by 16 - 4
            // - 4 = 8. Pixel 4 starts at bit 16, which is the top of word 1.
            const unsigned word = CarBytes::le16(d, rowStart + (bit / 16) * 2);
            // The first pixel of a word sits in its most significant bits.
            const unsigned index = (word >> (16 - bits - bit % 16)) & mask;
            // The mask can yield more values than there are entries: with 5 entries, 4-bit indices
            // run up to 15.
            if (index >= unsigned(count))
                return failed(QStringLiteral("a palette index lies past the palette"));
            const unsigned char *e = palette + index * entry;
            if (!deep) {
                o[0] = e[3], o[1] = e[2], o[2] = e[1], o[3] = e[0]; // A,R,G,B to B,G,R,A
                continue;
            }
            // Four 16-bit B,G,R,A where 10000 means full intensity, to R,G,B,A at 65535.
            const auto scaled = [&](int i) {
                const unsigned v = unsigned(e[i * 2] | (e[i * 2 + 1] << 8));
                // Adding 5000 rounds to the nearest value, so 5000 becomes 32768 and 10000 becomes
                // 65535. Larger inputs are capped. Even 65535 * 65535 + 5000 still fits in 32
                // unsigned bits.
                return std::uint16_t(std::min<unsigned>(65535, (v * 65535u + 5000u) / 10000u));
            };
            const std::uint16_t channels[4] = {scaled(2), scaled(1), scaled(0), scaled(3)};
            std::memcpy(o, channels, 8);
        }
    }
    return out;
}

// Checks run from cheap to costly: payload tag, dimensions, pixel format and budget come before
// any chunk is cut or decoded. Chunks are decoded in stored order, top rows first.
Expected<CelmDecoder::Pixels> CelmDecoder::decode(const CarRendition &r, const CarLimits &limits,
                                                  std::int64_t maxBytes)
{
    const QByteArrayView p = r.payload;
    if (!r.isCelm() || !fits(p, 0, 16))
        return failed(QStringLiteral("not a bitmap payload"));
    const std::int64_t width = r.width, height = r.height;
    if (width <= 0 || height <= 0)
        return failed(QStringLiteral("the bitmap has no size"));
    if (width > limits.maxSide || height > limits.maxSide)
        return failed(QStringLiteral("the bitmap is too large (%1×%2)").arg(width).arg(height));
    const int compression = r.compression;
    int bpp = r.bytesPerPixel();
    if (bpp == 0 && compression != 9)
        return unsupported(
            QStringLiteral("pixel format %1 is not supported").arg(QString::fromLatin1(r.pixelFormat)));
    // At least 4 bytes per pixel are counted, so hevc bitmaps whose format has no raw pixel size
    // are held to the budget too.
    if (width * height * std::max(bpp, 4) > maxBytes)
        return failed(QStringLiteral("the bitmap exceeds the decode budget"));

    QList<Chunk> chunks;
    const std::uint32_t flags = le32(p, 4);
    // This field has two meanings: the data length of a single unframed chunk when flag bit 0 is
    // clear, or the number of framed chunks when it is set.
    const std::uint32_t countOrLength = le32(p, 12);
    if ((flags & 1) == 0) {
        if (!fits(p, 16, countOrLength))
            return failed(QStringLiteral("the bitmap data runs past its payload"));
        chunks.append({p.sliced(16, countOrLength), int(height)});
    } else {
        if (countOrLength == 0 || countOrLength > std::uint32_t(limits.maxChunks))
            return failed(QStringLiteral("the bitmap has %1 chunks").arg(countOrLength));
        std::int64_t at = 16;
        std::int64_t rows = 0;
        for (std::uint32_t i = 0; i < countOrLength; ++i) {
            if (!fits(p, at, 20) || !CarBytes::tagAt(p, at, "KCBC"))
                return failed(QStringLiteral("a bitmap chunk header is missing"));
            std::int64_t chunkRows = le32(p, at + 12);
            // This length covers the data after the 20-byte chunk header, so the next header lies
            // 20 + length bytes further on.
            const std::uint32_t length = le32(p, at + 16);
            // A lone chunk may leave its row count at 0, which then stands for the full height.
            // With several chunks a 0 is an error, because the split would be unknown.
            if (chunkRows == 0 && countOrLength == 1)
                chunkRows = height;
            if (!fits(p, at + 20, length))
                return failed(QStringLiteral("a bitmap chunk runs past its payload"));
            // The rows already taken are subtracted first, so the running sum cannot exceed the
            // height. The check after the loop then catches chunks that stop short.
            if (chunkRows <= 0 || chunkRows > height - rows)
                return failed(QStringLiteral("the bitmap chunks' rows do not add up"));
            chunks.append({p.sliced(at + 20, length), int(chunkRows)});
            rows += chunkRows;
            at += 20 + std::int64_t(length);
        }
        if (rows != height)
            return failed(QStringLiteral("the bitmap chunks' rows do not add up"));
    }

    const Context context{r, int(width), bpp, maxBytes};
    // Hevc is handled before the general path because it returns an image, which cannot be
    // appended to rows from other chunks.
    if (compression == 9) {
        if (chunks.size() != 1)
            return unsupported(QStringLiteral("hevc bitmaps in several chunks are not supported"));
        return decodeHevc(chunks.first().data, context, int(height), limits);
    }
    Pixels pixels;
    if (chunks.size() == 1) {
        Expected<QByteArray> data = decodeChunk(chunks.first().data, context, int(height), compression);
        if (!data)
            return data.error();
        pixels.data = std::move(*data);
    } else {
        pixels.data.reserve(qsizetype(width * height * bpp));
        for (const Chunk &chunk : chunks) {
            Expected<QByteArray> data = decodeChunk(chunk.data, context, chunk.rows, compression);
            if (!data)
                return data.error();
            pixels.data.append(*data);
        }
    }
    // Codecs choose their output layout from the format, while bpp comes from the rendition. This
    // check makes sure that both agree before callers index the rows by bpp.
    if (pixels.data.size() != qsizetype(width * height * bpp))
        return failed(QStringLiteral("the bitmap decodes to the wrong size"));
    return pixels;
}
