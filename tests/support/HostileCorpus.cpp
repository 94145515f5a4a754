/*
 * Generates files that are costly, endless or misleading to read and lays them out as an app
 * package. cases() gives each file its name, place, group and description; write() pairs each name
 * with a writer and runs those whose group is wanted. The writers rest on byte-level helpers for
 * each format, which return small files as byte arrays and stream the large ones or leave holes in
 * them. Next to the package, write() first makes an outside folder with a canary image and a FIFO,
 * which several of the files point at.
 */
#include "HostileCorpus.h"

#include "SyntheticCatalog.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <array>
#include <bit>
#include <cstdint>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace HostileCorpus {

namespace {

const QString app = QStringLiteral("Payload/Hostile.app/");

// Two gibibytes: past every 32-bit size, and no disk, since all but the first bytes are a hole.
constexpr std::int64_t sparseGiant = std::int64_t(1) << 31;

// Most significant byte first, as in PNG, sfnt, icns, binary property lists and CAF; le32 and le16
// below serve ICO and BMP.
QByteArray be32(std::uint32_t value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char(value >> (24 - 8 * i));
    return out;
}

QByteArray be16(std::uint16_t value)
{
    QByteArray out(2, '\0');
    out[0] = char(value >> 8);
    out[1] = char(value);
    return out;
}

QByteArray le32(std::uint32_t value)
{
    QByteArray out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = char(value >> (8 * i));
    return out;
}

QByteArray le16(std::uint16_t value)
{
    QByteArray out(2, '\0');
    out[0] = char(value);
    out[1] = char(value >> 8);
    return out;
}

// Feeds deflate what `produce` hands out, chunk by chunk, and passes on what comes out: gigabytes of
// input without holding them. `windowBits` picks the wrapper (15 zlib, -15 raw, 31 gzip).
class Deflater {
public:
    explicit Deflater(int windowBits, std::function<void(QByteArrayView)> sink) : m_sink(std::move(sink))
    {
        deflateInit2(&m_stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 9, Z_DEFAULT_STRATEGY);
    }
    ~Deflater() { deflateEnd(&m_stream); }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    void feed(QByteArrayView bytes) { run(bytes, Z_NO_FLUSH); }
    // Has to come once, after the last feed(): until then deflate may hold back data, and the
    // stream lacks its end. The sink is called from feed() as well as from here, with a view into
    // m_out that the next round overwrites, so it must copy what it keeps.
    void finish() { run({}, Z_FINISH); }

private:
    void run(QByteArrayView bytes, int flush)
    {
        // The cast is there because next_in is usually declared without const; deflate only reads
        // from it. The length goes into a uInt, normally 32 bits, and the callers here pass no
        // more than 1 MiB at a time.
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
        m_stream.avail_in = uInt(bytes.size());
        int status = Z_OK;
        // A full output buffer can mean that more is waiting, so the loop goes round again until
        // deflate leaves room. With Z_FINISH it also runs on until the end of the stream is
        // reported.
        do {
            m_stream.next_out = m_out.data();
            m_stream.avail_out = uInt(m_out.size());
            status = deflate(&m_stream, flush);
            const qsizetype made = qsizetype(m_out.size()) - m_stream.avail_out;
            if (made > 0)
                m_sink(QByteArrayView(reinterpret_cast<const char *>(m_out.data()), made));
        } while (m_stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }

    z_stream m_stream{};
    std::array<Bytef, 1 << 16> m_out{};
    std::function<void(QByteArrayView)> m_sink;
};

// `total` bytes that repeat `unit`, deflated.
QByteArray deflatedRepeat(QByteArrayView unit, std::int64_t total, int windowBits)
{
    QByteArray out;
    Deflater deflater(windowBits, [&](QByteArrayView bytes) { out.append(bytes); });
    // Holds whole units only, so that chunks join without breaking the pattern. The 18-byte stroke
    // of pdf-drawing-bomb fits 58,254 times, which is 1,048,572 bytes, and its total of 54,000,000
    // takes 52 feeds, the last one cut short. The loops need a unit of 1 byte to 1 MiB.
    QByteArray chunk;
    while (chunk.size() + unit.size() <= (1 << 20))
        chunk.append(unit);
    for (std::int64_t left = total; left > 0; left -= chunk.size())
        deflater.feed(QByteArrayView(chunk).first(qsizetype(std::min<std::int64_t>(left, chunk.size()))));
    deflater.finish();
    return out;
}

QByteArray deflated(QByteArrayView bytes, int windowBits)
{
    return deflatedRepeat(bytes, bytes.size(), windowBits);
}

// ---- images

QByteArray pngChunk(const char *type, QByteArrayView data)
{
    // The CRC covers the type and the data but not the length, and the length counts the data
    // alone.
    QByteArray body = QByteArray(type, 4) + data.toByteArray();
    const auto crc =
        std::uint32_t(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
    return be32(std::uint32_t(data.size())) + body + be32(crc);
}

// A PNG of one colour (RGB, or RGBA when `pixel` has four bytes) written row by row: a picture of
// gigabytes costs its compressed size in memory. A crushed one (the iOS kind) carries CgBI before IHDR
// and raw deflate; its pixels are then read as BGRA.
bool writePng(QIODevice &out, int width, int height, QByteArrayView pixel, bool crushed = false)
{
    QByteArray head("\x89PNG\r\n\x1a\n", 8);
    if (crushed)
        head += pngChunk("CgBI", QByteArray("\x50\x00\x20\x06", 4));
    // Eight bits per channel, then colour type 6 (RGBA) or 2 (RGB) by the size of pixel; the three
    // zero bytes are the compression, filter and interlace methods.
    head += pngChunk("IHDR", be32(std::uint32_t(width)) + be32(std::uint32_t(height)) + char(8) +
                                 char(pixel.size() == 4 ? 6 : 2) + QByteArray(3, '\0'));
    bool ok = out.write(head) == head.size();
    QByteArray pending;
    // With all false it writes only full pieces of 65,536 bytes and leaves the rest for the next
    // call, so pending stays small. The call with all true, after the stream has ended, writes
    // what remains. Once a write fails, ok stays false and no further chunk is written.
    const auto flushIdat = [&](bool all) {
        while (pending.size() >= (1 << 16) || (all && !pending.isEmpty())) {
            const QByteArray part = pending.first(std::min<qsizetype>(pending.size(), 1 << 16));
            pending.remove(0, part.size());
            const QByteArray chunk = pngChunk("IDAT", part);
            ok = ok && out.write(chunk) == chunk.size();
        }
    };
    {
        Deflater deflater(crushed ? -15 : 15, [&](QByteArrayView bytes) {
            pending.append(bytes);
            flushIdat(false);
        });
        QByteArray row(1, '\0'); // filter: none
        for (int x = 0; x < width; ++x)
            row.append(pixel);
        // The one row is fed again and again: for 16,000 RGB pixels it has 48,001 bytes, or
        // 768,016,000 over 16,000 rows.
        for (int y = 0; y < height; ++y)
            deflater.feed(row);
        deflater.finish();
    }
    flushIdat(true);
    const QByteArray end = pngChunk("IEND", {});
    return ok && out.write(end) == end.size();
}

QByteArray pngBytes(int width, int height, QByteArrayView pixel)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    writePng(buffer, width, height, pixel);
    return bytes;
}

// An icon file whose one entry is `png` (the directory says 256 × 256, the PNG inside says otherwise).
QByteArray ico(const QByteArray &png)
{
    // Six bytes of header and a 16-byte entry put the PNG at offset 22. Width and height are
    // single bytes in which 0 stands for 256.
    return le16(0) + le16(1) + le16(1) + QByteArray("\0\0\0\0", 4) + le16(1) + le16(32) +
           le32(std::uint32_t(png.size())) + le32(22) + png;
}

// An Apple icon file whose one element, "ic10" (1024 × 1024 by its type), is `png`.
QByteArray icns(const QByteArray &png)
{
    // Both lengths include their own eight-byte header, the element's as well as the file's.
    const QByteArray element = QByteArray("ic10") + be32(std::uint32_t(png.size() + 8)) + png;
    return QByteArray("icns") + be32(std::uint32_t(element.size() + 8)) + element;
}

// A run-length encoded 8-bit bitmap of about a kilobyte that declares `side` × `side` pixels: one run,
// then the end-of-bitmap mark.
QByteArray rleBitmap(int side)
{
    QByteArray palette;
    for (int i = 0; i < 256; ++i)
        palette += le32(std::uint32_t(i) | std::uint32_t(255 - i) << 8 | std::uint32_t(i / 2) << 16);
    // The bytes ff 01 set 255 pixels to palette entry 1, and 00 01 ends the bitmap. With the data
    // at 14 + 40 + 1024 = 1078, the file has 1,082 bytes whatever side is.
    const QByteArray pixels("\xff\x01\x00\x01", 4);
    constexpr std::uint32_t dataOffset = 14 + 40 + 1024;
    const QByteArray info = le32(40) + le32(std::uint32_t(side)) + le32(std::uint32_t(side)) + le16(1) +
                            le16(8) + le32(1) + le32(std::uint32_t(pixels.size())) + le32(2835) + le32(2835) +
                            le32(256) + le32(0);
    return QByteArray("BM") + le32(dataOffset + std::uint32_t(pixels.size())) + le32(0) + le32(dataOffset) +
           info + palette + pixels;
}

// ---- fonts

QByteArray sfnt(QList<std::pair<QByteArray, QByteArray>> tables)
{
    // Readers may look tables up by binary search, which needs the directory in tag order, so the
    // order of the caller's list does not matter.
    std::sort(tables.begin(), tables.end());
    const auto count = std::uint16_t(tables.size());
    // The search fields come from the largest power of two within count: ten tables give 8, so a
    // search range of 128, an entry selector of 3 and a range shift of 160 - 128 = 32.
    const int power = std::bit_floor(unsigned(count));
    const auto searchRange = std::uint16_t(power * 16);
    QByteArray out = be32(0x00010000) + be16(count) + be16(searchRange) +
                     be16(std::uint16_t(std::countr_zero(unsigned(power)))) +
                     be16(std::uint16_t(count * 16 - searchRange));
    std::uint32_t offset = 12 + 16 * std::uint32_t(count);
    QByteArray data;
    for (const auto &[tag, table] : tables) {
        QByteArray padded = table;
        // Pads to a multiple of four, so the checksum loop reads whole words and the next table
        // starts aligned. The outer modulo keeps an aligned table from growing by four. The
        // directory still records the length without padding.
        padded.append(QByteArray((4 - padded.size() % 4) % 4, '\0'));
        std::uint32_t sum = 0;
        for (qsizetype i = 0; i < padded.size(); i += 4)
            sum += std::uint32_t(std::uint8_t(padded[i])) << 24 |
                   std::uint32_t(std::uint8_t(padded[i + 1])) << 16 |
                   std::uint32_t(std::uint8_t(padded[i + 2])) << 8 | std::uint8_t(padded[i + 3]);
        out += tag + be32(sum) + be32(offset) + be32(std::uint32_t(table.size()));
        offset += std::uint32_t(padded.size());
        data += padded;
    }
    return out + data;
}

// A TrueType font of one empty glyph, mapping nothing, with the name records given as (name id, text).
QByteArray trueType(const QList<std::pair<std::uint16_t, QString>> &names)
{
    // The tables depend on each other. The loca format near the end of head is 0, so loca uses
    // 16-bit offsets. The glyph count in maxp and the metric count in hhea are both 1, matching
    // the single hmtx entry and the two equal loca offsets that make the glyph empty.
    const QByteArray head = be32(0x00010000) + be32(0x00010000) + be32(0) + be32(0x5F0F3CF5) + be16(0x000B) +
                            be16(1000) + QByteArray(16, '\0') + be16(0) + be16(std::uint16_t(-200)) +
                            be16(500) + be16(800) + be16(0) + be16(8) + be16(2) + be16(0) + be16(0);
    const QByteArray hhea = be32(0x00010000) + be16(800) + be16(std::uint16_t(-200)) + be16(0) + be16(500) +
                            QByteArray(22, '\0') + be16(0) + be16(1);
    const QByteArray maxp = be32(0x00010000) + be16(1) + QByteArray(8, '\0') + be16(2) + QByteArray(16, '\0');
    // One format 4 segment from 0xFFFF to 0xFFFF with a delta of 1: the sum wraps to 0, the
    // missing glyph, so no character is mapped. The subtable's length of 24 is its twelve 16-bit
    // fields.
    const QByteArray cmap = be16(0) + be16(1) + be16(3) + be16(1) + be32(12) + be16(4) + be16(24) + be16(0) +
                            be16(2) + be16(2) + be16(0) + be16(0) + be16(0xFFFF) + be16(0) + be16(0xFFFF) +
                            be16(1) + be16(0);
    const QByteArray post = be32(0x00030000) + QByteArray(28, '\0');
    QByteArray os2 = be16(1) + be16(500) + be16(400) + be16(5) + QByteArray(78, '\0');
    QByteArray records;
    QByteArray strings;
    for (const auto &[id, text] : names) {
        QByteArray utf16;
        for (const QChar c : text)
            utf16 += be16(c.unicode());
        // The offset is the size of strings before this text is added. Like the length it counts
        // bytes, not characters: "Hostile" takes 14. Both fields have 16 bits, which limits all
        // texts together to about 64 KiB.
        records += be16(3) + be16(1) + be16(0x0409) + be16(id) + be16(std::uint16_t(utf16.size())) +
                   be16(std::uint16_t(strings.size()));
        strings += utf16;
    }
    const QByteArray name = be16(0) + be16(std::uint16_t(names.size())) +
                            be16(std::uint16_t(6 + records.size())) + records + strings;
    return sfnt({{"head", head},
                 {"hhea", hhea},
                 {"maxp", maxp},
                 {"cmap", cmap},
                 {"post", post},
                 {"OS/2", os2},
                 {"hmtx", be16(500) + be16(0)},
                 {"loca", be16(0) + be16(0)},
                 {"glyf", QByteArray(4, '\0')},
                 {"name", name}});
}

QList<std::pair<std::uint16_t, QString>> plainNames()
{
    return {{1, QStringLiteral("Hostile")}, {2, QStringLiteral("Regular")}, {4, QStringLiteral("Hostile")}};
}

// 5,400 name records, each with a text of its own, under name ids 256 and up (a font's own names).
QByteArray manyNamesFont()
{
    // With 5,400 records both 16-bit limits of the name table are nearly reached. The texts start
    // at 6 + 12 × 5,400 = 64,806, and they take 42 bytes for the plain names plus 5,397 × 12 for
    // texts such as "n00000", again 64,806. Some 60 more records would be too many.
    QList<std::pair<std::uint16_t, QString>> names = plainNames();
    for (int i = 0; names.size() < 5400; ++i)
        names.append({std::uint16_t(256 + i), QStringLiteral("n%1").arg(i, 5, 10, QLatin1Char('0'))});
    return trueType(names);
}

// A collection header claiming 100,000 faces, as many offsets as fit in a few kilobytes, all to one
// small font.
QByteArray claimingCollection()
{
    constexpr int offsets = 1200;
    const QByteArray font = trueType(plainNames());
    QByteArray out = QByteArray("ttcf") + be32(0x00010000) + be32(100000);
    // The font begins right after the 12-byte header and the 1,200 offsets, at 4,812. A reader
    // that follows the header's count of 100,000 runs past the list into the font's own bytes.
    const std::uint32_t at = 12 + 4 * offsets;
    for (int i = 0; i < offsets; ++i)
        out += be32(at);
    // The font's own table offsets count from the start of the file in a collection.
    QByteArray shifted = font;
    const int tables = (std::uint8_t(font[4]) << 8) | std::uint8_t(font[5]);
    for (int t = 0; t < tables; ++t) {
        // In a 16-byte directory record the offset comes after the tag and the checksum, hence the
        // 8. The checksums stay right, since they cover table contents only, and these do not
        // change.
        const qsizetype field = 12 + 16 * t + 8;
        std::uint32_t offset = 0;
        for (int b = 0; b < 4; ++b)
            offset = offset << 8 | std::uint8_t(font[field + b]);
        shifted.replace(field, 4, be32(offset + at));
    }
    return out + shifted;
}

// ---- PDF

// A document of the given object bodies (object i + 1 is bodies[i]), with a correct cross-reference
// table; object 1 is the catalog.
QByteArray pdf(const QList<QByteArray> &bodies)
{
    QByteArray out("%PDF-1.4\n");
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
    }
    const qsizetype xref = out.size();
    // The count includes entry 0, the head of the free list, so four objects give 5. An entry must
    // have exactly 20 bytes: ten padded digits and the ten characters after them.
    out += "xref\n0 " + QByteArray::number(bodies.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

QByteArray pdfStream(const QByteArray &dictionary, const QByteArray &data)
{
    // The length counts the data only, not the newline placed before endstream.
    return "<< /Length " + QByteArray::number(data.size()) + " " + dictionary + " >>\nstream\n" + data +
           "\nendstream";
}

// One page whose content is `content`, stored with the filters given.
QByteArray onePagePdf(const QByteArray &filters, const QByteArray &content)
{
    return pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                pdfStream("/Filter " + filters, content)});
}

// ---- structured data

// A binary property list of `depth` arrays, each holding `width` references to the next; the last is
// empty. The tree it stands for has width^depth leaves; the file holds depth × width bytes.
bool writeSharedBplist(QFile &out, int depth, std::uint32_t width)
{
    QByteArray body("bplist00");
    QList<std::uint32_t> offsets;
    bool ok = true;
    const auto put = [&](const QByteArray &bytes) {
        ok = ok && out.write(bytes) == bytes.size();
        return std::uint32_t(bytes.size());
    };
    // Follows the file offset of the next object. put() returns the length asked for even when the
    // write fails, so the offsets go on and only ok tells of the failure.
    std::uint32_t at = put(body);
    for (int i = 0; i < depth; ++i) {
        offsets.append(at);
        // Marker 0xaf is an array whose count follows as an integer, and 0x12 says that this
        // integer has four bytes. References are one byte, so depth must not exceed 255. With
        // depth 250 and width 67,000 the arrays take 250 × 67,006 = 16,751,500 bytes.
        at += put(QByteArray("\xaf\x12", 2) + be32(width));
        at += put(QByteArray(qsizetype(width), char(i + 1))); // one-byte references to object i + 1
    }
    offsets.append(at);
    at += put(QByteArray(1, '\xa0'));
    QByteArray table;
    for (const std::uint32_t offset : offsets)
        table += be32(offset);
    // The running offset is not moved on here, because the trailer has to name the start of this
    // table.
    put(table);
    const auto be64 = [](std::uint64_t value) {
        return be32(std::uint32_t(value >> 32)) + be32(std::uint32_t(value));
    };
    // The trailer has 32 bytes: six of padding, the sizes of an offset (4) and of a reference (1),
    // the number of objects, the top object (0) and the position of the table.
    put(QByteArray(6, '\0') + char(4) + char(1) + be64(std::uint64_t(offsets.size())) + be64(0) + be64(at));
    return ok;
}

// A JSON array of numbers, `megabytes` long.
bool writeNumbers(QFile &out, int megabytes)
{
    QByteArray chunk;
    // Every number has six digits (100000 to 999999), so with its comma it takes seven bytes, and
    // the chunk ends up at 1,048,565 bytes, just under 1 MiB.
    for (int i = 0; chunk.size() < (1 << 20) - 16; ++i)
        chunk += QByteArray::number(100000 + (i * 7919) % 900000) + ',';
    bool ok = out.write("[") == 1;
    for (int i = 0; i < megabytes && ok; ++i)
        ok = out.write(chunk) == chunk.size();
    // Each chunk ends with a comma, so a last number is needed to keep the array valid JSON.
    return ok && out.write("0]") == 2;
}

// ---- Lottie

const char *const transform = R"("ks":{"o":{"a":0,"k":100},"r":{"a":0,"k":0},"p":{"a":0,"k":[50,50,0]},)"
                              R"("a":{"a":0,"k":[50,50,0]},"s":{"a":0,"k":[100,100,100]}})";

QByteArray lottie(const QByteArray &layers, const QByteArray &assets)
{
    return R"({"v":"5.7.4","fr":30,"ip":0,"op":60,"w":100,"h":100,"nm":"Hostile","ddd":0,"assets":[)" +
           assets + R"(],"layers":[)" + layers + "]}";
}

// The extra shapes go in behind the group, within the same array, so the argument has to be empty
// or start with a comma, as the repeater's does.
QByteArray shapeLayer(const QByteArray &extraShapes)
{
    return R"({"ddd":0,"ind":1,"ty":4,"nm":"Dot","ip":0,"op":60,"st":0,"sr":1,)" + QByteArray(transform) +
           R"(,"shapes":[{"ty":"gr","nm":"Dot","it":[{"ty":"rc","d":1,"s":{"a":0,"k":[4,4]},"p":{"a":0,"k":[0,0]},)"
           R"("r":{"a":0,"k":0}},{"ty":"fl","c":{"a":0,"k":[0.9,0.2,0.1,1]},"o":{"a":0,"k":100}},)"
           R"({"ty":"tr","p":{"a":0,"k":[0,0]},"a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]},"r":{"a":0,"k":0},)"
           R"("o":{"a":0,"k":100}}]})" +
           extraShapes + "]}";
}

