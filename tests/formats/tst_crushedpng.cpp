/*
 * Crushes images in memory into the iOS flavour of PNG and checks that CrushedPng and ImageDecoder
 * restore their pixels, or refuse damaged files. crush() turns pixels into stored bytes, filters
 * them with filterRows(), compresses them and frames the result with chunk(); CrushOptions lets a
 * test bend single steps of that path. pixelMismatch() then compares the decoded image with the
 * source. The last tests cover ImageDecoder on fixture icons, plain PNGs, size limits and paths
 * that are not regular files.
 */
#include "formats/CrushedPng.h"
#include "formats/ImageDecoder.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <zlib.h>

#include <functional>

namespace {

// Keeps the low byte of each value, so callers can list plain ints from 0 to 255 without casts.
QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(static_cast<char>(v));
    return out;
}

QByteArray be32(quint32 v)
{
    QByteArray out(4, '\0');
    qToBigEndian(v, out.data());
    return out;
}

// The checksum covers type and data but not the length. A chunk therefore takes 12 bytes more than
// its data, which the offsets in rejects_data() rely on.
QByteArray chunk(const char *type, const QByteArray &data)
{
    const QByteArray body = QByteArray(type, 4) + data;
    const auto crc = static_cast<quint32>(
        crc32(0, reinterpret_cast<const Bytef *>(body.constData()), static_cast<uInt>(body.size())));
    return be32(static_cast<quint32>(data.size())) + body + be32(crc);
}

QByteArray rawDeflate(const QByteArray &data)
{
    z_stream zs{};
    // Negative window bits make zlib write a bare deflate stream, without its 2-byte header and
    // closing checksum.
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound is asked for after the init call because it depends on the settings. It leaves
    // room for the whole output, so one deflate call with Z_FINISH is enough.
    QByteArray out(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(data.size()))), '\0');
    // zlib's input pointer is not const by default, but deflate only reads through it.
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    // The bound is usually larger than the result, and the spare zero bytes must not end up in the
    // IDAT data.
    out.truncate(static_cast<qsizetype>(zs.total_out));
    deflateEnd(&zs);
    return out;
}

