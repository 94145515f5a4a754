// The catalog reader on catalogs built in code: every pixel format and compression on tiny known images,
// hostile containers and payloads, internal links into atlases, grouping and naming of images, PNG
// writing, and the listing's shape.

#include "car/AppleCompression.h"
#include "car/CarCatalog.h"
#include "car/CarListing.h"
#include "car/CarReader.h"
#include "car/Deepmap.h"
#include "car/RenditionDecoder.h"
#include "formats/Json.h"

#include "CarBuilder.h"
#include "TestSupport.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest/QtTest>

using namespace CarBuilder;

namespace {

// Takes ints so that values from 128 to 255 can be written in a list without a cast; each is
// narrowed to one char, so 0xEE arrives as the byte EE.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

// Like bytes(), but each value goes through put16 and takes two bytes. Used for 16-bit samples and
// for the key of the hand-built trees.
QByteArray u16s(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        put16(out, std::uint16_t(v));
    return out;
}

// A raw LZVN stream of literal instructions only, then the end-of-stream instruction.
QByteArray lzvnLiterals(const QByteArray &data)
{
    QByteArray out;
    // The loop cuts the data into runs of at most 271 bytes, the longest a literal instruction can
    // state. 300 bytes become a run of 271 and one of 29; empty data yields just the end
    // instruction.
    for (qsizetype at = 0; at < data.size();) {
        const int length = int(std::min<qsizetype>(271, data.size() - at));
        // The short form carries the length in the low four bits, so 12 bytes start with 0xEC.
        // From 16 up, a second byte holds the length minus 16: 16 is stored as 0 and 271 as 255,
        // the largest value that byte can hold.
        if (length <= 15) {
            out.append(char(0xE0 | length));
        } else {
            out.append(char(0xE0));
            out.append(char(length - 16));
        }
        out.append(data.mid(at, length));
        at += length;
    }
    // The end instruction is the byte 0x06 padded with seven zeros to eight bytes; a decoder reads
    // it to know the literals are over.
    return out + bytes({0x06, 0, 0, 0, 0, 0, 0, 0});
}

// An LZFSE stream of one stored block.
QByteArray lzfseStored(const QByteArray &data)
{
    // The block holds its magic, the byte count and the data as is; "bvx$" then ends the stream.
    // The "lzfse truncated" row cuts off just those last four bytes.
    QByteArray out("bvx-");
    put32(out, std::uint32_t(data.size()));
    return out + data + "bvx$";
}

// The 16-byte wrapper of deep map payloads.
QByteArray deepWrapper(const QByteArray &body)
{
    // Four words stand before the body, and the third is the body's length. Tiles in a grid each
    // get this wrapper too, inside the one around the whole grid.
    QByteArray out;
    put32(out, 1);
    put32(out, 4);
    put32(out, std::uint32_t(body.size()));
    put32(out, 0);
    return out + body;
}

// Builds the 12 bytes in front of a deepmap2 body. Across the rows below, method 1 is followed by
// plain pixels, 2 by predicted bands, 3 by compressed pixels and 4 by a palette; stored format 4
// goes with B,G,R,A pixels and 2 with gray and alpha.
QByteArray dmp2Header(int method, int storedFormat, int width, int height, bool chroma = false)
{
    QByteArray out("dmp2");
    out.append(char(method));
    out.append(char(chroma ? 1 : 0));
    out.append(char(10));
    out.append(char(storedFormat));
    put16(out, std::uint16_t(width));
    put16(out, std::uint16_t(height));
    return out;
}

// Encodes rows of B,G,R,A pixels the way deepmap2's predictive method stores them: YCoCg-R samples,
// residuals against the row's predictor, sign in bit 0, then the planes.
QByteArray predictiveBand(const QList<QList<std::array<int, 4>>> &rows, const QList<int> &predictors)
{
    // The width comes from the first row, so there must be at least one row, all rows must be
    // equally long, and predictors needs one code per row.
    const int width = int(rows.first().size());
    QList<QList<std::array<int, 3>>> samples;
    for (const auto &row : rows) {
        QList<std::array<int, 3>> out;
        for (const auto &p : row) {
            // The difference is blue minus red, as p is in B,G,R,A order. Pixel 200,100,50 gives
            // co = 150, t = 50 + 75 = 125, cg = -25 and a first sample of 125 - 12 = 113. Halving
            // truncates toward zero, and an inverse has to halve the same way, or odd negative
            // differences such as -25 come back off by one.
            const int co = p[0] - p[2];
            const int t = p[2] + co / 2;
            const int cg = p[1] - t;
            out.append({t + cg / 2, co, cg});
        }
        samples.append(out);
    }
    // Four planes are filled side by side and joined at the end: one alpha byte per pixel, one
    // predictor code per row, then the high and the low bytes of three residuals per pixel. A band
    // of one pixel therefore takes 1 + 1 + 3 + 3 = 8 bytes, with its code at index 1.
    QByteArray alpha, codes, high, low;
    for (qsizetype y = 0; y < rows.size(); ++y) {
        codes.append(char(predictors[y]));
        for (int x = 0; x < width; ++x) {
            alpha.append(char(rows[y][x][3]));
            // Neighbours left of the row or above the band count as 0. Since y is counted within
            // the band, a band does not depend on the one before it, which lets the two-part row
            // encode each image row separately.
            const auto sampleAt = [&](qsizetype yy, int xx, int c) {
                return (yy < 0 || xx < 0) ? 0 : samples[yy][xx][c];
            };
            // Predictor 1 chooses between left and up per pixel, judging by the first sample alone
            // and using the choice for all three. In the 2 × 2 test image the last pixel has left
            // 0, up 113 and upper left 20: 93 <= 20 is false, so up is taken. A tie goes to left.
            bool useLeft = true;
            if (predictors[y] == 1 && x > 0) {
                const int l = sampleAt(y, x - 1, 0), u = sampleAt(y - 1, x, 0),
                          ul = sampleAt(y - 1, x - 1, 0);
                useLeft = std::abs(u - ul) <= std::abs(l - ul);
            }
            for (int c = 0; c < 3; ++c) {
                const int left = sampleAt(y, x - 1, c), up = sampleAt(y - 1, x, c);
                // Code 0 matches no case and leaves the prediction at 0, so the samples themselves
                // are stored.
                int predicted = 0;
                switch (predictors[y]) {
                case 1:
                    predicted = (x > 0 && useLeft) ? left : up;
                    break;
                case 2:
                    predicted = left;
                    break;
                case 3:
                    predicted = up;
                    break;
                case 4:
                    // The average rounds with + 1: left 0 and up 113 predict 57. The first pixel
                    // of a row has no left neighbour and takes the one above instead of averaging
                    // it with 0.
                    predicted = x > 0 ? (left + up + 1) / 2 : up;
                    break;
                }
                const int residual = samples[y][x][c] - predicted;
                // The magnitude moves up one bit to make room for the sign: -20 becomes 41 and 150
                // becomes 300. Differences between samples can pass what eight bits hold, hence
                // two planes; 300 is stored as 1 in the high plane and 44 in the low one.
                const unsigned u = (unsigned(std::abs(residual)) << 1) | (residual < 0 ? 1u : 0u);
                high.append(char(u >> 8));
                low.append(char(u & 0xFF));
            }
        }
    }
    return alpha + codes + high + low;
}

// Straight RGBA bytes of an image.
QByteArray rgba(const QImage &image)
{
    // Copies width * 4 bytes from each scan line, so row padding stays out of the comparison. This
    // holds for formats with four bytes per pixel only; the caller checks for RGBA8888 first.
    QByteArray out;
    for (int y = 0; y < image.height(); ++y)
        out.append(reinterpret_cast<const char *>(image.constScanLine(y)), image.width() * 4);
    return out;
}

// The third number of the key, 7, equals the facet's number, and that ties the rendition to the
// name "asset", which the tests of failing payloads look for in the listing.
Catalog oneRendition(const QByteArray &value)
{
    Catalog catalog;
    catalog.facets = {{"asset", 7}};
    catalog.renditions = {{{1, 0, 7, 85, 181}, value}};
    return catalog;
}

// Runs one CSI value through the same path as a real file: wrap it in a catalog, open that, decode
// rendition 0.
CarDecoded decodeOnly(const QByteArray &value, const CarLimits &limits = {})
{
    const QByteArray file = oneRendition(value).build();
    const std::optional<CarCatalog> catalog = CarCatalog::open(file);
    // Rendition 0 may be decoded only once the catalog is known to hold it. Otherwise the row
    // fails with a reason of its own, so a broken container is not mistaken for a payload problem.
    if (!catalog || catalog->renditions().size() != 1)
        return CarDecoded{QImage(), CarDecodeStatus::failed, QStringLiteral("no catalog")};
    RenditionDecoder decoder(*catalog, limits);
    CarDecoded decoded = decoder.decode(0);
    decoded.image = decoded.image.copy(); // detach from the catalog's lifetime
    return decoded;
}

} // namespace