// One shape repeated a billion times.
QByteArray repeaterLottie()
{
    // Each copy moves 0.0001 further, so 10^9 copies spread over 100,000 units, a thousand times
    // the width of the canvas.
    return lottie(
        shapeLayer(
            R"(,{"ty":"rp","nm":"Copies","c":{"a":0,"k":1000000000},"o":{"a":0,"k":0},"m":1,)"
            R"("tr":{"ty":"tr","p":{"a":0,"k":[0.0001,0]},"a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]},)"
            R"("r":{"a":0,"k":0},"so":{"a":0,"k":100},"eo":{"a":0,"k":100}}})"),
        {});
}

// Precompositions `levels` deep: each holds `fanOut` layers showing the next, the last a shape.
QByteArray nestedLottie(int levels, int fanOut)
{
    const auto precompLayers = [&](int next) {
        QByteArray layers;
        for (int i = 0; i < fanOut; ++i) {
            if (i)
                layers += ',';
            layers += R"({"ddd":0,"ind":)" + QByteArray::number(i + 1) + R"(,"ty":0,"nm":"Level )" +
                      QByteArray::number(next) + R"(","refId":"comp_)" + QByteArray::number(next) +
                      R"(","ip":0,"op":60,"st":0,"sr":1,"w":100,"h":100,)" + transform + "}";
        }
        return layers;
    };
    QByteArray assets;
    // Every composition but the last holds fanOut references to the next, and the last holds the
    // shape. For 10 levels and 10 layers the file has only 100 referring layers, yet the shape is
    // reached 10^10 times, since the root adds a factor of its own to the nine between
    // compositions.
    for (int level = 0; level < levels; ++level) {
        if (level)
            assets += ',';
        const QByteArray layers = level + 1 < levels ? precompLayers(level + 1) : shapeLayer({});
        assets += R"({"id":"comp_)" + QByteArray::number(level) + R"(","layers":[)" + layers + "]}";
    }
    return lottie(precompLayers(0), assets);
}