// Picks the neighbour closest to a + b - c. With 10, 20 and 15 the estimate is 15 and c wins. Ties
// go to a, then b, and a decoder has to use the same order to undo the filter.
int paeth(int a, int b, int c)
{
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Applies PNG filter type (row % 5) to each row, so every filter is exercised.
QByteArray filterRows(const QList<QByteArray> &rows, int bpp)
{
    QByteArray out;
    // The row above the first counts as zeros. All rows must be equally long, as prev is indexed
    // by the position in the current row.
    QByteArray prev(rows.isEmpty() ? 0 : rows.first().size(), '\0');
    for (qsizetype y = 0; y < rows.size(); ++y) {
        const QByteArray &row = rows[y];
        const int filter = static_cast<int>(y % 5);
        out.append(static_cast<char>(filter));
        for (qsizetype i = 0; i < row.size(); ++i) {
            // The left neighbour is a whole pixel back, so bpp is in bytes. Positions before the
            // row's start count as 0.
            const int a = i >= bpp ? static_cast<quint8>(row[i - bpp]) : 0;
            const int b = static_cast<quint8>(prev[i]);
            const int c = i >= bpp ? static_cast<quint8>(prev[i - bpp]) : 0;
            // Indexed by filter type: none, left, above, average rounded down, Paeth.
            const int predictor[] = {0, a, b, (a + b) / 2, paeth(a, b, c)};
            // The difference wraps to a byte: 5 - 10 is stored as 251, and adding 10 again gives
            // 261, which wraps back to 5.
            out.append(static_cast<char>(static_cast<quint8>(row[i]) - predictor[filter]));
        }
        // Prediction works on unfiltered bytes, so the original row is kept and not the output.
        prev = row;
    }
    return out;
}

struct CrushOptions {
    // PNG colour types: 6 is RGBA, 2 is RGB, 4 is grey with alpha and 0 is grey.
    int colourType = 6;
    bool interlaced = false;
    // Changes the header alone. The image data keeps its real number of rows, which makes the two
    // disagree.
    int heightInHeader = -1; // -1: the image's own height
    // Receives the filtered rows. Tests replace it to wrap the stream differently or to alter
    // bytes before compression.
    std::function<QByteArray(const QByteArray &)> compress = rawDeflate;
};

// Crushes a straight-alpha image the way the iOS tool chain does: BGR(A) order, premultiplied alpha,
// raw deflate, CgBI chunk first; the data is split over two IDAT chunks.
QByteArray crush(const QImage &source, const CrushOptions &options = {})
{
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    // Has to match the number of bytes that stored() returns for the colour type, as it is the
    // pixel distance used in filtering.
    const int channels = options.colourType == 6   ? 4
                         : options.colourType == 2 ? 3
                         : options.colourType == 4 ? 2
                                                   : 1;
    auto stored = [&](int x, int y) {
        const uchar *p = image.constScanLine(y) + 4 * x;
        const int a = p[3];
        // Adding 127 rounds to the nearest value: 200 at alpha 128 becomes (25600 + 127) / 255 =
        // 100. At alpha 255 the value is unchanged, and at alpha 0 it becomes 0.
        auto pm = [a](int c) { return (c * a + 127) / 255; };
        switch (options.colourType) {
        case 6:
            return bytes({pm(p[2]), pm(p[1]), pm(p[0]), a});
        case 2:
            return bytes({p[2], p[1], p[0]});
        case 4:
            return bytes({pm(p[0]), a});
        default:
            return bytes({p[0]});
        }
    };
    // Each pass lists its first column, first row, column step and row step.
    static const int adam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    static const int whole[1][4] = {{0, 0, 1, 1}};
    QByteArray raw;
    for (const auto &pass : options.interlaced ? QList<const int *>{adam7[0], adam7[1], adam7[2], adam7[3],
                                                                    adam7[4], adam7[5], adam7[6]}
                                               : QList<const int *>{whole[0]}) {
        QList<QByteArray> rows;
        for (int y = pass[1]; y < image.height(); y += pass[3]) {
            QByteArray row;
            for (int x = pass[0]; x < image.width(); x += pass[2])
                row += stored(x, y);
            // A pass that starts right of the image has no pixels and must add nothing, not even
            // filter bytes. For a 1x1 image the second pass starts at column 4 and gives an empty
            // row.
            if (!row.isEmpty())
                rows.append(row);
        }
        // Each pass is filtered as an image of its own: the filter types start again at 0, and the
        // row above its first row is zeros.
        raw += filterRows(rows, channels);
    }
    const int height = options.heightInHeader < 0 ? image.height() : options.heightInHeader;
    QByteArray header = be32(static_cast<quint32>(image.width())) + be32(static_cast<quint32>(height));
    // Bit depth 8, colour type, compression method 0, filter method 0 and the interlace method
    // complete the 13 bytes of the header.
    header += bytes({8, options.colourType, 0, 0, options.interlaced ? 1 : 0});
    const QByteArray data = options.compress(raw);
    // The cut falls at any point of the deflate stream, so the parts cannot be inflated
    // separately.
    const qsizetype half = data.size() / 2;
    // CgBI takes 16 bytes and IHDR 25, and rejects_data() cuts and moves them by these sizes. iDOT
    // is an ancillary chunk that a reader has to step over.
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("CgBI", QByteArray::fromHex("50002006")) +
           chunk("IHDR", header) + chunk("iDOT", QByteArray(28, '\0')) + chunk("IDAT", data.left(half)) +
           chunk("IDAT", data.mid(half)) + chunk("IEND", {});
}

// A small image with opaque, translucent and transparent pixels and distinct red and blue.
QImage testImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    // The lowest alpha above 0 is 128 for a reason: a rounding error of half a step grows by 255 /
    // 128 to just under 1 when the colour is restored. Lower values would break the slack of 1 in
    // pixelMismatch().
    static const int alphas[] = {255, 200, 128, 0, 255, 160, 230};
    // Column 0 has red 0 and blue 255, so swapped channels show up at the very first pixel.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(
                x, y, QColor(x * 19 % 256, y * 37 % 256, 255 - x * 11 % 256, alphas[(x + 3 * y) % 7]));
    return image;
}

