/*
 * Decodes two related image containers, tagged dmp2 and dmap, into tight rows of one, two or four
 * channels. Both entry points first find the tagged body inside a wrapper, then read a method byte
 * that selects plain pixels, compressed pixels, palette indices or predicted rows. The newer
 * container may also hold a grid of tiles, each a full dmp2 image that is decoded alone and copied
 * into place. The older one has no stored size and is cut into fixed squares, so the caller's
 * dimensions decide its layout. Both share the same pixel writer, palette lookup and row
 * predictor.
 */
#include "Deepmap.h"

#include "AppleCompression.h"
#include "CarBytes.h"

#include <QList>

#include <cstring>
#include <vector>

#include <algorithm>
#include <cstdlib>
#include <map>

using CarBytes::fits;
using CarBytes::le16;
using CarBytes::le32;
using CarBytes::le64;

namespace {

// Caps both the tiles of a grid and the parts of a split stream, so tiny records cannot build
// endless lists.
constexpr int maxTiles = 65536;

AppError failed(const QString &message)
{
    return AppError{QStringLiteral("CarReader"), 2, message};
}

AppError unsupported(const QString &message)
{
    return AppError{QStringLiteral("CarReader"), 1, message};
}

// Writes one pixel given as gray or B,G,R plus alpha in the requested layout.
inline void put(unsigned char *out, int channels, int b, int g, int r, int a)
{
    // One- and two-channel output takes its gray from the green argument. Callers with gray data
    // pass the same value for all three colors, while color data written to a gray layout keeps
    // its green.
    switch (channels) {
    case 1:
        out[0] = static_cast<unsigned char>(g);
        break;
    case 2:
        out[0] = static_cast<unsigned char>(g);
        out[1] = static_cast<unsigned char>(a);
        break;
    default:
        out[0] = static_cast<unsigned char>(b);
        out[1] = static_cast<unsigned char>(g);
        out[2] = static_cast<unsigned char>(r);
        out[3] = static_cast<unsigned char>(a);
    }
}

// Raw stored pixels (G / G,A / B,G,R / B,G,R,A by `stored` channel count) into the requested layout.
void convertRaw(const unsigned char *in, int stored, qsizetype pixels, int channels, unsigned char *out)
{
    // Stored and requested channel counts are independent, so input and output advance by
    // different steps. Pixels stored without alpha become opaque.
    for (qsizetype i = 0; i < pixels; ++i, in += stored, out += channels) {
        switch (stored) {
        case 1:
            put(out, channels, in[0], in[0], in[0], 255);
            break;
        case 2:
            put(out, channels, in[0], in[0], in[0], in[1]);
            break;
        case 3:
            put(out, channels, in[0], in[1], in[2], 255);
            break;
        default:
            put(out, channels, in[0], in[1], in[2], in[3]);
        }
    }
}

// Describes how pixels are stored, which may differ from the channels the caller wants. Alpha is
// kept apart from the components because predicted rows store it in a plane of its own.
struct StoredLayout {
    int components = 3;
    bool alpha = true;
    int rawChannels() const { return components + (alpha ? 1 : 0); }
};

// The stored-format byte of both headers; an unknown value falls back to the layout the caller asked for.
Expected<StoredLayout> storedLayout(int code, int channels)
{
    switch (code) {
    case 1:
        return StoredLayout{1, false};
    case 2:
        return StoredLayout{1, true};
    case 3:
        return StoredLayout{3, false};
    case 4:
        return StoredLayout{3, true};
    case 0x0A:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
        return unsupported(QStringLiteral("16-bit and half-float deep maps are not supported"));
    default:
        // Four channels give three components plus alpha, two give gray plus alpha, and one gives
        // gray alone.
        return StoredLayout{channels == 4 ? 3 : 1, channels != 1};
    }
}

// The compressed data after a dmp2 header: one stream, or parts each preceded by a 32-bit length.
QList<QByteArrayView> splitParts(QByteArrayView data)
{
    QList<QByteArrayView> parts;
    std::int64_t at = 0;
    // Two parts of 100 and 50 bytes take 4 + 100 + 4 + 50 = 158 bytes. The lengths must use up the
    // data exactly. If one is zero or runs past the end, the first bytes were not a length after
    // all, and the whole block is returned as one stream.
    while (at < data.size()) {
        const std::uint32_t length = le32(data, at);
        if (!fits(data, at, 4) || length == 0 || !fits(data, at + 4, length) || parts.size() >= maxTiles)
            return {data};
        parts.append(data.sliced(at + 4, length));
        at += 4 + std::int64_t(length);
    }
    if (parts.isEmpty())
        parts.append(data);
    return parts;
}

// Joins the parts into one buffer. Each part may produce no more than what is still missing, and
// the total must match exactly, because callers then index the result without further checks.
Expected<QByteArray> decompressParts(const QList<QByteArrayView> &parts, std::int64_t expected)
{
    QByteArray all;
    for (QByteArrayView part : parts) {
        std::optional<QByteArray> bytes = AppleCompression::decode(part, qsizetype(expected - all.size()));
        if (!bytes)
            return failed(QStringLiteral("a deep map stream does not decompress"));
        all.append(*bytes);
    }
    if (all.size() != expected)
        return failed(QStringLiteral("a deep map stream decompresses to the wrong size"));
    return all;
}

// The side limits are tested before the product, which keeps the 64-bit multiplication from
// overflowing. The budget covers twice the output size, with at least two channels counted: a
// 1024×1024 image with 4 channels needs 8 MiB.
bool checkSize(std::int64_t width, std::int64_t height, int channels, std::int64_t maxBytes, int maxSide)
{
    return width > 0 && height > 0 && width <= maxSide && height <= maxSide &&
           width * height * std::max(channels, 2) * 2 <= maxBytes;
}

// Palette pixels: entries are B,G,R,A; with an alpha plane the entry's alpha is replaced.
Expected<void> applyPalette(QByteArrayView palette, int count, const unsigned char *indices,
                            const unsigned char *alphas, qsizetype pixels, int channels, unsigned char *out)
{
    const auto *entries = reinterpret_cast<const unsigned char *>(palette.data());
    for (qsizetype i = 0; i < pixels; ++i, out += channels) {
        const int index = indices[i];
        // An index byte can reach 255 while the palette may hold fewer entries, so each one is
        // checked before the lookup.
        if (index >= count)
            return failed(QStringLiteral("a palette index lies past the palette"));
        const unsigned char *e = entries + index * 4;
        put(out, channels, e[0], e[1], e[2], alphas ? alphas[i] : e[3]);
    }
    return {};
}

// The 16-byte wrapper before a dmp2 image or tile grid; tolerant of writers that differ.
std::int64_t findBody(QByteArrayView chunk, const char (&first)[5], const char (&second)[5])
{
    // The usual place, offset 16 behind a leading 1, is tried first. Otherwise the first tag found
    // at offsets 0 to 64 counts, and -1 means there is none. Callers that look for a single tag
    // pass it twice.
    if (le32(chunk, 0) == 1 && (CarBytes::tagAt(chunk, 16, first) || CarBytes::tagAt(chunk, 16, second)))
        return 16;
    for (std::int64_t at = 0; at <= 64 && fits(chunk, at, 4); ++at) {
        if (CarBytes::tagAt(chunk, at, first) || CarBytes::tagAt(chunk, at, second))
            return at;
    }
    return -1;
}

QByteArrayView wrappedBody(QByteArrayView chunk, std::int64_t at)
{
    // When the wrapper's length is consistent, stop the body where it says.
    if (at == 16) {
        // Cutting the body here matters to splitParts, which reads lengths up to the end of its
        // data: trailing bytes would break that framing and turn several parts into one bogus
        // stream. A length beyond the chunk is ignored, and the body then runs to the end.
        const std::uint64_t length = le64(chunk, 8);
        if (length <= std::uint64_t(chunk.size() - 16))
            return chunk.sliced(16, qsizetype(length));
    }
    return chunk.sliced(at);
}

// Works in three passes: decode all tiles, derive the grid from their column and row numbers, then
// copy them. Tiles may be stored in any order, because their places are known once all sizes have
// been read.
Expected<QByteArray> decodeTileGrid(QByteArrayView data, int width, int rows, int channels,
                                    std::int64_t maxBytes)
{
    struct Tile {
        std::uint32_t column, row;
        Deepmap::Image image;
    };
    QList<Tile> tiles;
    std::int64_t at = 0;
    std::int64_t decodedBytes = 0;
    while (fits(data, at, 20) && CarBytes::tagAt(data, at, "KCBC")) {
        if (tiles.size() >= maxTiles)
            return failed(QStringLiteral("too many deep map tiles"));
        // Here the length includes the 20-byte tile header, hence the lower bound of 20 and the
        // subtraction below. Without the bound, a smaller value would wrap to a huge unsigned
        // size.
        const std::uint32_t length = le32(data, at + 16);
        if (length < 20 || !fits(data, at, length))
            return failed(QStringLiteral("a deep map tile runs past its payload"));
        const QByteArrayView tile = data.sliced(at + 20, length - 20);
        const std::int64_t body = findBody(tile, "dmp2", "dmp2");
        if (body < 0)
            return failed(QStringLiteral("a deep map tile holds no image"));
        // Each tile gets the budget its predecessors left over. The height comes from the tile
        // header; if that is 0, decodeDmp2 uses its own header instead.
        Expected<Deepmap::Image> image = Deepmap::decodeDmp2(
            wrappedBody(tile, body), channels, maxBytes - decodedBytes, 65535, int(le32(data, at + 12)));
        if (!image)
            return image.error();
        decodedBytes += image->pixels.size();
        tiles.append({le32(data, at + 4), le32(data, at + 8), std::move(*image)});
        at += length;
    }
    if (tiles.isEmpty())
        return failed(QStringLiteral("the deep map tile grid is empty"));

    std::map<std::uint32_t, int> columnWidths, rowHeights;
    for (const Tile &tile : tiles) {
        // The first tile of a column fixes its width and the first of a row fixes its height;
        // later tiles must agree. Otherwise the copies would overlap or leave gaps.
        auto [c, newColumn] = columnWidths.emplace(tile.column, tile.image.width);
        auto [r, newRow] = rowHeights.emplace(tile.row, tile.image.height);
        if (c->second != tile.image.width || r->second != tile.image.height)
            return failed(QStringLiteral("deep map tiles of one row or column differ in size"));
    }
    // The count alone does not prove that the grid is full: in a 2×2 grid, four tiles can include
    // one place twice and miss another. Together with the duplicate check in the copy loop it
    // does.
    if (columnWidths.size() * rowHeights.size() != std::size_t(tiles.size()))
        return failed(QStringLiteral("the deep map tile grid is incomplete"));
    std::map<std::uint32_t, int> columnX, rowY;
    int total = 0;
    // The map iterates in ascending key order, so columns are placed by rank and their numbers may
    // have gaps. Columns 0 and 1 with widths 256 and 44 start at x 0 and 256 and total 300.
    for (const auto &[column, w] : columnWidths)
        columnX[column] = total, total += w;
    if (total != width)
        return failed(QStringLiteral("the deep map tiles do not add up to the image width"));
    total = 0;
    for (const auto &[row, h] : rowHeights)
        rowY[row] = total, total += h;
    if (total != rows)
        return failed(QStringLiteral("the deep map tiles do not add up to the image height"));

    QByteArray out(qsizetype(width) * rows * channels, '\0');
    std::map<std::pair<std::uint32_t, std::uint32_t>, bool> seen;
    for (const Tile &tile : tiles) {
        if (!seen.emplace(std::pair(tile.column, tile.row), true).second)
            return failed(QStringLiteral("a deep map tile appears twice"));
        const int x0 = columnX[tile.column], y0 = rowY[tile.row];
        const qsizetype tileRow = qsizetype(tile.image.width) * channels;
        for (int y = 0; y < tile.image.height; ++y)
            std::memcpy(out.data() + (qsizetype(y0 + y) * width + x0) * channels,
                        tile.image.pixels.constData() + y * tileRow, tileRow);
    }
    return out;
}

} // namespace