// ---- SVG

QByteArray svgWrapping(const QByteArray &inner, int side)
{
    // The inner bytes are embedded as base64 whatever they are, so the gzipped form goes under the
    // same image/svg+xml type. The rectangle behind the image gives the outer picture something to
    // show when the image is not drawn.
    const QByteArray size = QByteArray::number(side);
    return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width=")" +
           size + R"(" height=")" + size +
           R"("><rect width="100%" height="100%" fill="#8ac"/><image width=")" + size + R"(" height=")" +
           size + R"(" xlink:href="data:image/svg+xml;base64,)" + inner.toBase64() + R"("/></svg>)";
}

// An SVG whose images name what lies outside the package: the canary (as a URL and as a path), the FIFO
// (a reader that opens it waits for ever) and the system's user list.
QByteArray svgReferring(const Layout &layout)
{
    // The paths are pasted in without XML escaping, so the corpus folder must not have an
    // ampersand or a double quote in its path.
    const QByteArray canary = QFile::encodeName(layout.canary);
    const QByteArray fifo = QFile::encodeName(layout.outsideFifo);
    return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="64" )"
           R"(height="64"><image width="64" height="64" xlink:href="file://)" +
           canary + R"("/><image width="64" height="64" href=")" + canary +
           R"("/><image width="64" height="64" xlink:href=")" + fifo +
           R"("/><image width="64" height="64" xlink:href="file:///etc/passwd"/></svg>)";
}