// Compares straight-alpha pixels: exact where opaque, within 1 where translucent (premultiplying rounds)
// and colourless where transparent.
QString pixelMismatch(const QImage &actual, const QImage &expected)
{
    // Has to come first, as the loops read both images by the size of the expected one.
    if (actual.size() != expected.size())
        return QStringLiteral("size %1x%2").arg(actual.width()).arg(actual.height());
    // Only the expected image is converted. The actual one is read as four bytes per pixel and
    // must already be laid out as RGBA.
    const QImage e = expected.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < e.height(); ++y)
        for (int x = 0; x < e.width(); ++x) {
            const uchar *a = actual.constScanLine(y) + 4 * x;
            const uchar *b = e.constScanLine(y) + 4 * x;
            const int alpha = b[3];
            for (int c = 0; c < 4; ++c) {
                const int want = alpha == 0 ? 0 : b[c];
                // Alpha is stored as it is and must match exactly. A colour may be off by one: 200
                // at alpha 128 is stored as 100, which gives back about 199.
                const int slack = c == 3 || alpha == 255 ? 0 : 1;
                if (std::abs(a[c] - want) > slack)
                    return QStringLiteral("pixel %1,%2 channel %3: %4, expected %5")
                        .arg(x)
                        .arg(y)
                        .arg(c)
                        .arg(a[c])
                        .arg(want);
            }
        }
    return {};
}

// PNG is lossless, so the result can be compared with the image exactly. The buffer writes
// straight into the returned array.
QByteArray plainPng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

} // namespace

class TestCrushedPng : public QObject {
    Q_OBJECT

private slots:
    void decode_data()
    {
        QTest::addColumn<QImage>("image");
        QTest::addColumn<int>("colourType");
        QTest::addColumn<bool>("interlaced");
        QTest::newRow("RGBA") << testImage(13, 7) << 6 << false;
        // Odd sizes leave some of the seven passes narrow or empty.
        QTest::newRow("RGBA interlaced") << testImage(13, 11) << 6 << true;
        QTest::newRow("RGBA interlaced 1x1") << testImage(1, 1) << 6 << true;
        // Just passes 1, 4, 6 and 7 have pixels here: 1 + 1 + 1 + 3 = 6.
        QTest::newRow("RGBA interlaced 3x2") << testImage(3, 2) << 6 << true;
        // The conversion drops the alpha channel, so every pixel is expected to be opaque and
        // exact.
        QTest::newRow("RGB") << testImage(9, 6).convertToFormat(QImage::Format_RGB888) << 2 << false;
        QTest::newRow("grey") << testImage(6, 6).convertToFormat(QImage::Format_Grayscale8) << 0 << false;
        QImage greyAlpha = testImage(7, 5);
        for (int y = 0; y < greyAlpha.height(); ++y)
            for (int x = 0; x < greyAlpha.width(); ++x) {
                const QColor c = greyAlpha.pixelColor(x, y);
                // Colour type 4 stores the red value alone, so green and blue must equal it for
                // the decoded image to match.
                greyAlpha.setPixelColor(x, y, QColor(c.red(), c.red(), c.red(), c.alpha()));
            }
        QTest::newRow("grey with alpha") << greyAlpha << 4 << true;
    }