// QtTest calls the private slots as test functions. A slot ending in _data fills the table for the
// slot of the same name, which then runs once per row, so a new format or damaged input usually
// needs just a new row.
class TestCarReader : public QObject {
    Q_OBJECT

private slots:
    void decodesPixelFormatsAndCompressions_data()
    {
        // value is a complete CSI value as a catalog stores it. expected holds four bytes per
        // pixel, rows from the top without padding, so its length also fixes the height.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("expected"); // straight RGBA
        QTest::addColumn<int>("width");

        // Premultiplied B,G,R,A: half-transparent, fully transparent with stray color, opaque.
        const QByteArray argb = bytes({25, 50, 100, 128, 9, 9, 9, 0, 1, 2, 3, 255});
        // Color is divided by alpha and rounded: 100 * 255 / 128 = 199, 50 gives 100 and 25 gives
        // 50. Where alpha is 0 the stray 9s have to vanish, and the order changes from B,G,R,A to
        // R,G,B,A.
        const QByteArray argbStraight = bytes({199, 100, 50, 128, 0, 0, 0, 0, 3, 2, 1, 255});
        QTest::newRow("ARGB uncompressed") << csi("ARGB", 3, 1, celm(0, argb)) << argbStraight << 3;
        // The 2 passed to celm is the opaque flag. The stored alpha 7 must turn into 255, and the
        // color must not be divided by it: 10,20,30 is merely reordered.
        QTest::newRow("ARGB opaque flag ignores stored alpha")
            << csi("ARGB", 1, 1, celm(0, bytes({10, 20, 30, 7}), 2)) << bytes({30, 20, 10, 255}) << 1;
        // A row is one pixel of 4 bytes, but the TLV gives 8 bytes per row. Reading the rows as
        // packed would show the 0xEE filler as the second pixel.
        QTest::newRow("ARGB rows padded per TLV 1007")
            << csi("ARGB", 1, 2,
                   celm(0, bytes({1, 2, 3, 255, 0xEE, 0xEE, 0xEE, 0xEE, 4, 5, 6, 255, 0, 0, 0, 0})),
                   tlv(1007, u32(8)))
            << bytes({3, 2, 1, 255, 6, 5, 4, 255}) << 1;
        // The same data without the TLV: 16 bytes for two rows leave 8 per row, so the stride has
        // to come from the data's size and not from the width.
        QTest::newRow("ARGB rows padded, stride derived")
            << csi("ARGB", 1, 2,
                   celm(0, bytes({1, 2, 3, 255, 0xEE, 0xEE, 0xEE, 0xEE, 4, 5, 6, 255, 0, 0, 0, 0})))
            << bytes({3, 2, 1, 255, 6, 5, 4, 255}) << 1;
        // Each chunk states how many rows it holds, and its rows go below those of the chunks
        // before it.
        QTest::newRow("ARGB in two chunks")
            << csi("ARGB", 1, 2, celmChunks(0, {{1, bytes({1, 2, 3, 255})}, {1, bytes({4, 5, 6, 255})}}))
            << bytes({3, 2, 1, 255, 6, 5, 4, 255}) << 1;
        // Gray is premultiplied as well: 64 at alpha 128 is 64 * 255 / 128 = 127.5, which rounds
        // to 128.
        QTest::newRow("GA8") << csi("GA8 ", 2, 1, celm(0, bytes({64, 128, 200, 255})))
                             << bytes({128, 128, 128, 128, 200, 200, 200, 255}) << 2;
        QTest::newRow("GRAY") << csi("GRAY", 2, 1, celm(0, bytes({0, 77})))
                              << bytes({0, 0, 0, 255, 77, 77, 77, 255}) << 2;
        // Five bits are spread over the full range, red in the top bits: 31 becomes 255, 16
        // becomes 132 and 1 becomes 8. Alpha is reported as opaque.
        QTest::newRow("RGB5") << csi("RGB5", 1, 1, celm(0, u16s({(31 << 10) | (16 << 5) | 1})))
                              << bytes({255, 132, 8, 255}) << 1;
        // Sixteen bits scale down by rounding, so 32768 of 65535 gives 128; dropping the low byte
        // would give the same here and 255 for the alpha.
        QTest::newRow("GA16") << csi("GA16", 1, 1, celm(0, u16s({32768, 65535})))
                              << bytes({128, 128, 128, 255}) << 1;
        QTest::newRow("RGBW integer, R,G,B,A")
            << csi("RGBW", 1, 1, celm(0, u16s({65535, 0, 32768, 65535}))) << bytes({255, 0, 128, 255}) << 1;
        // The half floats are 1.0, 0.5, 2.0 and an alpha of 1.0. The 2.0 lies above the
        // displayable range and has to stop at 255 instead of wrapping; 0.5 rounds to 128.
        QTest::newRow("RGBW half float, clipped")
            << csi("RGBW", 1, 1, celm(0, u16s({0x3C00, 0x3800, 0x4000, 0x3C00})), {}, 12, "deep.png", 100, 4)
            << bytes({255, 128, 255, 255}) << 1;

        // qCompress puts a four-byte length in front of the zlib stream. mid(4) drops it, since it
        // is Qt's own addition.
        QTest::newRow("zip (zlib)") << csi("ARGB", 3, 1, celm(2, qCompress(argb).mid(4))) << argbStraight
                                    << 3;
        QTest::newRow("lzvn") << csi("ARGB", 3, 1, celm(3, lzvnLiterals(argb))) << argbStraight << 3;
        QTest::newRow("lzfse") << csi("ARGB", 3, 1, celm(4, lzfseStored(argb))) << argbStraight << 3;
        // The words before the streams, 99 and 0, do not match the 4 and 8 bytes that follow, so
        // the row passes only if the decoder finds the streams without relying on them. The output
        // of both is joined to three pixels.
        QTest::newRow("lzfse, two streams with a length before")
            << csi("ARGB", 3, 1,
                   celm(4, u32(99) + lzfseStored(argb.left(4)) + u32(0) + lzfseStored(argb.mid(4))))
            << argbStraight << 3;

        // RLE: 3 pixels per row; row 0 = literal 1 + repeat 2, row 1 shares row 0's packets.
        QByteArray rle;
        // The third word is the row count, and one offset per row follows. Both offsets are 20,
        // the size of the five header words, so they count from the start of the chunk and lead to
        // the same packets.
        put32(rle, 4);
        put32(rle, 3);
        put32(rle, 2);
        put32(rle, 20);
        put32(rle, 20);
        put32(rle, 1);
        rle.append(bytes({1, 2, 3, 255}));
        // With the top bit set, the low bits count how often the one pixel that follows is
        // repeated; without it, as in the 1 above, they count the pixels stored one after another.
        put32(rle, 0x80000002);
        rle.append(bytes({4, 5, 6, 255}));
        const QByteArray rleRow = bytes({3, 2, 1, 255, 6, 5, 4, 255, 6, 5, 4, 255});
        QTest::newRow("rle, rows sharing packets") << csi("ARGB", 3, 2, celm(1, rle)) << rleRow + rleRow << 3;

        // Palette: 3 entries (A,R,G,B) → 2-bit indices, first pixel in the high bits of each 16-bit word.
        QByteArray palette;
        put32(palette, 0xCAFEF00D);
        put32(palette, 1);
        put16(palette, 3);
        palette.append(bytes({255, 10, 20, 30, 128, 64, 32, 16, 0, 0, 0, 0}));
        // The indices 0, 1, 2, 1 fill the upper eight bits, giving 0x1900. The lower byte pads the
        // row to a whole word and must not produce pixels.
        put16(palette, std::uint16_t((0 << 14) | (1 << 12) | (2 << 10) | (1 << 8)));
        // Entries are premultiplied too: 128,64,32,16 in A,R,G,B order gives 64 * 255 / 128 = 128
        // for red, then 64 and 32.
        const QByteArray paletteStraight =
            bytes({10, 20, 30, 255, 128, 64, 32, 128, 0, 0, 0, 0, 128, 64, 32, 128});
        QTest::newRow("palette-img, stored") << csi("ARGB", 4, 1, celm(8, palette)) << paletteStraight << 4;
        // The whole payload is compressed here, its leading magic included, so the magic can be
        // seen only after unpacking.
        QTest::newRow("palette-img, LZVN")
            << csi("ARGB", 4, 1, celm(8, lzvnLiterals(palette))) << paletteStraight << 4;

        // deepmap2: a 2 × 2 B,G,R,A image through each method.
        const QList<QList<std::array<int, 4>>> pixels = {{{{10, 20, 30, 255}}, {{200, 100, 50, 255}}},
                                                         {{{0, 0, 0, 0}}, {{64, 32, 16, 128}}}};
        // The same four pixels as flat B,G,R,A bytes, reused by the methods without prediction and
        // by the legacy format. All these rows share one expected result.
        QByteArray raw;
        for (const auto &row : pixels)
            for (const auto &p : row)
                raw.append(bytes({p[0], p[1], p[2], p[3]}));
        const QByteArray rawStraight =
            bytes({30, 20, 10, 255, 50, 100, 200, 255, 0, 0, 0, 0, 32, 64, 128, 128});
        QTest::newRow("deepmap2 method 1")
            << csi("ARGB", 2, 2, celm(11, deepWrapper(dmp2Header(1, 4, 2, 2) + raw))) << rawStraight << 2;
        QTest::newRow("deepmap2 method 3, raw LZVN")
            << csi("ARGB", 2, 2, celm(11, deepWrapper(dmp2Header(3, 4, 2, 2) + lzvnLiterals(raw))))
            << rawStraight << 2;
        // Together the four pairs use each predictor code from 0 to 4. Codes 1, 3 and 4 appear in
        // the second row, where the row above gives real values to predict from. These bands are
        // stored as LZFSE, the two-part case below as LZVN.
        for (const QList<int> &predictors : QList<QList<int>>{{0, 1}, {2, 3}, {0, 4}, {3, 1}}) {
            QTest::addRow("deepmap2 method 2, predictors %d and %d", predictors[0], predictors[1])
                << csi("ARGB", 2, 2,
                       celm(11, deepWrapper(dmp2Header(2, 4, 2, 2) +
                                            lzfseStored(predictiveBand(pixels, predictors)))))
                << rawStraight << 2;
        }
        {
            // Two bands as size-prefixed parts.
            const QByteArray first = lzvnLiterals(predictiveBand({pixels[0]}, {2}));
            // Each part is encoded and compressed separately with its byte size in front. The
            // header states a height of 1, the rows of one part, although the rendition is 2 high.
            const QByteArray second = lzvnLiterals(predictiveBand({pixels[1]}, {0}));
            QTest::newRow("deepmap2 method 2, two parts")
                << csi("ARGB", 2, 2,
                       celm(11, deepWrapper(dmp2Header(2, 4, 2, 1) + u32(std::uint32_t(first.size())) +
                                            first + u32(std::uint32_t(second.size())) + second)))
                << rawStraight << 2;
        }
        {
            // Palette with an alpha plane (type 3): alpha first, then indices into B,G,R,A entries.
            QByteArray body = dmp2Header(4, 4, 2, 1);
            // Two entries, then the type. The entries stay uncompressed; the LZVN data after them
            // holds the alphas 255 and 128, then the indices 0 and 1. The 99 in each entry must be
            // ignored, because the alpha plane replaces it.
            put16(body, 2);
            put16(body, 3);
            body.append(bytes({10, 20, 30, 99, 64, 32, 16, 99}));
            body.append(lzvnLiterals(bytes({255, 128, 0, 1})));
            QTest::newRow("deepmap2 palette with alpha plane")
                << csi("ARGB", 2, 1, celm(11, deepWrapper(body)))
                << bytes({30, 20, 10, 255, 32, 64, 128, 128}) << 2;
        }
        {
            // A gray-alpha tile grid: two tiles side by side, listed right one first.
            QByteArray grid;
            // Column 1 is written before column 0, so the tiles land correctly only if they are
            // placed by their column number and not by their order. Each has a full wrapper and
            // header of its own.
            for (const auto &[column, gray] : QList<std::pair<int, int>>{{1, 200}, {0, 100}}) {
                const QByteArray tile = deepWrapper(dmp2Header(1, 2, 1, 1) + bytes({gray, 255}));
                grid.append("KCBC");
                put32(grid, std::uint32_t(column));
                put32(grid, 0);
                put32(grid, 0);
                // The size covers the 20 bytes of the tile's header, its magic and four words, as
                // well as the tile itself.
                put32(grid, std::uint32_t(20 + tile.size()));
                grid.append(tile);
            }
            QTest::newRow("deepmap2 tile grid, GA8") << csi("GA8 ", 2, 1, celm(11, deepWrapper(grid)))
                                                     << bytes({100, 100, 100, 255, 200, 200, 200, 255}) << 2;
        }
        {
            // This header is only eight bytes long and has no width or height, so the size has to
            // come from the rendition.
            QByteArray body("dmap");
            body.append(bytes({1, 0, 0, 4}));
            body.append(raw);
            QTest::newRow("legacy deepmap method 1")
                << csi("ARGB", 2, 2, celm(10, deepWrapper(body))) << rawStraight << 2;
        }
    }