// ---- media

// A DASH manifest whose segments are the canary and /dev/zero (an endless read).
QByteArray dashManifest(const Layout &layout)
{
    const QByteArray canary = "file://" + QFile::encodeName(layout.canary);
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" minBufferTime="PT1S" mediaPresentationDuration="PT20S" profiles="urn:mpeg:dash:profile:isoff-main:2011">
 <Period duration="PT20S">
  <AdaptationSet mimeType="video/mp4" segmentAlignment="true">
   <Representation id="v" bandwidth="200000" width="320" height="240" codecs="avc1.42c01e">
    <SegmentList duration="10" timescale="1">
     <Initialization sourceURL=")" +
           canary + R"("/>
     <SegmentURL media=")" +
           canary + R"("/>
     <SegmentURL media="file:///dev/zero"/>
    </SegmentList>
   </Representation>
  </AdaptationSet>
  <AdaptationSet mimeType="audio/mp4">
   <Representation id="a" bandwidth="64000" codecs="mp4a.40.2">
    <BaseURL>file:///dev/zero</BaseURL>
   </Representation>
  </AdaptationSet>
 </Period>
</MPD>
)";
}

QByteArray hlsPlaylist(const Layout &layout)
{
    return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:10.0,"
           "\nfile://" +
           QFile::encodeName(layout.canary) + "\n#EXTINF:10.0,\n" + QFile::encodeName(layout.canary) +
           "\n#EXTINF:10.0,\nfile:///dev/zero\n#EXT-X-ENDLIST\n";
}