// Rebuilds rows from prediction errors. The band holds whole planes one after another: optional
// alpha, one predictor code per row, all high bytes, then all low bytes. The plane offsets depend
// on the row count, so it must be the number of rows the band was written with.
Expected<void> Deepmap::unpredict(QByteArrayView band, int width, int rows, int components, bool alpha,
                                  bool chromaScaled, int channels, unsigned char *out)
{
    const qsizetype samples = qsizetype(width) * components;
    const qsizetype plane = samples * rows;
    // A band of 4×2 pixels with three components and alpha needs 8 + 2 + 2 * 24 = 58 bytes. Extra
    // bytes at the end are ignored.
    const qsizetype needed = (alpha ? qsizetype(width) * rows : 0) + rows + 2 * plane;
    if (band.size() < needed)
        return failed(QStringLiteral("a deep map band is shorter than its rows"));
    const auto *base = reinterpret_cast<const unsigned char *>(band.data());
    const unsigned char *alphas = alpha ? base : nullptr;
    const unsigned char *codes = base + (alpha ? qsizetype(width) * rows : 0);
    const unsigned char *high = codes + rows;
    const unsigned char *low = high + plane;

    // These rows hold the component values before color conversion and clamping, because
    // prediction must continue from those and not from the output pixels. The row above starts as
    // zeros on each call, so bands and tiles do not depend on each other.
    std::vector<std::int16_t> up(std::size_t(samples), 0), current(std::size_t(samples), 0);
    for (int y = 0; y < rows; ++y) {
        const int code = codes[y];
        const unsigned char *h = high + y * samples;
        const unsigned char *l = low + y * samples;
        for (int x = 0; x < width; ++x) {
            bool useLeft = code == 2;
            if (code == 1 && x > 0) {
                // The choice is made once per pixel from its first component and applies to the
                // others too. With left 10, up 50 and upper left 12, the distances are 38 and 2,
                // so the value above is used. A tie goes to the left.
                const int left0 = current[(x - 1) * components], up0 = up[x * components],
                          upLeft0 = up[(x - 1) * components];
                useLeft = std::abs(up0 - upLeft0) <= std::abs(left0 - upLeft0);
            }
            for (int c = 0; c < components; ++c) {
                const qsizetype i = qsizetype(x) * components + c;
                const unsigned u = unsigned(h[i]) * 256u + l[i];
                // The sign sits in the lowest bit and the size in the bits above it: 6 means 3, 7
                // means -3, and both 0 and 1 mean no difference.
                const int residual = (u & 1) ? -int(u >> 1) : int(u >> 1);
                const int left = x > 0 ? current[i - components] : 0;
                int predicted;
                switch (code) {
                case 0:
                    predicted = 0;
                    break;
                case 1:
                    predicted = (x > 0 && useLeft) ? left : up[i];
                    break;
                case 2:
                    predicted = left;
                    break;
                case 3:
                    predicted = up[i];
                    break;
                case 4:
                    // The average rounds up for positive sums: 5 and 8 give 7. The first pixel of
                    // a row has no left neighbor and takes the value above.
                    predicted = x > 0 ? (left + up[i] + 1) / 2 : up[i];
                    break;
                default:
                    return failed(QStringLiteral("unknown deep map predictor %1").arg(code));
                }
                // The sum is cut to 16 bits and wraps around instead of saturating. Clamping here
                // would change the values that later pixels are predicted from.
                current[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(residual + predicted));
            }
        }
        unsigned char *row = out + qsizetype(y) * width * channels;
        for (int x = 0; x < width; ++x) {
            const int a = alphas ? alphas[qsizetype(y) * width + x] : 255;
            if (components == 1) {
                const int gray = current[x] & 0xFF;
                put(row + x * channels, channels, gray, gray, gray, a);
                continue;
            }
            // The three components are a brightness and two color differences. Luma 100, co 20 and
            // cg 10 give t = 95, then b = 105, g = 105 and r = 85. The halves are integer
            // divisions that round toward zero, so rearranging these terms can shift odd values by
            // one.
            int luma = current[x * 3], co = current[x * 3 + 1], cg = current[x * 3 + 2];
            if (chromaScaled)
                co *= 2, cg *= 2;
            const int t = luma - cg / 2;
            const int b = std::clamp(t + co - co / 2, 0, 255);
            const int g = std::clamp(t + cg, 0, 255);
            const int r = std::clamp(t - co / 2, 0, 255);
            put(row + x * channels, channels, b, g, r, a);
        }
        // The finished row becomes the row above. The old one is reused without clearing, since
        // each of its values is written before it is read.
        std::swap(up, current);
    }
    return {};
}