    void decodesPixelFormatsAndCompressions()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, expected);
        QFETCH(int, width);
        const CarDecoded decoded = decodeOnly(value);
        // The status is checked first so that a failing row prints the decoder's reason instead of
        // a difference between bytes.
        QVERIFY2(decoded.status == CarDecodeStatus::decoded, qPrintable(decoded.reason));
        // rgba() reads four bytes per pixel in R,G,B,A order, so the format has to be settled
        // before the bytes are compared.
        QCOMPARE(decoded.image.format(), QImage::Format_RGBA8888);
        QCOMPARE(decoded.image.width(), width);
        QCOMPARE(rgba(decoded.image), expected);
    }

    void jpegLzfseClampsColorToAlpha()
    {
        // Premultiplied color in the JPEG, alpha in an LZFSE plane; lossy color above its alpha is clamped.
        QImage color(8, 2, QImage::Format_RGB32);
        // Row 0 keeps the dark gray 64; the loop turns row 1 into 200, which is above the alpha of
        // 100 it gets below.
        color.fill(QColor(64, 64, 64));
        for (int x = 0; x < 8; ++x)
            color.setPixelColor(x, 1, QColor(200, 200, 200));
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        QVERIFY(buffer.open(QIODevice::WriteOnly));
        // Quality 100 keeps the coding error small enough for the tolerance of 2 below. The check
        // also stops the test if the image cannot be written as JPEG.
        QVERIFY(color.save(&buffer, "JPEG", 100));
        const QByteArray alpha = QByteArray(8, char(128)) + QByteArray(8, char(100));
        const QByteArray plane = lzfseStored(alpha);
        // The chunk has five words, then the alpha plane, then the JPEG. The two byte sizes are
        // what separates one from the other.
        QByteArray chunk;
        put32(chunk, 0);
        put32(chunk, 0);
        put32(chunk, std::uint32_t(plane.size()));
        put32(chunk, 8);
        put32(chunk, std::uint32_t(jpeg.size()));
        const CarDecoded decoded = decodeOnly(csi("ARGB", 8, 2, celmChunks(5, {{2, chunk + plane + jpeg}})));
        QVERIFY2(decoded.status == CarDecodeStatus::decoded, qPrintable(decoded.reason));
        const QColor top = decoded.image.pixelColor(3, 0), bottom = decoded.image.pixelColor(3, 1);
        QCOMPARE(top.alpha(), 128);
        // 64 * 255 / 128 is about 128, but JPEG is lossy, so a difference of 2 is allowed.
        QVERIFY2(std::abs(top.red() - 128) <= 2, qPrintable(QString::number(top.red())));
        QCOMPARE(bottom.alpha(), 100);
        // Color 200 is cut to its alpha of 100, and 100 of 100 is full intensity. The clamp
        // absorbs the JPEG error, so this value can be compared exactly.
        QCOMPARE(bottom.red(), 255);
    }

    void reportsWhatCannotBeDecoded_data()
    {
        // Each row gives the status as an int and a piece of the reason that has to appear in the
        // message. unsupported stands for data of a kind the decoder does not handle, failed for
        // data that contradicts itself or exceeds a limit.
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("reason");
        const int unsupported = int(CarDecodeStatus::unsupported), failed = int(CarDecodeStatus::failed);
        const QByteArray pixel = bytes({1, 2, 3, 255});

        QTest::newRow("unknown compression")
            << csi("ARGB", 1, 1, celm(42, pixel)) << unsupported << "not known";
        QTest::newRow("ASTC") << csi("ARGB", 1, 1, celm(7, pixel)) << unsupported << "ASTC";
        QTest::newRow("blurred") << csi("ARGB", 1, 1, celm(6, pixel)) << unsupported << "blurred";
        QTest::newRow("unknown pixel format")
            << csi("XYZW", 1, 1, celm(0, pixel)) << unsupported << "pixel format";
        QTest::newRow("side past the cap") << csi("ARGB", 20000, 1, celm(0, pixel)) << failed << "too large";
        // Both sides pass the side cap, but the pixels would take 16384 * 16384 * 4 bytes, 1 GiB.
        // The payload is a single pixel, so expecting "budget" rather than "shorter" also shows
        // that the size is judged before the data.
        QTest::newRow("pixels past the budget")
            << csi("ARGB", 16384, 16384, celm(0, pixel)) << failed << "budget";
        QTest::newRow("data shorter than the image")
            << csi("ARGB", 2, 2, celm(0, pixel)) << failed << "shorter";
        // Overwrites four bytes with four others, so the length at offset 12 becomes wrong while
        // all else stays in place. In a chunked value the same offset holds the number of chunks,
        // which the million-chunk row uses.
        QTest::newRow("stream length past the payload")
            << csi("ARGB", 1, 1, celm(0, pixel).replace(12, 4, u32(4000))) << failed << "runs past";
        // Two chunks of one row each cannot fill an image three rows high.
        QTest::newRow("chunk rows do not add up")
            << csi("ARGB", 1, 3, celmChunks(0, {{1, pixel}, {1, pixel}})) << failed << "rows";
        QTest::newRow("a million chunks")
            << csi("ARGB", 1, 1, celmChunks(0, {{1, pixel}}).replace(12, 4, u32(1000000))) << failed
            << "chunks";
        QTest::newRow("zip garbage") << csi("ARGB", 1, 1, celm(2, "not deflate at all")) << failed << "zip";
        QTest::newRow("lzfse truncated")
            << csi("ARGB", 1, 1, celm(4, lzfseStored(pixel).chopped(4))) << failed << "lzfse";

        QByteArray rle;
        put32(rle, 4);
        put32(rle, 2);
        put32(rle, 1);
        put32(rle, 16);
        put32(rle, 0x80000003); // three pixels in a row of two
        rle.append(pixel);
        QTest::newRow("rle run past its row") << csi("ARGB", 2, 1, celm(1, rle)) << failed << "RLE";
        // replace changes rle itself, so this row has to come after the one above. Offset 12 is
        // the fourth word, the offset of the first row, which was a correct 16.
        QTest::newRow("rle row offset past the chunk")
            << csi("ARGB", 2, 1, celm(1, rle.replace(12, 4, u32(9999)))) << failed << "RLE";

        QByteArray palette;
        put32(palette, 0xCAFEF00D);
        put32(palette, 0);
        put16(palette, 3);
        palette.append(QByteArray(12, '\x40'));
        // Three entries take two bits per index, and two bits can also say 3. The top bits of
        // 0xF000 do so, one past the last entry.
        put16(palette, 0xF000); // index 3 with 3 entries
        QTest::newRow("palette index past the palette")
            << csi("ARGB", 1, 1, celm(8, palette)) << failed << "palette";
        // Two more bytes than the one row needs, so the indices no longer fit the image's size.
        QTest::newRow("palette rows of the wrong size")
            << csi("ARGB", 1, 1, celm(8, palette + "xx")) << failed << "wrong size";

        // One entry, while the compressed index is 5.
        QByteArray deepPalette = dmp2Header(4, 4, 1, 1);
        put16(deepPalette, 1);
        put16(deepPalette, 4);
        deepPalette.append(pixel);
        deepPalette.append(lzvnLiterals(bytes({5})));
        QTest::newRow("deepmap2 palette index past the palette")
            << csi("ARGB", 1, 1, celm(11, deepWrapper(deepPalette))) << failed << "palette";
        QByteArray band = predictiveBand({{{{1, 2, 3, 255}}}}, {0});
        // For one pixel the alpha takes index 0, so index 1 is the row's predictor code. Codes end
        // at 4, and 9 has to be reported instead of being treated as no prediction.
        band[1] = 9; // predictor code
        QTest::newRow("deepmap2 unknown predictor")
            << csi("ARGB", 1, 1, celm(11, deepWrapper(dmp2Header(2, 4, 1, 1) + lzvnLiterals(band)))) << failed
            << "predictor";
        // Eight bytes are the right amount for four 16-bit samples, so the stored format is the
        // reason for the refusal and not a lack of data.
        QTest::newRow("deepmap2 16-bit")
            << csi("ARGB", 1, 1, celm(11, deepWrapper(dmp2Header(1, 0x14, 1, 1) + QByteArray(8, '\0'))))
            << unsupported << "16-bit";
        // The body is complete for the 1 × 1 its header states, so the mismatch with the 2 × 1
        // rendition is the sole problem, and the message has to name the size found.
        QTest::newRow("deepmap2 size differs from the rendition")
            << csi("ARGB", 2, 1, celm(11, deepWrapper(dmp2Header(1, 4, 1, 1) + pixel))) << failed << "1×1";
        // Replaces the word that gives the length of the TLV list, so the list would reach far
        // past the end of the value.
        QTest::newRow("TLV list past the value")
            << csi("ARGB", 1, 1, celm(0, pixel)).replace(168, 4, u32(5000)) << failed << "TLV";
        // The bytes begin like a JPEG but hold no picture, so a check of the first bytes is not
        // enough: the image reader's own failure has to be reported.
        QTest::newRow("JPEG that is not one")
            << csi("JPEG", 1, 1, "DWAR" + u32(0) + u32(4) + bytes({0xFF, 0xD8, 0xFF, 0x00})) << failed
            << "image";
    }

    void reportsWhatCannotBeDecoded()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, status);
        QFETCH(QString, reason);
        const CarDecoded decoded = decodeOnly(value);
        QCOMPARE(int(decoded.status), status);
        QVERIFY2(decoded.reason.contains(reason, Qt::CaseInsensitive), qPrintable(decoded.reason));
        // A failure must not hand out a partly filled image.
        QVERIFY(decoded.image.isNull());

        // The listing still names the rendition and says why.
        const QByteArray file = oneRendition(value).build();
        const std::optional<QJsonArray> listing = CarReader::infoFromData(file);
        QVERIFY(listing);
        // The header element and the one rendition: a payload that cannot be decoded is not
        // dropped from the listing, and its reason is the decoder's own text.
        QCOMPARE(listing->size(), 2);
        const QJsonObject object = listing->at(1).toObject();
        QCOMPARE(object.value("Name").toString(), QStringLiteral("asset"));
        QCOMPARE(object.value("x-inspector").toObject().value("Reason").toString(), decoded.reason);
    }

    void hostileContainers_data()
    {
        QTest::addColumn<QByteArray>("file");
        // The number of renditions a reader should still find. Damage inside the tree costs
        // entries at most; damage to the store or its header means there is no catalog.
        QTest::addColumn<int>("renditions"); // -1: not a catalog

        const QByteArray value = csi("ARGB", 1, 1, celm(0, bytes({1, 2, 3, 255})));
        const auto withRenditionTree =
            [&](const std::function<void(Bom &, std::uint32_t, std::uint32_t)> &shape) {
                // A valid catalog whose RENDITIONS tree is shaped by `shape` (given the value and key
                // blocks).
                Catalog base = oneRendition(value);
                base.renditions.clear();
                QByteArray file = base.build();
                Bom bom;
                // Builds by hand the two variables that stand beside the tree. The last row of
                // this table shows that the header's "RATC" is required.
                QByteArray header("RATC");
                header.append(QByteArray(432, '\0'));
                bom.variable("CARHEADER", bom.add(header));
                // The key format has one token, 12, so a key is a single 16-bit number. This is
                // why the key block below holds just the value 1.
                QByteArray keyFormat("tmfk");
                put32(keyFormat, 0);
                put32(keyFormat, 1);
                put32(keyFormat, 12);
                bom.variable("KEYFORMAT", bom.add(keyFormat));
                const std::uint32_t valueId = bom.add(value);
                const std::uint32_t keyId = bom.add(u16s({1}));
                // shape adds the RENDITIONS variable itself and must run before build, which turns
                // the blocks into the file.
                shape(bom, valueId, keyId);
                return bom.build();
            };
        QTest::newRow("leaf whose next leaf is itself") << withRenditionTree([](Bom &bom, auto v, auto k) {
            // An empty block is added first to get an id, because the node has to contain its own
            // id; set then fills it in. The reader has to notice that it has been to this leaf and
            // stop with one entry.
            const std::uint32_t leaf = bom.add(QByteArray());
            bom.set(leaf, Bom::node(true, {{v, k}}, leaf));
            bom.variable("RENDITIONS", bom.add(Bom::treeHeader(leaf, 1)));
        }) << 1;
        // Both leaves name the same value and key. Each leaf is read once, which gives 2: the
        // entries are not merged, and the walk does not go round again.
        QTest::newRow("two leaves pointing at each other") << withRenditionTree([](Bom &bom, auto v, auto k) {
            const std::uint32_t a = bom.add(QByteArray()), b = bom.add(QByteArray());
            bom.set(a, Bom::node(true, {{v, k}}, b));
            bom.set(b, Bom::node(true, {{v, k}}, a));
            bom.variable("RENDITIONS", bom.add(Bom::treeHeader(a, 2)));
        }) << 2;
        // No leaf can be reached, so the catalog opens with no renditions instead of recursing
        // without end.
        QTest::newRow("index node that is its own child") << withRenditionTree([](Bom &bom, auto, auto k) {
            const std::uint32_t index = bom.add(QByteArray());
            bom.set(index, Bom::node(false, {{index, k}}));
            bom.variable("RENDITIONS", bom.add(Bom::treeHeader(index, 1)));
        }) << 0;
        QTest::newRow("root past the block table") << withRenditionTree([](Bom &bom, auto, auto) {
            bom.variable("RENDITIONS", bom.add(Bom::treeHeader(999999, 1)));
        }) << 0;
        // Entries whose value or key block does not exist still count, so the listing can show an
        // element for each of the two.
        QTest::newRow("entry ids past the block table") << withRenditionTree([](Bom &bom, auto v, auto) {
            const std::uint32_t leaf = bom.add(Bom::node(true, {{v, 0xFFFFFFF0}, {0xFFFFFFF1, 0xFFFFFFF2}}));
            bom.variable("RENDITIONS", bom.add(Bom::treeHeader(leaf, 2)));
        }) << 2;
        // The node claims far more entries than its block holds; reading has to end with the block
        // and keep the one real entry.
        QTest::newRow("leaf claiming 65535 entries") << withRenditionTree([](Bom &bom, auto v, auto k) {
            const std::uint32_t leaf = bom.add(Bom::node(true, {{v, k}}, 0, 0, 65535));
            bom.variable("RENDITIONS", bom.add(Bom::treeHeader(leaf, 65535)));
        }) << 1;
        QTest::newRow("tree header too short")
            << withRenditionTree([](Bom &bom, auto, auto) { bom.variable("RENDITIONS", bom.add("tree")); })
            << 0;

        QByteArray lyingTable = oneRendition(value).build();
        // The store's header gives the position of the block table as a big-endian number at
        // offset 16, and the table begins with its block count. The count becomes the largest
        // 32-bit number, yet the rendition must still be found, so the count has to be limited by
        // the file's size.
        const std::uint32_t indexOffset = qFromBigEndian<std::uint32_t>(lyingTable.constData() + 16);
        lyingTable.replace(indexOffset, 4, QByteArray("\xFF\xFF\xFF\xFF", 4));
        QTest::newRow("block count past the file") << lyingTable << 1;
        QByteArray variablesOutside = oneRendition(value).build();
        // Offset 24 holds the position of the variables. Without them neither the header nor the
        // trees can be found, so the file is no catalog. The explicit length 4 states how many
        // bytes of the literal to take.
        variablesOutside.replace(24, 4, QByteArray("\x7F\xFF\xFF\xFF", 4));
        QTest::newRow("variables past the file") << variablesOutside << -1;
        QTest::newRow("not a BOM store") << QByteArray("BOMStorX") + QByteArray(600, '\0') << -1;
        QTest::newRow("empty") << QByteArray() << -1;
        QByteArray noHeader = oneRendition(value).build();
        // The replacement is as long as the original, so the offsets in the store stay right and
        // the wrong magic is the one thing that can stop the reader.
        noHeader.replace(noHeader.indexOf("RATC"), 4, "XXXX");
        QTest::newRow("CARHEADER magic wrong") << noHeader << -1;
    }

    void hostileContainers()
    {
        QFETCH(QByteArray, file);
        QFETCH(int, renditions);
        const std::optional<CarCatalog> catalog = CarCatalog::open(file);
        // Opening the catalog and reading its images have to agree on what counts as a catalog,
        // even when there is nothing to show.
        QCOMPARE(catalog.has_value(), renditions >= 0);
        QCOMPARE(CarReader::imagesFromData(file).has_value(), renditions >= 0);
        if (!catalog)
            return;
        QCOMPARE(catalog->renditions().size(), renditions);
        // Listing copes with unreadable values: each is still one element.
        const QJsonArray listing = CarListing::info(*catalog);
        // The extra element is the header that starts each listing.
        QCOMPARE(listing.size(), renditions + 1);
    }

    void multiLevelTreeAndUnusualKeyOrder()
    {
        Catalog catalog;
        catalog.keyFormat = {2, 17, 15, 1, 12}; // part, identifier, idiom, element, scale
        catalog.facets = {{"Icon10", 1}, {"icon2", 2}, {"Icon1", 3}, {"Vectors", 4}, {"Broken", 5}};
        // Two entries per leaf spread the eight renditions over several leaves, so the reader has
        // to walk the tree beyond a single node. The keys follow the unusual order set in
        // keyFormat, so {181, 1, 2, 85, 2} is identifier 1, idiom 2, scale 2.
        catalog.perLeaf = 2;
        // The gray value marks which rendition an image came from. The CSI stores the scale as a
        // percentage, 200 for @2x.
        const auto image = [](int gray, int scale) {
            return csi("GRAY", 1, 1, celm(0, bytes({gray})), {}, 12, "x.png", std::uint32_t(scale * 100));
        };
        catalog.renditions = {
            {{181, 1, 2, 85, 2}, image(1, 2)}, // Icon10 ipad @2x
            {{181, 1, 1, 85, 3}, image(2, 3)}, // Icon10 iphone @3x
            {{181, 1, 1, 85, 2}, image(3, 2)}, // Icon10 iphone @2x
            {{181, 1, 0, 85, 1}, image(4, 1)}, // Icon10 universal @1x
            {{181, 2, 9, 85, 1}, image(5, 1)}, // icon2, idiom 9 → universal
            {{181, 3, 0, 85, 1}, image(6, 1)}, // Icon1
            {{181, 4, 0, 85, 0}, csi("PDF ", 0, 0, "DWAR" + u32(0) + u32(5) + "%PDF-", {}, 9)},
            {{181, 5, 0, 85, 1}, csi("ARGB", 1, 1, celm(42, "?"))},
        };
        const QByteArray file = catalog.build();
        const std::optional<QList<CarImageGroup>> groups = CarReader::imagesFromData(file);
        QVERIFY(groups);
        QStringList names;
        for (const CarImageGroup &group : *groups)
            names.append(group.name);
        // Localized order; vector-only and undecodable names are left out.
        QCOMPARE(names, QStringList({"Icon1", "icon2", "Icon10"}));
        // Ids run on across the groups in their sorted order, so Icon1 has 0, icon2 has 1 and
        // Icon10 begins at 2.
        QCOMPARE(groups->at(0).renditions.first().id, 0);
        QCOMPARE(groups->at(1).renditions.first().idiom, QStringLiteral("universal"));
        QCOMPARE(groups->at(1).renditions.first().id, 1);
        const QList<CarImage> &icon10 = groups->at(2).renditions;
        QStringList order;
        for (const CarImage &image : icon10)
            order.append(QStringLiteral("%1 %2 #%3 %4")
                             .arg(image.idiom)
                             .arg(image.scale)
                             .arg(image.id)
                             .arg(qGray(image.image.pixel(0, 0))));
        // Within a group, images are sorted by idiom name and then scale, but their ids follow the
        // catalog's order. The @3x icon comes before the @2x one in the catalog, hence #3 with
        // gray 2 sorted after #4 with gray 3.
        QCOMPARE(order, QStringList({"ipad 2 #2 1", "iphone 2 #4 3", "iphone 3 #3 2", "universal 1 #5 4"}));
    }

    void linksCropAtlasPagesFromTheBottom()
    {
        // Two 2 × 4 atlas pages (element 9, dimension 1 = page), rows of distinct grays, top row first.
        Catalog catalog;
        catalog.keyFormat = {12, 8, 17, 1, 2};
        catalog.facets = {{"a", 1}, {"b", 2}, {"cycle", 3}, {"outside", 4}, {"missing", 5}};
        // Row 0 at the top has the base value, so page(10) holds 10, 11, 12, 13 downwards and any
        // cropped row can be told by its gray.
        const auto page = [](int base) {
            QByteArray pixels;
            for (int row = 0; row < 4; ++row)
                pixels.append(bytes({base + row, base + row}));
            return csi("GRAY", 2, 4, celm(0, pixels), {}, 1004, "ZZZZPackedAsset-1.0.0-gamut0");
        };
        // A link has no pixels of its own, just a rectangle and the key tokens of its target. y
        // counts from the bottom of the page, so the first row taken is 4 - y - h from the top.
        const auto link = [](std::uint32_t y, std::uint32_t h, int pageNumber, int identifier = 0) {
            QList<std::pair<std::uint16_t, std::uint16_t>> tokens{
                {1, 9}, {2, 181}, {12, 1}, {8, std::uint16_t(pageNumber)}};
            // With an identifier, the link names an ordinary image instead of an atlas page. It
            // leaves out the page token, which is 0 in that image's key, and so can point back at
            // the link itself.
            if (identifier)
                tokens = {{1, 85}, {2, 181}, {12, 1}, {17, std::uint16_t(identifier)}};
            return csi("GRAY", 2, h, QByteArray(), linkTlv(0, y, 2, h, tokens), 1003);
        };
        catalog.renditions = {
            {{1, 1, 0, 9, 181}, page(10)},          {{1, 2, 0, 9, 181}, page(50)},
            {{1, 0, 1, 85, 181}, link(0, 1, 1)},    // bottom row of page 1
            {{1, 0, 2, 85, 181}, link(1, 2, 2)},    // rows 1-2 of page 2 (from the top)
            {{1, 0, 3, 85, 181}, link(0, 1, 0, 3)}, // links to itself
            {{1, 0, 4, 85, 181}, link(3, 2, 1)},    // reaches above the page
            {{1, 0, 5, 85, 181}, link(0, 1, 7)},    // no page 7
        };
        const QByteArray file = catalog.build();
        const std::optional<CarCatalog> car = CarCatalog::open(file);
        QVERIFY(car);
        // One decoder serves all five links, so a cycle or a missing target must not spoil the
        // calls after it. Renditions 0 and 1 are the pages, so link "a" is number 2.
        RenditionDecoder decoder(*car);
        const CarDecoded a = decoder.decode(2);
        QVERIFY2(a.status == CarDecodeStatus::decoded, qPrintable(a.reason));
        QCOMPARE(a.image.size(), QSize(2, 1));
        // y = 0 and h = 1 give row 4 - 0 - 1 = 3, the lowest one, with gray 10 + 3.
        QCOMPARE(qGray(a.image.pixel(1, 0)), 13);
        const CarDecoded b = decoder.decode(3);
        QCOMPARE(b.image.size(), QSize(2, 2));
        // y = 1 and h = 2 start at row 4 - 1 - 2 = 1 of page 2, so the grays are 51 and 52.
        // Counting from the top would give the same rows here; link "a" is the one that tells the
        // two apart.
        QCOMPARE(qGray(b.image.pixel(0, 0)), 51);
        QCOMPARE(qGray(b.image.pixel(0, 1)), 52);
        QCOMPARE(decoder.decode(4).reason, QStringLiteral("the links form a cycle"));
        // y = 3 and h = 2 would start at row 4 - 3 - 2 = -1. The link is refused as a whole rather
        // than cut to the part that fits.
        QVERIFY(decoder.decode(5).reason.contains("outside"));
        QVERIFY(decoder.decode(6).reason.contains("not in the catalog"));

        // The listing reports links like the image they resolve to; atlases have no facet, so their CSI name.
        const QJsonArray listing = CarListing::info(*car);
        // Listing positions are one higher than rendition numbers because of the header: element 1
        // is the first page and element 3 is link "a".
        QCOMPARE(listing.at(1).toObject().value("Name").toString(),
                 QStringLiteral("ZZZZPackedAsset-1.0.0-gamut0"));
        QCOMPARE(listing.at(1).toObject().value("AssetType").toString(), QStringLiteral("PackedImage"));
        QCOMPARE(listing.at(3).toObject().value("AssetType").toString(), QStringLiteral("Image"));
        QCOMPARE(listing.at(3).toObject().value("Compression").toString(), QStringLiteral("uncompressed"));
        QCOMPARE(listing.at(3).toObject().value("ColorModel").toString(), QStringLiteral("Monochrome"));
    }

    void budgetStopsDecoding()
    {
        Catalog catalog;
        catalog.facets = {{"big", 1}};
        for (int i = 0; i < 4; ++i)
            catalog.renditions.append(
                {{std::uint16_t(i + 1), 0, 1, 85, 181}, csi("GRAY", 64, 64, celm(0, QByteArray(4096, 'x')))});
        const QByteArray file = catalog.build();
        CarLimits limits;
        // A gray image takes 4096 bytes in the file but 16384 once decoded, and the limit counts
        // the latter. Three images fit it exactly, so reaching the limit is allowed and the fourth
        // is left out without failing the whole read.
        limits.maxCatalogBytes = 3 * 64 * 64 * 4; // three RGBA images
        const std::optional<QList<CarImageGroup>> groups = CarReader::imagesFromData(file, limits);
        QVERIFY(groups);
        QCOMPARE(groups->first().renditions.size(), 3);
    }

    void imageNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("idiom");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("scaleLabel");
        QTest::newRow("icon for iPad") << "AppIcon" << 2.0 << "ipad"
                                       << "AppIcon@2x~ipad.png"
                                       << "@2x";
        // Scale 1 and the idiom "universal" add nothing to the file name, although the label still
        // reads "@1x".
        QTest::newRow("universal 1x") << "Logo" << 1.0 << "universal"
                                      << "Logo.png"
                                      << "@1x";
        // Slashes become underscores, so the result is one file name and not a path into a folder.
        QTest::newRow("folders") << "Icons/Back" << 3.0 << "universal"
                                 << "Icons_Back@3x.png"
                                 << "@3x";
        QTest::newRow("watch") << "a/b/c" << 1.0 << "watch"
                               << "a_b_c~watch.png"
                               << "@1x";
        // Scale 0 stands for unknown: no suffix in the name and an empty label, unlike scale 1.
        QTest::newRow("unknown scale") << "x" << 0.0 << "universal"
                                       << "x.png"
                                       << "";
        QTest::newRow("fractional scale truncates") << "x" << 2.6 << "tv"
                                                    << "x@2x~tv.png"
                                                    << "@2x";
    }

    void imageNames()
    {
        QFETCH(QString, name);
        QFETCH(double, scale);
        QFETCH(QString, idiom);
        CarImage image{0, name, scale, idiom, QImage(), {}, -1};
        QTEST(image.fileName(), "fileName");
        QTEST(image.scaleLabel(), "scaleLabel");
    }

    void idiomNames()
    {
        // The position in the list is the idiom's number. The last entry, 9, is past the known
        // numbers and falls back to "universal", as -1 does below.
        const QStringList expected{"universal", "iphone",    "ipad", "tv",     "car",
                                   "watch",     "marketing", "mac",  "vision", "universal"};
        for (int value = 0; value < expected.size(); ++value)
            QCOMPARE(CarReader::idiomName(value), expected[value]);
        QCOMPARE(CarReader::idiomName(-1), QStringLiteral("universal"));
    }

    void bestIsLargestThenFirst()
    {
        const auto image = [](int id, int side) {
            return CarImage{id, "a", 1, "universal", QImage(side, side, QImage::Format_RGBA8888), {}, -1};
        };
        QCOMPARE(CarImageGroup({"a", {image(0, 40), image(1, 120), image(2, 80)}}).best().id, 1);
        // With equal sizes the earlier one wins, so the sort order decides.
        QCOMPARE(CarImageGroup({"a", {image(0, 120), image(1, 120)}}).best().id, 0);

        // Read before sorting: larger wins, then the one sorted first (idiom, then scale), then the first.
        const auto of = [](const char *idiom, double scale, int side) {
            // The image is null and just the size is filled in, because the ranking has to work
            // before anything is decoded.
            return CarImage{0, "a", scale, idiom, QImage(), QSize(side, side), -1};
        };
        // Size comes before idiom and scale: the 80 pixel image wins at any of them, which the
        // next line confirms from the other side.
        QVERIFY(CarReader::outranks(of("ipad", 2, 80), of("universal", 1, 40)));
        QVERIFY(!CarReader::outranks(of("ipad", 1, 40), of("universal", 1, 80)));
        // With equal sizes the idiom decides by name, "ipad" before "iphone", even though its
        // scale is higher; within one idiom the lower scale wins.
        QVERIFY(CarReader::outranks(of("ipad", 3, 80), of("iphone", 2, 80)));
        QVERIFY(CarReader::outranks(of("iphone", 2, 80), of("iphone", 3, 80)));
        // Equal images do not outrank each other. A loop that replaces its best only when
        // outranked therefore keeps the first one.
        QVERIFY(!CarReader::outranks(of("iphone", 2, 80), of("iphone", 2, 80)));
    }

    void writesPngAndExports()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QImage image(3, 2, QImage::Format_RGBA8888);
        image.fill(QColor(10, 20, 30, 128));
        const QString path = dir.filePath("out.png");
        // The file exists beforehand, so writing has to replace its contents completely.
        QVERIFY(TestSupport::writeFile(path, "old contents"));
        QVERIFY(CarReader::writePNG(image, path));
        const QImage back = QImage(path).convertToFormat(QImage::Format_RGBA8888);
        QCOMPARE(back, image);
        // A missing folder is not created; the call returns an error with a message instead.
        const Expected<void> failed = CarReader::writePNG(image, dir.filePath("missing/out.png"));
        QVERIFY(!failed);
        QVERIFY(!failed.error().message.isEmpty());

        // Decoded again one at a time: two renditions with one file name (they differ in part only), the
        // later one stays; one that does not decode fails; each is reported once done.
        Catalog catalog;
        catalog.facets = {{"A", 1}, {"Broken", 2}};
        catalog.renditions = {{{1, 0, 1, 85, 181}, csi("GRAY", 1, 1, celm(0, bytes({10})))},
                              {{1, 0, 1, 85, 182}, csi("GRAY", 1, 1, celm(0, bytes({200})))},
                              {{1, 0, 2, 85, 181}, csi("ARGB", 1, 1, celm(42, "?"))}};
        const QByteArray file = catalog.build();
        const std::optional<CarCatalog> car = CarCatalog::open(file);
        QVERIFY(car);
        QList<CarImage> renditions;
        for (const CarImageGroup &group : CarReader::listImages(*car))
            renditions.append(group.renditions);
        // listImages also returns "Broken", because it does not decode. imagesFromData would leave
        // that name out.
        QCOMPARE(renditions.size(), 3);
        QList<std::pair<qsizetype, bool>> done;
        const auto hear = [&done](qsizetype index, bool decoded) { done.append({index, decoded}); };
        // The result counts the files written and the failures, then tells whether the export was
        // stopped. Both "A" renditions count as written although they share one file.
        QCOMPARE(CarReader::exportRenditions(*car, renditions, dir.path(), hear),
                 (CarReader::Exported{2, 1, false}));
        QCOMPARE(done, (QList<std::pair<qsizetype, bool>>{{0, true}, {1, true}, {2, false}}));
        // The second rendition replaced the first, so the gray is 200 and not 10.
        QCOMPARE(qGray(QImage(dir.filePath("A.png")).pixel(0, 0)), 200);
        QVERIFY(!QFileInfo::exists(dir.filePath("Broken.png")));
        // With no folder to write to, each rendition fails separately and the export still goes
        // through the whole list. The callback may be left out.
        QCOMPARE(CarReader::exportRenditions(*car, renditions, dir.filePath("missing")),
                 (CarReader::Exported{0, 3, false}));
        // The question is put before each rendition: the first answer is false, so one file is
        // written; the second is true and ends the export. The remaining two do not count as
        // failures.
        int asked = 0;
        QCOMPARE(
            CarReader::exportRenditions(*car, renditions, dir.path(), {}, [&asked] { return ++asked > 1; }),
            (CarReader::Exported{1, 0, true}));
    }

    void assetEntriesFromListing()
    {
        const QByteArray json = "[{\"AssetStorageVersion\":\"x\"},"
                                "{\"Name\":\"A\",\"AssetType\":\"Image\",\"PixelWidth\":120,\"PixelHeight\":"
                                "120,\"Scale\":2,\"Idiom\":\"phone\"},"
                                "{\"Name\":\"B\",\"PixelWidth\":12,\"SizeOnDisk\":2048},"
                                "{\"RenditionName\":\"c.png\",\"Scale\":1.5},"
                                "{\"Name\":7,\"AssetType\":3}]";
        const QList<AssetEntry> entries = CarReader::assetEntries(json);
        // The header has no name and the last element's name is a number, so neither becomes an
        // entry.
        QCOMPARE(entries.size(), 3);
        // The number of an entry is its position in the JSON array, where the header takes 0.
        QCOMPARE(entries[0], (AssetEntry{1, "A", "Image", "120×120", "@2x", "phone"}));
        // With no height there are no dimensions to show, so the size on disk stands in: 2048
        // bytes are "2 KB".
        QCOMPARE(entries[1], (AssetEntry{2, "B", "", "2 KB", "", ""}));
        // RenditionName is used when Name is missing. A scale of 1.5 is not whole and gives no
        // label.
        QCOMPARE(entries[2], (AssetEntry{3, "c.png", "", "", "", ""}));
        // The top level has to be an array, and one element that is not an object empties the
        // whole result, even with a valid entry after it.
        QVERIFY(CarReader::assetEntries("{\"Name\":\"A\"}").isEmpty());
        QVERIFY(CarReader::assetEntries("[1, {\"Name\":\"A\"}]").isEmpty());
        QVERIFY(CarReader::assetEntries("not json").isEmpty());
    }

    void listingShape()
    {
        Catalog catalog;
        catalog.facets = {{"Tint", 1}, {"AppIcon", 2}, {"Blob", 3}};
        QByteArray color("RLOC");
        put32(color, 1);
        put32(color, 1);
        // The number of components, each following as an 8-byte double copied in the machine's own
        // byte order.
        put32(color, 2);
        for (double v : {0.5, 1.0}) {
            QByteArray d(8, '\0');
            std::memcpy(d.data(), &v, 8);
            color.append(d);
        }
        QByteArray sizes("SISM");
        put32(sizes, 1);
        put32(sizes, 1);
        put32(sizes, 60);
        put32(sizes, 60);
        // After the 60 × 60 size come the index 2 and the idiom 1, which the listing shows as
        // "index:2 idiom:phone".
        put16(sizes, 2);
        put16(sizes, 1);
        catalog.renditions = {
            {{0, 0, 1, 85, 217}, csi("", 0, 0, color, {}, 1009, "CoreStructuredImage")},
            {{1, 1, 2, 85, 218}, csi("", 0, 0, sizes, {}, 1010, "AppIcon")},
            {{2, 1, 2, 85, 220},
             csi("ARGB", 1, 1, celm(0, bytes({1, 2, 3, 255}), 2), {}, 12, "Icon@2x.png", 200)},
            {{0, 0, 3, 85, 181},
             csi("DATA", 0, 0, "DWAR" + u32(0) + u32(3) + "abc",
                 tlv(1005, u32(15) + u32(0) + QByteArray("public.data\0\0\0\0", 15)), 1000)},
        };
        const QByteArray file = catalog.build();
        const std::optional<CarCatalog> car = CarCatalog::open(file);
        QVERIFY(car);
        const QJsonArray listing = CarListing::info(*car);
        QCOMPARE(listing.size(), 5);
        const QJsonObject header = listing.at(0).toObject();
        QVERIFY(!header.contains("Name"));
        QCOMPARE(header.value("CoreUIVersion").toInt(), 900);
        // The first number in these keys is the scale, and the listing names the key's tokens in
        // their stored order.
        QCOMPARE(header.value("Key Format").toArray().first().toString(),
                 QStringLiteral("kCRThemeScaleName"));
        const QJsonObject tint = listing.at(1).toObject();
        QCOMPARE(tint.value("AssetType").toString(), QStringLiteral("Color"));
        QCOMPARE(tint.value("Color components").toArray(), QJsonArray({0.5, 1.0}));
        QCOMPARE(tint.value("Colorspace").toString(), QStringLiteral("srgb"));
        const QJsonObject descriptor = listing.at(2).toObject();
        QCOMPARE(descriptor.value("Sizes").toArray(), QJsonArray({"60x60 index:2 idiom:phone"}));
        const QJsonObject icon = listing.at(3).toObject();
        QCOMPARE(icon.value("AssetType").toString(), QStringLiteral("Icon Image"));
        // The listing writes "phone" where CarReader::idiomName gives "iphone" for the same
        // number, so the two spellings must not be mixed.
        QCOMPARE(icon.value("Idiom").toString(), QStringLiteral("phone"));
        QCOMPARE(icon.value("Icon Index").toInt(), 0);
        QCOMPARE(icon.value("Opaque").toBool(), true);
        QCOMPARE(icon.value("Scale").toInt(), 2);
        // 64 hex digits are 32 bytes, the length of a SHA-256 digest, although the field's name
        // says SHA1.
        QCOMPARE(icon.value("SHA1Digest").toString().size(), 64);
        // The size is that of the whole stored value, header and TLVs included, not just the pixel
        // data. Listing element 3 is rendition 2.
        QCOMPARE(icon.value("SizeOnDisk").toInt(), int(car->renditions()[2].value.size()));
        const QJsonObject data = listing.at(4).toObject();
        // The stored string is 15 bytes long, four of them trailing zeros, which must not reach
        // the listing.
        QCOMPARE(data.value("UTI").toString(), QStringLiteral("public.data"));
        QCOMPARE(data.value("Data Length").toInt(), 3);

        const QByteArray text = CarListing::write(listing);
        // The exact text matters here: two-space indents and a space on both sides of the colon,
        // so a change to the writer's layout shows up at once.
        QVERIFY(text.startsWith("[\n  {\n    \"AssetStorageVersion\" : \"Test builder\",\n"));
        // Keys sort without regard to case: Scale before SHA1Digest.
        QVERIFY(text.contains("    \"Scale\" : 2,\n    \"SHA1Digest\" : \""));
        // Parsing the text has to give the same values back, so the custom layout and key order
        // lose nothing.
        QCOMPARE(Json::parse(text)->toArray(), listing);
    }
};

// This main creates a QCoreApplication, so the tests run without a display; QImage does not need
// more. The moc include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCarReader)
#include "tst_carreader.moc"