// ---- audio

// IMA4 in CAF at the converter's size limit (256 MiB): a header, then silence that is a hole.
QByteArray imaCafHead(std::int64_t total)
{
    const auto be64 = [](std::uint64_t value) {
        return be32(std::uint32_t(value >> 32)) + be32(std::uint32_t(value));
    };
    // The 32 bytes are the sample rate as the bits of a double and six 32-bit fields: format,
    // flags, 34 bytes and 64 frames per packet, one channel, and 0 bits per channel, as the format
    // is compressed.
    const QByteArray desc = QByteArray("desc") + be64(32) + be64(std::bit_cast<std::uint64_t>(44100.0)) +
                            "ima4" + be32(0) + be32(34) + be32(64) + be32(1) + be32(0);
    // The file header (8), the desc chunk (44) and the header of the data chunk (12) make 64. The
    // four-byte edit count written last belongs to the data and is part of its size, which for 256
    // MiB is 268,435,392.
    const std::int64_t headerBytes = 8 + desc.size() + 12;
    return QByteArray("caff\x00\x01\x00\x00", 8) + desc + "data" + be64(std::uint64_t(total - headerBytes)) +
           be32(0);
}

// ---- writing

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    return TestSupport::writeFile(path, bytes);
}

// `head`, then a hole up to `size` bytes.
bool writeSparse(const QString &path, const QByteArray &head, std::int64_t size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // QFile buffers writes while ftruncate works on the descriptor, so the head has to be flushed
    // before the size is set. A size below the length of the head would cut it.
    if (!file.open(QIODevice::WriteOnly) || file.write(head) != head.size() || !file.flush())
        return false;
    return ::ftruncate(file.handle(), off_t(size)) == 0;
}