// Decodes one image behind a 12-byte header. The size is checked before the output is allocated,
// and each method must then fill it completely or fail.
Expected<Deepmap::Image> Deepmap::decodeDmp2(QByteArrayView data, int channels, std::int64_t maxBytes,
                                             int maxSide, int height)
{
    if (!CarBytes::tagAt(data, 0, "dmp2") || !fits(data, 0, 12))
        return failed(QStringLiteral("no dmp2 header"));
    const int method = CarBytes::u8(data, 4);
    const bool chroma = CarBytes::u8(data, 5) != 0;
    Expected<StoredLayout> layout = storedLayout(CarBytes::u8(data, 7), channels);
    if (!layout)
        return layout.error();
    Image image;
    image.width = le16(data, 8);
    // The header's height is that of one band when the image comes in several; the caller knows better.
    image.height = height > 0 ? height : le16(data, 10);
    if (!checkSize(image.width, image.height, channels, maxBytes, maxSide))
        return failed(QStringLiteral("the deep map image size is out of range"));
    const qsizetype pixels = qsizetype(image.width) * image.height;
    image.pixels = QByteArray(pixels * channels, '\0');
    auto *out = reinterpret_cast<unsigned char *>(image.pixels.data());
    const int rawChannels = layout->rawChannels();

    switch (method) {
    case 1: {
        const QByteArrayView raw = data.sliced(12);
        if (raw.size() < pixels * rawChannels)
            return failed(QStringLiteral("the deep map pixels are shorter than the image"));
        convertRaw(reinterpret_cast<const unsigned char *>(raw.data()), rawChannels, pixels, channels, out);
        return image;
    }
    case 3: {
        // The parts are joined before conversion, so a part may end in the middle of a pixel or
        // row.
        Expected<QByteArray> raw = decompressParts(splitParts(data.sliced(12)), pixels * rawChannels);
        if (!raw)
            return raw.error();
        convertRaw(reinterpret_cast<const unsigned char *>(raw->constData()), rawChannels, pixels, channels,
                   out);
        return image;
    }
    case 4: {
        const int count = le16(data, 12);
        const int type = le16(data, 14);
        if (count < 1 || count > 256 || !fits(data, 16, std::int64_t(count) * 4))
            return failed(QStringLiteral("the deep map palette is malformed"));
        if (type != 3 && type != 4)
            return unsupported(QStringLiteral("deep map palette type %1 is not supported").arg(type));
        const QByteArrayView palette = data.sliced(16, count * 4);
        // Type 3 stores a full alpha plane ahead of the indices, while type 4 takes alpha from the
        // palette entries. For 100 pixels, type 3 unpacks to 200 bytes: alphas in 0 to 99 and
        // indices in 100 to 199.
        const qsizetype planes = type == 3 ? 2 : 1;
        Expected<QByteArray> indices =
            decompressParts(splitParts(data.sliced(16 + count * 4)), pixels * planes);
        if (!indices)
            return indices.error();
        const auto *bytes = reinterpret_cast<const unsigned char *>(indices->constData());
        Expected<void> done = applyPalette(palette, count, type == 3 ? bytes + pixels : bytes,
                                           type == 3 ? bytes : nullptr, pixels, channels, out);
        if (!done)
            return done.error();
        return image;
    }
    case 2: {
        const int components = layout->components;
        // One row costs its alpha bytes, one predictor code and two bytes per component sample. At
        // width 10 with three components and alpha that is 10 + 1 + 60 = 71 bytes.
        const qsizetype rowBytes =
            (layout->alpha ? image.width : 0) + 1 + 2 * qsizetype(image.width) * components;
        int row = 0;
        for (QByteArrayView part : splitParts(data.sliced(12))) {
            const int remaining = image.height - row;
            if (remaining <= 0)
                return failed(QStringLiteral("the deep map has more bands than rows"));
            // Each part is a separate band, limited to the rows still missing plus 16 spare bytes.
            std::optional<QByteArray> band = AppleCompression::decode(part, remaining * rowBytes + 16);
            if (!band)
                return failed(QStringLiteral("a deep map band does not decompress"));
            // The band's height is not stored but follows from its size: 4544 bytes at 71 per row
            // are 64 rows. The cap matters for narrow images, where the spare bytes could pass for
            // more rows and overrun the output.
            const int rows = int(std::min<qsizetype>(band->size() / rowBytes, remaining));
            if (rows == 0)
                return failed(QStringLiteral("a deep map band holds no row"));
            Expected<void> done = unpredict(*band, image.width, rows, components, layout->alpha, chroma,
                                            channels, out + qsizetype(row) * image.width * channels);
            if (!done)
                return done.error();
            row += rows;
        }
        if (row != image.height)
            return failed(QStringLiteral("the deep map bands do not cover the image"));
        return image;
    }
    default:
        return unsupported(QStringLiteral("deep map method %1 is not supported").arg(method));
    }
}