    void decode()
    {
        QFETCH(QImage, image);
        QFETCH(int, colourType);
        QFETCH(bool, interlaced);
        CrushOptions options;
        options.colourType = colourType;
        options.interlaced = interlaced;
        const QByteArray png = crush(image, options);
        QVERIFY(CrushedPng::isCrushed(png));
        const std::optional<QImage> decoded = CrushedPng::decode(png);
        QVERIFY(decoded);
        // Checked before pixelMismatch(), which depends on this layout.
        QCOMPARE(decoded->format(), QImage::Format_RGBA8888);
        const QString mismatch = pixelMismatch(*decoded, image);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        // Every image goes through ImageDecoder, which must route crushed files here.
        QVERIFY(ImageDecoder::decode(png, "png") == *decoded);
    }

    void rejects_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QImage image = testImage(8, 8);
        const QByteArray good = crush(image);
        // Position 24, where the 4-byte length field of IHDR begins.
        const qsizetype ihdrAt = 8 + 12 + 4; // signature, CgBI chunk
        // The offset counts within the IHDR data, after 8 bytes of length and type: 3 is the low
        // byte of the width, 8 the bit depth, 9 the colour type and 12 the interlace method. Each
        // call changes its own copy, so good stays intact.
        auto withHeaderByte = [&](int offset, char value) {
            QByteArray bytes = good;
            bytes[ihdrAt + 8 + offset] = value;
            return bytes;
        };
        QTest::newRow("plain PNG") << plainPng(image);
        // Takes the 16-byte CgBI chunk from behind the signature and puts it after the 25-byte
        // IHDR.
        QTest::newRow("CgBI after IHDR") << QByteArray("\x89PNG\r\n\x1a\n", 8) + good.mid(ihdrAt, 25) +
                                                good.mid(8, 16) + good.mid(ihdrAt + 25);
        QTest::newRow("no IHDR") << good.left(ihdrAt) + good.mid(ihdrAt + 25);
        QTest::newRow("no IDAT") << good.left(ihdrAt + 25) + chunk("IEND", {});
        QTest::newRow("width 0") << withHeaderByte(3, 0);
        QTest::newRow("width 16385") << QByteArray(good).replace(ihdrAt + 8, 4, be32(16385));
        QTest::newRow("16-bit samples") << withHeaderByte(8, 16);
        QTest::newRow("palette") << withHeaderByte(9, 3);
        QTest::newRow("interlace method 2") << withHeaderByte(12, 2);
        // The cut removes the 12 bytes of IEND and 8 more, so the last IDAT chunk claims more
        // bytes than are left.
        QTest::newRow("chunk longer than the file") << good.left(good.size() - 20);
        QTest::newRow("signature only") << good.left(8);
        CrushOptions taller;
        // The header says 9 rows while the data holds 8.
        taller.heightInHeader = 9;
        QTest::newRow("image data one row short") << crush(image, taller);
        CrushOptions shorter;
        shorter.heightInHeader = 7;
        QTest::newRow("image data one row too many") << crush(image, shorter);
        CrushOptions zlibWrapped;
        // qCompress puts a 4-byte length before its zlib stream. Dropping it leaves the zlib
        // header in place, which a raw deflate reader must not accept.
        zlibWrapped.compress = [](const QByteArray &raw) { return qCompress(raw).mid(4); };
        QTest::newRow("zlib-wrapped data") << crush(image, zlibWrapped);
        CrushOptions badFilter;
        badFilter.compress = [](const QByteArray &raw) {
            QByteArray changed = raw;
            // The first byte is the filter type of the first row, and the valid types end at 4.
            changed[0] = 5;
            return rawDeflate(changed);
        };
        QTest::newRow("filter type 5") << crush(image, badFilter);
        // A header promising the largest image over a few bytes of data must fail without ever
        // allocating for the promise.
        CrushOptions huge;
        huge.heightInHeader = CrushedPng::maxDimension;
        // One real row of full width, against a header that also claims the full height.
        QImage wide(CrushedPng::maxDimension, 1, QImage::Format_RGBA8888);
        wide.fill(Qt::white);
        QTest::newRow("huge promise, little data") << crush(wide, huge);
    }

    void rejects()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY(!CrushedPng::decode(bytes));
    }

    // Crushed icons from real packages, and the original one of them was made from.
    void sampleIcons()
    {
        ZT_REQUIRE_FIXTURE(folder, "cgbi");
        const QDir dir(folder);
        const QStringList crushed = dir.entryList({QStringLiteral("*_cgbi.png")}, QDir::Files, QDir::Name);
        // Without this an empty folder would pass, as the loop below would check nothing.
        QVERIFY(!crushed.isEmpty());
        for (const QString &name : crushed) {
            const QImage image = ImageDecoder::readFile(dir.filePath(name));
            QVERIFY2(!image.isNull(), qPrintable(name));
            const QSize expected =
                name.contains(QLatin1String("AppIcon")) ? QSize(120, 120) : QSize(320, 480);
            QCOMPARE(image.size(), expected);
        }
        const QImage decoded =
            ImageDecoder::readFile(dir.filePath(QStringLiteral("emerge_AppIcon60x60@2x_cgbi.png")));
        const QImage original =
            ImageDecoder::readFile(dir.filePath(QStringLiteral("emerge_AppIcon-120px-60pt@2x_ORIGINAL.png")));
        // Two null images would count as equal in pixelMismatch(). With the original known to be
        // valid, a failed decode shows up as a size of 0x0.
        QVERIFY(!original.isNull());
        const QString mismatch = pixelMismatch(decoded, original);
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }

    void imageDecoderFormats()
    {
        const QImage image = testImage(5, 4);
        const QByteArray png = plainPng(image);
        // The decoder may choose another pixel format, so the result is converted before the exact
        // comparison.
        QCOMPARE(ImageDecoder::decode(png).convertToFormat(QImage::Format_RGBA8888), image);
        // A wrong hint (a file misnamed .jpg) still decodes by content.
        QCOMPARE(ImageDecoder::decode(png, "jpg").convertToFormat(QImage::Format_RGBA8888), image);
        QVERIFY(ImageDecoder::decode(QByteArray("not an image at all")).isNull());
        QVERIFY(ImageDecoder::decode(QByteArray()).isNull());
        QVERIFY(ImageDecoder::decode(png.left(png.size() / 2)).isNull());
        // Wider than the cap: refused from the header.
        QVERIFY(ImageDecoder::decode(plainPng(QImage(ImageDecoder::maxDimension + 1, 1, QImage::Format_Mono)))
                    .isNull());
        // Within the cap on each side, past the 256 MiB a decoded image may take: refused from the header.
        QImage square(9000, 9000, QImage::Format_Mono);
        // A new QImage has uninitialised pixels, so they are set before being written out.
        square.fill(0);
        QVERIFY(ImageDecoder::decode(plainPng(square)).isNull());
        QVERIFY(!ImageDecoder::fitsBudget(9000, 9000));
        // 8192 * 8192 * 4 is exactly 256 MiB, so the limit itself is still allowed.
        QVERIFY(ImageDecoder::fitsBudget(8192, 8192));
    }

    void readFileOnlyRegularFiles()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("icon.png"));
        QVERIFY(TestSupport::writeFile(file, plainPng(testImage(3, 3))));
        // Shows that a regular file in this folder can be read, so the null results below come
        // from the kind of path.
        QCOMPARE(ImageDecoder::readFile(file).size(), QSize(3, 3));
        // None of these may hang or be read: a FIFO without a writer, a device, a folder, nothing.
        const QString fifo = dir.filePath(QStringLiteral("fifo.png"));
        // The result is compared with 0 because a FIFO that was not created would also give a null
        // image, as a missing file does.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(ImageDecoder::readFile(fifo).isNull());
        // This device never reaches an end, so reading up to the end of the file would not finish.
        QVERIFY(ImageDecoder::readFile(QStringLiteral("/dev/zero")).isNull());
        QVERIFY(ImageDecoder::readFile(dir.path()).isNull());
        QVERIFY(ImageDecoder::readFile(dir.filePath(QStringLiteral("missing.png"))).isNull());
    }
};

// Creates a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestCrushedPng)
#include "tst_crushedpng.moc"