bool writeStreamed(const QString &path, const std::function<bool(QFile &)> &write)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && write(file);
}

bool makeFifo(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    // mkfifo fails when the path exists, and so does symlink below, so the corpus needs a folder
    // without an earlier copy in it.
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

bool makeLink(const QString &path, const QString &target)
{
    QDir().mkpath(QFileInfo(path).path());
    // The target is stored as text and, if relative, resolved from the link's own folder, so the
    // corpus folder has to be an absolute path for the link to reach the canary.
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) == 0;
}

} // namespace

// The canary and FIFO paths are built from outside, and members are initialised in the order the
// class declares them, so outside has to be declared before both.
Layout::Layout(const QString &folder)
    : package(folder + QStringLiteral("/package")), outside(folder + QStringLiteral("/outside")),
      canary(outside + QStringLiteral("/canary.png")), outsideFifo(outside + QStringLiteral("/fifo"))
{
}

QList<Case> cases()
{
    const auto c = [](const char *name, const char *relative, const char *group, const char *attack) {
        return Case{QLatin1String(name), app + QString::fromUtf8(relative), QLatin1String(group),
                    QString::fromUtf8(attack)};
    };
    return {
        c("dash-manifest", "Media/Trailer.mp4", "media",
          "DASH manifest named as a movie: segments at a file outside the package and /dev/zero"),
        c("hls-video", "Media/Intro.mp4", "media",
          "HLS playlist named as a movie: segments outside the package and /dev/zero"),
        c("hls-audio", "Media/Theme.mp3", "media",
          "HLS playlist named as a song: segments outside the package and /dev/zero"),
        c("lottie-repeater", "Animations/Repeater.json", "lottie", "a repeater of 10^9 copies"),
        c("lottie-precomps", "Animations/Nested.json", "lottie",
          "precompositions 10 levels deep, 10 layers each: 10^10 layers expanded"),
        c("pdf-page-loop", "Documents/Loop.pdf", "pdf", "a page tree whose /Kids lead back to its root"),
        c("pdf-sparse", "Documents/Huge.pdf", "pdf", "2 GiB: a PDF header, then a hole"),
        c("pdf-inflate-bomb", "Documents/Bomb.pdf", "pdf",
          "a content stream deflated twice: 1 GiB of spaces in a few kilobytes"),
        c("pdf-drawing-bomb", "Documents/Drawing.pdf", "pdf",
          "3,000,000 strokes in one page's compressed content"),
        c("svg-nested", "Images/Nested.svg", "svg",
          "an embedded SVG whose images name a file outside the package, a FIFO and /etc/passwd"),
        c("svg-nested-twice", "Images/Nested2.svg", "svg", "the same, embedded in an embedded SVG"),
        c("svg-gzip", "Images/Compressed.svg", "svg", "the same, the embedded SVG gzip-compressed"),
        c("font-names", "Fonts/Names.ttf", "font", "a TrueType font of 5,400 name records"),
        c("font-collection", "Fonts/Faces.ttc", "font", "a font collection of 5 KB claiming 100,000 faces"),
        c("strings-sparse", "en.lproj/Localizable.strings", "data", "2 GiB strings file: a key, then a hole"),
        c("json-sparse", "Data/Huge.json", "data", "2 GiB JSON: an open string, then a hole"),
        c("plist-sparse", "Data/Huge.plist", "data", "2 GiB XML property list: an open string, then a hole"),
        c("bplist-shared", "Data/Shared.plist", "data",
          "16 MB binary property list: 250 arrays of 67,000 references, each to the next"),
        c("json-numbers", "Data/Numbers.json", "data", "a 60 MB JSON array of numbers"),
        c("png-16k", "Images/Huge.png", "image", "16,000 × 16,000 px of one colour in 1 MB"),
        c("png-16k-crushed", "Images/HugeCrushed.png", "image", "the same as an iOS crushed PNG (RGBA)"),
        c("ico-16k", "Images/Huge.ico", "image", "an icon file wrapping the 16,000 × 16,000 PNG"),
        c("icns-16k", "Images/Huge.icns", "image", "an Apple icon file wrapping the 16,000 × 16,000 PNG"),
        c("bmp-rle", "Images/Huge.bmp", "image", "a 1 KB RLE8 bitmap declaring 30,000 × 30,000 px"),
        c("burst-1", "Images/Gallery/Large-1.png", "image",
          "8,000 × 8,000 px, the first of three opened quickly"),
        c("burst-2", "Images/Gallery/Large-2.png", "image", "8,000 × 8,000 px, the second of three"),
        c("burst-3", "Images/Gallery/Large-3.png", "image", "8,000 × 8,000 px, the third of three"),
        c("caf-ima4", "Sounds/Long.caf", "audio", "256 MiB IMA4 CAF (silence as a hole): 64 MB of PCM"),
        c("car-truncated", "Assets.car", "catalog", "a compiled asset catalog cut in half"),
        c("link-out", "Canary.png", "entry", "a symbolic link to a file outside the package"),
        c("fifo", "Notes.txt", "entry", "a FIFO inside the package"),
    };
}