// The body is either one dmp2 image or a grid of KCBC tiles, and its first tag decides which. The
// caller's row count is passed down because a banded image's own header may give the height of
// just one band.
Expected<QByteArray> Deepmap::decodeDeepmap2(QByteArrayView chunk, int width, int rows, int channels,
                                             std::int64_t maxBytes)
{
    const std::int64_t at = findBody(chunk, "dmp2", "KCBC");
    if (at < 0)
        return failed(QStringLiteral("no deepmap2 image in the payload"));
    const QByteArrayView body = wrappedBody(chunk, at);
    if (CarBytes::tagAt(body, 0, "KCBC"))
        return decodeTileGrid(body, width, rows, channels, maxBytes);
    Expected<Image> image = decodeDmp2(body, channels, maxBytes, 65535, rows);
    if (!image)
        return image.error();
    if (image->width != width || image->height != rows)
        return failed(QStringLiteral("the deepmap2 image is %1×%2, the rendition %3×%4")
                          .arg(image->width)
                          .arg(image->height)
                          .arg(width)
                          .arg(rows));
    return std::move(image->pixels);
}

// The body header is 8 bytes long and holds no dimensions. A wrong width or row count from the
// caller would therefore change how many tiles are read and how each is unpacked.
Expected<QByteArray> Deepmap::decodeLegacy(QByteArrayView chunk, int width, int rows, int channels,
                                           std::int64_t maxBytes)
{
    const std::int64_t at = findBody(chunk, "dmap", "dmap");
    if (at < 0)
        return failed(QStringLiteral("no deepmap image in the payload"));
    const QByteArrayView body = wrappedBody(chunk, at);
    if (!fits(body, 0, 8))
        return failed(QStringLiteral("the deepmap header is truncated"));
    const int method = CarBytes::u8(body, 4);
    const bool chroma = CarBytes::u8(body, 5) != 0;
    Expected<StoredLayout> layout = storedLayout(CarBytes::u8(body, 7), channels);
    if (!layout)
        return layout.error();
    if (!checkSize(width, rows, channels, maxBytes, 65535))
        return failed(QStringLiteral("the deepmap image size is out of range"));
    const int rawChannels = layout->rawChannels();
    QByteArray out(qsizetype(width) * rows * channels, '\0');
    auto *pixels = reinterpret_cast<unsigned char *>(out.data());

    // Plain pixels are stored as one block for the whole image, so this method returns before the
    // tile loop.
    if (method == 1) {
        const QByteArrayView raw = body.sliced(8);
        if (raw.size() < qsizetype(width) * rows * rawChannels)
            return failed(QStringLiteral("the deepmap pixels are shorter than the image"));
        convertRaw(reinterpret_cast<const unsigned char *>(raw.data()), rawChannels, qsizetype(width) * rows,
                   channels, pixels);
        return out;
    }
    if (method < 2 || method > 4)
        return unsupported(QStringLiteral("deepmap method %1 is not supported").arg(method));

    // Tracks the next tile's length field. Tiles start right after the header, or after the
    // palette for method 4: with 16 entries, at 12 + 64 = 76.
    std::int64_t pos = 8;
    QByteArrayView palette;
    int paletteCount = 0;
    if (method == 4) {
        paletteCount = le16(body, 8);
        if (paletteCount < 1 || paletteCount > 256 || !fits(body, 12, std::int64_t(paletteCount) * 4))
            return failed(QStringLiteral("the deepmap palette is malformed"));
        palette = body.sliced(12, paletteCount * 4);
        pos = 12 + paletteCount * 4;
    }

    // Tiles follow each other left to right, then top to bottom, and shrink at the right and
    // bottom edges. A 600×300 image has columns of 256, 256 and 88 pixels and rows of 256 and 44,
    // six tiles in all. The reading order must match this, since a tile carries no position.
    constexpr int tileSide = 256;
    QByteArray tilePixels;
    for (int ty = 0; ty < rows; ty += tileSide) {
        for (int tx = 0; tx < width; tx += tileSide) {
            const int tw = std::min(tileSide, width - tx), th = std::min(tileSide, rows - ty);
            const std::uint32_t length = le32(body, pos);
            if (!fits(body, pos + 4, length) || length == 0)
                return failed(QStringLiteral("a deepmap tile runs past its payload"));
            const QByteArrayView stream = body.sliced(pos + 4, length);
            pos += 4 + std::int64_t(length);
            const qsizetype tilePixelCount = qsizetype(tw) * th;
            // Each tile is unpacked into its own tight buffer first, because the decoders write
            // consecutive pixels and cannot skip the rest of an image row.
            tilePixels = QByteArray(tilePixelCount * channels, '\0');
            auto *tileOut = reinterpret_cast<unsigned char *>(tilePixels.data());
            if (method == 2) {
                const qsizetype rowBytes =
                    (layout->alpha ? tw : 0) + 1 + 2 * qsizetype(tw) * layout->components;
                // Unlike a dmp2 band, a tile has a known height, so fewer bytes than its full rows
                // are an error. Up to 16 extra bytes are tolerated.
                std::optional<QByteArray> band = AppleCompression::decode(stream, rowBytes * th + 16);
                if (!band || band->size() < rowBytes * th)
                    return failed(QStringLiteral("a deepmap tile does not decompress"));
                Expected<void> done =
                    unpredict(*band, tw, th, layout->components, layout->alpha, chroma, channels, tileOut);
                if (!done)
                    return done.error();
            } else if (method == 3) {
                std::optional<QByteArray> raw =
                    AppleCompression::decode(stream, tilePixelCount * rawChannels);
                if (!raw || raw->size() != tilePixelCount * rawChannels)
                    return failed(QStringLiteral("a deepmap tile does not decompress"));
                convertRaw(reinterpret_cast<const unsigned char *>(raw->constData()), rawChannels,
                           tilePixelCount, channels, tileOut);
            } else {
                // Always two planes here, alpha first and then indices, with no type field to
                // choose otherwise.
                std::optional<QByteArray> planes = AppleCompression::decode(stream, tilePixelCount * 2);
                if (!planes || planes->size() != tilePixelCount * 2)
                    return failed(QStringLiteral("a deepmap tile does not decompress"));
                const auto *bytes = reinterpret_cast<const unsigned char *>(planes->constData());
                Expected<void> done = applyPalette(palette, paletteCount, bytes + tilePixelCount, bytes,
                                                   tilePixelCount, channels, tileOut);
                if (!done)
                    return done.error();
            }
            // Source rows are as wide as this tile, which at the right edge may be less than 256,
            // while target rows step by the full image width.
            for (int y = 0; y < th; ++y)
                std::memcpy(pixels + (qsizetype(ty + y) * width + tx) * channels,
                            tileOut + qsizetype(y) * tw * channels, qsizetype(tw) * channels);
        }
    }
    return out;
}