std::optional<Case> find(const QString &name)
{
    for (const Case &one : cases())
        if (one.name == name)
            return one;
    return std::nullopt;
}

std::optional<Layout> write(const QString &folder, QString *error, const QStringList &groups)
{
    const Layout layout(folder);
    const auto at = [&](const char *name) {
        return layout.package + QLatin1Char('/') + find(QLatin1String(name))->relative;
    };
    // Gives back nullopt, so a caller can return its result directly. The error pointer may be
    // null.
    const auto fail = [&](const QString &what) {
        if (error)
            *error = QStringLiteral("cannot write %1").arg(what);
        return std::nullopt;
    };
    // Made before any writer runs and whatever groups asks for, since files of several groups name
    // the canary or the FIFO.
    if (!QDir().mkpath(layout.outside) || !writeBytes(layout.canary, TestSupport::png(8, Qt::yellow)) ||
        !makeFifo(layout.outsideFifo))
        return fail(QStringLiteral("the canary and the FIFO outside the package"));

    const QByteArray spaces(1, ' ');
    QByteArray hugePngBytes; // made once, for the cases that wrap it
    // Compresses about 768 MB of pixels on first use and then returns the kept result, so png-16k,
    // ico-16k and icns-16k share one run, and a call that leaves out the image group skips it.
    const auto hugePng = [&] {
        if (hugePngBytes.isEmpty())
            hugePngBytes = pngBytes(16000, 16000, QByteArray("\x33\x66\x99", 3));
        return hugePngBytes;
    };
    // One of the large images clicked through: 8,000 × 8,000 pixels of one colour, just within what the
    // image preview decodes (256 MB as 32-bit pixels).
    const auto burst = [](const char *rgb) {
        // The colour is captured as a pointer, which stays valid because string literals are
        // passed. Turned into a view, it is measured up to its closing zero, so it must be three
        // bytes, none of them zero.
        return [rgb](const QString &path) {
            return writeStreamed(path, [rgb](QFile &file) { return writePng(file, 8000, 8000, rgb); });
        };
    };
    const QByteArray svg = svgReferring(layout);
    const QByteArray gzipped = deflated(svg, 31);
    const std::pair<const char *, std::function<bool(const QString &)>> writers[] = {
        {"dash-manifest", [&](const QString &path) { return writeBytes(path, dashManifest(layout)); }},
        {"hls-video", [&](const QString &path) { return writeBytes(path, hlsPlaylist(layout)); }},
        {"hls-audio", [&](const QString &path) { return writeBytes(path, hlsPlaylist(layout)); }},
        {"lottie-repeater", [&](const QString &path) { return writeBytes(path, repeaterLottie()); }},
        {"lottie-precomps", [&](const QString &path) { return writeBytes(path, nestedLottie(10, 10)); }},
        {"pdf-page-loop",
         [&](const QString &path) {
             // Object 3 is again a page tree node and names object 2 as its only kid, so a walk
             // goes 2, 3, 2 and never meets a page.
             return writeBytes(
                 path, pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                            "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"}));
         }},
        {"pdf-sparse",
         [&](const QString &path) {
             return writeSparse(path, "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", sparseGiant);
         }},
        {"pdf-inflate-bomb",
         [&](const QString &path) {
             // Deflate shrinks by about 1000 to 1 at best, so the first pass leaves around a
             // megabyte, itself so regular that the second reduces it to kilobytes. The two
             // FlateDecode filters undo one pass each.
             const QByteArray once = deflatedRepeat(spaces, std::int64_t(1) << 30, 15);
             return writeBytes(path, onePagePdf("[/FlateDecode /FlateDecode]", deflated(once, 15)));
         }},
        {"pdf-drawing-bomb",
         [&](const QString &path) {
             const QByteArray stroke("0 0 m 612 792 l S\n");
             return writeBytes(
                 path, onePagePdf("/FlateDecode", deflatedRepeat(stroke, stroke.size() * 3000000LL, 15)));
         }},
        {"svg-nested", [&](const QString &path) { return writeBytes(path, svgWrapping(svg, 128)); }},
        {"svg-nested-twice",
         [&](const QString &path) { return writeBytes(path, svgWrapping(svgWrapping(svg, 96), 128)); }},
        {"svg-gzip", [&](const QString &path) { return writeBytes(path, svgWrapping(gzipped, 128)); }},
        {"font-names", [&](const QString &path) { return writeBytes(path, manyNamesFont()); }},
        {"font-collection", [&](const QString &path) { return writeBytes(path, claimingCollection()); }},
        {"strings-sparse",
         [&](const QString &path) { return writeSparse(path, "\"greeting\" = \"", sparseGiant); }},
        {"json-sparse", [&](const QString &path) { return writeSparse(path, "{\"data\": \"", sparseGiant); }},
        {"plist-sparse",
         [&](const QString &path) {
             return writeSparse(path,
                                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n"
                                "<dict><key>data</key><string>",
                                sparseGiant);
         }},
        {"bplist-shared",
         [&](const QString &path) {
             return writeStreamed(path, [](QFile &file) { return writeSharedBplist(file, 250, 67000); });
         }},
        {"json-numbers",
         [&](const QString &path) {
             return writeStreamed(path, [](QFile &file) { return writeNumbers(file, 60); });
         }},
        {"png-16k", [&](const QString &path) { return writeBytes(path, hugePng()); }},
        {"png-16k-crushed",
         [&](const QString &path) {
             return writeStreamed(path, [](QFile &file) {
                 // Read as BGRA, 99 66 33 ff is the opaque colour 33 66 99, the same as in
                 // png-16k.
                 return writePng(file, 16000, 16000, QByteArray("\x99\x66\x33\xff", 4), true);
             });
         }},
        {"ico-16k", [&](const QString &path) { return writeBytes(path, ico(hugePng())); }},
        {"icns-16k", [&](const QString &path) { return writeBytes(path, icns(hugePng())); }},
        {"bmp-rle", [&](const QString &path) { return writeBytes(path, rleBitmap(30000)); }},
        {"burst-1", burst("\xc0\x40\x40")},
        {"burst-2", burst("\x40\xc0\x40")},
        {"burst-3", burst("\x40\x40\xc0")},
        {"caf-ima4",
         [&](const QString &path) {
             constexpr std::int64_t size = std::int64_t(256) << 20;
             // The same size goes into the header and the truncation, so the data chunk ends
             // exactly at the end of the file.
             return writeSparse(path, imaCafHead(size), size);
         }},
        {"car-truncated",
         [&](const QString &path) {
             using SyntheticCatalog::Encoding;
             const QByteArray catalog =
                 SyntheticCatalog::build({{"AppIcon", 1, 2, 120, 120, Encoding::zlib, 20},
                                          {"Banner", 0, 1, 320, 100, Encoding::raw, 200},
                                          {"Badge", 2, 2, 64, 64, Encoding::lzfse, 120}});
             return writeBytes(path, catalog.first(catalog.size() / 2));
         }},
        {"link-out", [&](const QString &path) { return makeLink(path, layout.canary); }},
        {"fifo", [&](const QString &path) { return makeFifo(path); }},
    };
    // Compares the counts only. Each writer's name must also be spelled as in cases(), because
    // at() and the group test below use the result of find() directly.
    if (std::size(writers) != std::size_t(cases().size()))
        return fail(QStringLiteral("the corpus: a case without its writer"));
    for (const auto &[name, writer] : writers) {
        if (!groups.isEmpty() && !groups.contains(find(QLatin1String(name))->group))
            continue;
        // The first failure ends the run and leaves the files already written in place.
        if (!writer(at(name)))
            return fail(at(name));
    }
    return layout;
}

} // namespace HostileCorpus
