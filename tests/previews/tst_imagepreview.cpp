/*
 * Tests picture decoding, the animated view, the image preview widget and the memory budget that
 * decodes share. Small helpers assemble PNG, icon, Apple icon and bitmap files byte by byte, some
 * with headers that claim far more pixels than their data holds, and a table feeds them to
 * DecodedImage::decode. In those rows an empty info text means that the input must be refused. The
 * widget tests place files in a temporary directory, build an ImagePreview and wait for loaded
 * before checking its state. The last test turns to stop tokens and to reservations made from
 * other threads.
 */
#include "platform/MemoryBudget.h"
#include "previews/image/AnimatedImageView.h"
#include "previews/image/DecodedImage.h"
#include "previews/image/ImagePreview.h"
#include "widgets/PreviewToolbar.h"
#include "widgets/Theme.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtEndian>
#include <QtTest/QtTest>

namespace {

// The format is named explicitly because a QBuffer has no file name from which the writer could
// take it.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return bytes;
}

// A new QImage of a given size has undefined pixels, so the fill is what makes the picture
// predictable.
QImage filled(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(color);
    return image;
}

// The bitwise form of the checksum that PNG chunks carry. It starts from all ones and inverts the
// result, so empty input gives 0.
quint32 crc32(QByteArrayView bytes)
{
    quint32 crc = 0xffffffff;
    for (char byte : bytes) {
        // Without the cast a negative char would be sign-extended and flip the upper 24 bits as
        // well.
        crc ^= quint8(byte);
        // 0u - (crc & 1) is all ones when the lowest bit is set and zero otherwise, so the
        // constant is mixed in only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xedb88320 & (0u - (crc & 1)));
    }
    return ~crc;
}

// A PNG whose header claims `width` × `height` pixels, followed by a few bytes of image data.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    // Builds length, type, body and checksum. The length counts the body alone, while the checksum
    // covers type and body: the 16-byte IDAT states 16 and takes up 28 bytes. Correct checksums
    // keep a decoder from rejecting the file before it looks at the claimed size.
    const auto chunk = [](const char *type, const QByteArray &body) {
        QByteArray out(4, '\0');
        qToBigEndian(quint32(body.size()), out.data());
        const QByteArray typed = QByteArray(type, 4) + body;
        QByteArray crc(4, '\0');
        qToBigEndian(crc32(typed), crc.data());
        return out + typed + crc;
    };
    // Width and height take the first eight bytes, then come depth and colour type. The last three
    // bytes, for compression, filter and interlacing, stay 0, the ordinary values.
    QByteArray header(13, '\0');
    qToBigEndian(width, header.data());
    qToBigEndian(height, header.data() + 4);
    header[8] = 8; // bit depth
    header[9] = 6; // RGBA
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", QByteArray(16, 'x')) +
           chunk("IEND", {});
}

// An icon file holding these pictures, each with the side its directory entry states.
QByteArray iconOf(const QList<QByteArray> &pictures, const QList<int> &sides)
{
    QByteArray out;
    // The helper lambdas append to out in little-endian order, so the calls below must follow the
    // layout of the file exactly.
    const auto le16 = [&out](int v) { out.append(char(v & 0xff)).append(char((v >> 8) & 0xff)); };
    const auto le32 = [&](quint32 v) {
        le16(int(v & 0xffff));
        le16(int(v >> 16));
    };
    // The file header: a reserved 0, type 1 for an icon, and the number of pictures.
    le16(0);
    le16(1);
    le16(int(sides.size()));
    // The first picture starts after the 6-byte header and a 16-byte entry for each picture: three
    // pictures put it at 6 + 48 = 54.
    quint32 offset = 6 + 16 * quint32(sides.size());
    for (int i = 0; i < sides.size(); ++i) {
        // Width and height have one byte each, so a side must be below 256; the format uses 0 to
        // mean 256. The two zeros are the palette size and a reserved byte.
        out.append(char(sides[i])).append(char(sides[i])).append('\0').append('\0');
        le16(1);
        le16(32);
        le32(quint32(pictures[i].size()));
        le32(offset);
        offset += quint32(pictures[i].size());
    }
    // The pictures must be appended in the order of their entries, since each offset was computed
    // by adding up the sizes before it.
    for (const QByteArray &picture : pictures)
        out.append(picture);
    return out;
}

// An icon file with pictures of 16, 48 and 32 pixels, in that order.
QByteArray iconWithThreeSizes()
{
    // The widest picture sits in the middle, so neither taking the first nor taking the last would
    // pass for choosing the widest.
    const QList<int> sides{16, 48, 32};
    QList<QByteArray> pictures;
    for (int side : sides)
        pictures.append(encoded(filled(side, side, Qt::blue), "png"));
    return iconOf(pictures, sides);
}

// An Apple icon file with one member holding `picture`.
QByteArray icnsOf(const QByteArray &picture)
{
    // The length is filled in after the member is assembled because it includes the member's own
    // 8-byte header. For a picture of n bytes the member states n + 8 and the whole file n + 16,
    // both big-endian.
    QByteArray member = QByteArray("ic10") + QByteArray(4, '\0') + picture;
    qToBigEndian(quint32(member.size()), member.data() + 4);
    QByteArray out = QByteArray("icns") + QByteArray(4, '\0') + member;
    qToBigEndian(quint32(out.size()), out.data() + 4);
    return out;
}

// A run-length bitmap whose header claims `width` × `height` pixels: a kilobyte that would decode to
// gigabytes.
QByteArray rleBitmapClaiming(qint32 width, qint32 height)
{
    // A 40-byte info header: its own size, width, height, one plane, 8 bits a pixel and the
    // compression kind. Fields not set here stay 0.
    QByteArray dib(40, '\0');
    qToLittleEndian(quint32(40), dib.data());
    qToLittleEndian(width, dib.data() + 4);
    qToLittleEndian(height, dib.data() + 8);
    qToLittleEndian(quint16(1), dib.data() + 12);
    qToLittleEndian(quint16(8), dib.data() + 14);
    qToLittleEndian(quint32(1), dib.data() + 16); // RLE8
    const QByteArray palette(256 * 4, '\x40');
    // The length is given because the first byte is zero and would otherwise end the string.
    const QByteArray pixels = QByteArray("\x00\x01", 2); // end of bitmap at once
    QByteArray file = QByteArray("BM") + QByteArray(12, '\0');
    // The whole file is 14 + 40 + 1,024 + 2 = 1,080 bytes, whatever size the header claims; the
    // pixel data starts at 1,078, which goes into byte 10.
    qToLittleEndian(quint32(14 + 40 + palette.size() + pixels.size()), file.data() + 2);
    qToLittleEndian(quint32(14 + 40 + palette.size()), file.data() + 10);
    return file + dib + palette + pixels;
}

} // namespace

class TestImagePreview : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void decodes_data();
    void decodes();
    void fixtures_data();
    void fixtures();
    void crushedPngShowsItsRealColours();
    void animationPlaysAndStopsWhereTheFileSays();
    void previewShowsImageOrPlaceholder();
    void imageFitsTheAreaButIsNeverEnlarged();
    void linkOutOfThePackageIsNotRead();
    void decodingStopsAndTakesTurns();

private:
    QTemporaryDir m_dir;
    PackageFile place(const QString &name, const QByteArray &bytes);
};

// Names may contain folders, such as Payload/Demo.app/photo.png, so the parent path is created
// before the file is written.
PackageFile TestImagePreview::place(const QString &name, const QByteArray &bytes)
{
    const QString path = m_dir.filePath(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    TestSupport::writeFile(path, bytes);
    return {m_dir.path(), name};
}

void TestImagePreview::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestImagePreview::decodes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("hint");
    QTest::addColumn<QString>("info");

    QTest::newRow("png") << encoded(filled(180, 120, Qt::red), "png") << QByteArray("png") << "180 × 120 px";
    // The content decides, whatever the name says.
    QTest::newRow("jpeg named png") << encoded(filled(64, 32, Qt::green), "jpeg") << QByteArray("png")
                                    << "64 × 32 px";
    // The fraction of 20.7 is dropped, not rounded, and a vector picture is measured in points
    // instead of pixels.
    QTest::newRow("svg") << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' width='20.7' height='10'>"
                                       "<rect width='20' height='10' fill='red'/></svg>")
                         << QByteArray("svg") << "20 × 10 pt";
    QTest::newRow("icon: the widest picture") << iconWithThreeSizes() << QByteArray("ico") << "48 × 48 px";
    // The reference to another file makes the whole picture fail, instead of being drawn without
    // it. Reading that device would never reach an end.
    QTest::newRow("svg naming a file") << QByteArray("<svg xmlns='http://www.w3.org/2000/svg' "
                                                     "xmlns:xlink='http://www.w3.org/1999/xlink' width='9' "
                                                     "height='9'><image xlink:href='/dev/zero'/></svg>")
                                       << QByteArray("svg") << QString();
    QTest::newRow("a claimed 100,000 pixels square")
        << pngClaiming(100000, 100000) << QByteArray("png") << QString();
    // Containers and headers that claim more than the decoded budget are refused before any decoding.
    QTest::newRow("icon wrapping a 16,000 pixels square")
        << iconOf({encoded(filled(16, 16, Qt::blue), "png"), pngClaiming(16000, 16000)}, {16, 0})
        << QByteArray("ico") << QString();
    QTest::newRow("apple icon wrapping a 16,000 pixels square")
        << icnsOf(pngClaiming(16000, 16000)) << QByteArray("icns") << QString();
    QTest::newRow("run-length bitmap claiming 16,000 square")
        << rleBitmapClaiming(16000, 16000) << QByteArray("bmp") << QString();
    // One row more than 16,384 × 8,192. The product is 134,234,112 pixels, so a limit on each side
    // alone is not enough; the area has to be checked too.
    QTest::newRow("within each side, over the budget")
        << pngClaiming(16384, 8193) << QByteArray("png") << QString();
    // The signature and the header chunk take 33 bytes, so 60 bytes still state a readable size.
    // The failure has to come from the incomplete rest.
    QTest::newRow("truncated png") << encoded(filled(40, 40, Qt::red), "png").left(60) << QByteArray("png")
                                   << QString();
    QTest::newRow("text") << QByteArray("hello, world") << QByteArray("png") << QString();
    QTest::newRow("empty") << QByteArray() << QByteArray("png") << QString();
}

void TestImagePreview::decodes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, hint);
    QFETCH(QString, info);

    const DecodedImage image = DecodedImage::decode(bytes, hint);
    QCOMPARE(image.info(), info);
    // Info and null state must agree: a refused picture has no info text, and a decoded one always
    // has some in these rows.
    QCOMPARE(image.isNull(), info.isEmpty());
}

void TestImagePreview::fixtures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("info");
    QTest::addColumn<bool>("animated");

    QTest::newRow("heic") << "images/pillow-heif_zPug_3.heic"
                          << "64 × 64 px" << false;
    QTest::newRow("grey heic") << "images/pillow-heif_L_exif_xmp_iptc.heic"
                               << "64 × 64 px" << false;
    QTest::newRow("webp") << "images/pillow_hopper.webp"
                          << "128 × 128 px" << false;
    QTest::newRow("webp with alpha") << "images/pillow_transparent.webp"
                                     << "200 × 150 px" << false;
    QTest::newRow("animated webp") << "images/pillow_iss634_animated.webp"
                                   << "245 × 245 px" << true;
    QTest::newRow("animated gif") << "images/pillow_iss634_animated.gif"
                                  << "245 × 245 px" << true;
    QTest::newRow("gif restoring the background") << "images/pillow_dispose_bgnd_animated.gif"
                                                  << "100 × 100 px" << true;
    QTest::newRow("crushed launch image") << "cgbi/yolo_Default_cgbi.png"
                                          << "320 × 480 px" << false;
}

void TestImagePreview::fixtures()
{
    QFETCH(QString, path);
    QFETCH(QString, info);
    QFETCH(bool, animated);
    ZT_REQUIRE_FIXTURE(file, path);

    // The file's own suffix serves as the hint, as a caller with only a name would supply it.
    const DecodedImage image =
        DecodedImage::decode(TestSupport::readFile(file), QFileInfo(file).suffix().toLatin1());
    QCOMPARE(image.info(), info);
    QCOMPARE(image.isAnimated(), animated);
    // Frames and delays are parallel lists, so their lengths must match, and no delay may fall
    // below the minimum, even if the file states a shorter one.
    if (animated) {
        QCOMPARE(image.delaysMs.size(), image.frames.size());
        for (int delay : image.delaysMs)
            QVERIFY(delay >= DecodedImage::minFrameDelayMs);
    }
}

// Compares a crushed PNG with the ordinary PNG of the same icon. The crushed form stores its
// channels in another order and multiplied by alpha, and decoding has to reverse both.
void TestImagePreview::crushedPngShowsItsRealColours()
{
    ZT_REQUIRE_FIXTURE(crushed, "cgbi/emerge_AppIcon60x60@2x_cgbi.png");
    ZT_REQUIRE_FIXTURE(original, "cgbi/emerge_AppIcon-120px-60pt@2x_ORIGINAL.png");

    const DecodedImage image = DecodedImage::decode(TestSupport::readFile(crushed), "png");
    QCOMPARE(image.info(), QStringLiteral("120 × 120 px"));
    const QImage expected(original);
    const QImage actual = image.frames.first().convertToFormat(QImage::Format_ARGB32);
    // Byte order and premultiplication undone: within a step or two of the original, never swapped.
    int worst = 0;
    // A step of 7 visits 18 positions on each axis, 0 to 119, so 324 samples that reach both edges
    // without comparing every pixel.
    for (int y = 0; y < 120; y += 7) {
        for (int x = 0; x < 120; x += 7) {
            const QColor a = actual.pixelColor(x, y);
            const QColor e = expected.pixelColor(x, y);
            // Only nearly opaque pixels count. Dividing a low alpha back out of a rounded colour
            // loses precision, and that would swamp the small tolerance.
            if (e.alpha() < 250)
                continue;
            worst = std::max({worst, std::abs(a.red() - e.red()), std::abs(a.green() - e.green()),
                              std::abs(a.blue() - e.blue())});
        }
    }
    // Rounding accounts for a difference of a few steps; exchanged red and blue would give a far
    // larger one wherever the two differ.
    QVERIFY2(worst <= 3, qPrintable(QStringLiteral("largest channel difference %1").arg(worst)));
}

void TestImagePreview::animationPlaysAndStopsWhereTheFileSays()
{
    ZT_REQUIRE_FIXTURE(gif, "images/pillow_dispose_bgnd_animated.gif");
    DecodedImage image = DecodedImage::decode(TestSupport::readFile(gif), "gif");
    QVERIFY(image.isAnimated());

    AnimatedImageView view;
    view.resize(200, 200);
    view.show();
    // Played forever, the frames come round again.
    image.loopCount = -1;
    // Replaces the file's own delays, so the run time of the test does not depend on the sample.
    image.delaysMs.fill(20);
    view.setImage(image);
    QSignalSpy frames(&view, &AnimatedImageView::frameChanged);
    // More changes than there are frames is possible only if playback has passed the last frame
    // and begun again.
    QTRY_VERIFY_WITH_TIMEOUT(frames.count() > image.frames.size(), 20000);
    QVERIFY(view.isPlaying());

    // Played once, the last frame stays.
    image.loopCount = 0;
    view.setImage(image);
    // First the last frame has to arrive, then playback has to end. The comparison after that
    // shows that ending did not jump back to the first frame.
    QTRY_COMPARE_WITH_TIMEOUT(view.currentFrame(), int(image.frames.size() - 1), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!view.isPlaying(), 20000);
    QCOMPARE(view.currentFrame(), int(image.frames.size() - 1));

    // Hidden, it rests.
    image.loopCount = -1;
    view.setImage(image);
    // The view is still shown from the start of the test, so playback begins as soon as the image
    // is set; hiding the view must then stop it at once, with no event loop in between.
    QVERIFY(view.isPlaying());
    view.hide();
    QVERIFY(!view.isPlaying());
}

void TestImagePreview::previewShowsImageOrPlaceholder()
{
    const PackageFile good = place("Payload/Demo.app/photo.png", encoded(filled(180, 180, Qt::red), "png"));
    ImagePreview preview(good);
    // Read before the event loop runs, so the decode cannot have been reported yet and the toolbar
    // is still blank.
    QCOMPARE(preview.state(), ImagePreview::State::loading);
    QCOMPARE(preview.toolbar()->info(), QString());
    QSignalSpy loaded(&preview, &ImagePreview::loaded);
    QVERIFY(loaded.wait(20000));
    QCOMPARE(preview.state(), ImagePreview::State::showing);
    QCOMPARE(preview.toolbar()->info(), QStringLiteral("180 × 180 px"));
    // This preview was never shown, so isVisible() would be false for any child. isHidden() tells
    // whether the placeholder itself was hidden.
    QVERIFY(preview.findChildren<EmptyStateView *>().first()->isHidden());

    const PackageFile bad = place("Payload/Demo.app/broken.png", "not an image at all");
    ImagePreview failed(bad);
    QSignalSpy failedLoaded(&failed, &ImagePreview::loaded);
    QVERIFY(failedLoaded.wait(20000));
    QCOMPARE(failed.state(), ImagePreview::State::failed);
    QCOMPARE(failed.toolbar()->info(), QString());
    // Needed for the isVisible() check below, which is true only when all the parents are shown as
    // well.
    failed.show();
    const EmptyStateView *placeholder = failed.findChild<EmptyStateView *>();
    QVERIFY(placeholder && placeholder->isVisible());
    QCOMPARE(placeholder->title(), QStringLiteral("Can't decode image"));
}

void TestImagePreview::imageFitsTheAreaButIsNeverEnlarged()
{
    const PackageFile small = place("small.png", encoded(filled(40, 20, Qt::red), "png"));
    const PackageFile large = place("large.png", encoded(filled(2000, 1000, Qt::red), "png"));
    for (const PackageFile &file : {small, large}) {
        ImagePreview preview(file);
        preview.resize(600, 500);
        preview.show();
        QSignalSpy loaded(&preview, &ImagePreview::loaded);
        QVERIFY(loaded.wait(20000));
        // Polled, because the view may become visible slightly after loaded is emitted.
        QTRY_VERIFY(preview.imageView()->isVisible());
        AnimatedImageView *view = preview.imageView();
        // The view is the area inside the 16-point inset.
        const QRect area = view->parentWidget()->rect();
        QCOMPARE(view->geometry(), area.adjusted(16, 16, -16, -16));
        const QRect drawn = view->imageRect();
        if (file == small) {
            // A picture smaller than the area keeps its pixel size and is centred in the view.
            QCOMPARE(drawn.size(), QSize(40, 20));
            QCOMPARE(drawn.center(), view->rect().center());
        } else {
            // At 2:1 in an area less wide than that, the width is the limit: the picture fills it,
            // and the height follows as half.
            QCOMPARE(drawn.width(), view->width());
            QCOMPARE(drawn.height(), view->width() / 2);
        }
    }
}

void TestImagePreview::linkOutOfThePackageIsNotRead()
{
    // A directory of its own, so that the link's target truly lies outside the package root in
    // m_dir.
    QTemporaryDir outside;
    const QString secret = outside.filePath("secret.png");
    // The target is a valid PNG. If the link were followed the preview would reach the showing
    // state, so failure here cannot be put down to a bad picture.
    TestSupport::writeFile(secret, encoded(filled(10, 10, Qt::red), "png"));
    QVERIFY(QFile::link(secret, m_dir.filePath("escape.png")));
    ImagePreview preview(PackageFile{m_dir.path(), "escape.png"});
    QSignalSpy loaded(&preview, &ImagePreview::loaded);
    QVERIFY(loaded.wait(20000));
    QCOMPARE(preview.state(), ImagePreview::State::failed);
}

void TestImagePreview::decodingStopsAndTakesTurns()
{
    const QByteArray png = encoded(filled(64, 64, Qt::red), "png");
    StopToken stopped;
    stopped.requestStop();
    // The same bytes decode with a default token just below, so the null result comes from the
    // stop and not from the picture.
    QVERIFY(DecodedImage::decode(png, "png", stopped).isNull());
    QVERIFY(!DecodedImage::decode(png, "png").isNull());

    // Decodes under way share one budget: a decode waits while others hold it, and a stop ends the wait.
    MemoryBudget budget(100);
    // Leaves 20 of the 100 bytes free. The reservation lives in the optional and is given back
    // when that is reset.
    std::optional<MemoryBudget::Reservation> first = budget.reserve(80, {});
    QVERIFY(first);
    StopToken waiting;
    // Asks for 80 while 80 are held, so it has to wait on its own thread. The reservation it gets
    // is a temporary, released before the lambda returns, which is why held() is 0 once the result
    // is in.
    QFuture<bool> second =
        QtConcurrent::run([&budget, waiting] { return budget.reserve(80, waiting).has_value(); });
    // 30 does not fit into the remaining 20, and a deadline of zero turns the wait into an
    // immediate refusal. The outcome is the same whether or not the other thread has started yet.
    QVERIFY(budget.reserve(30, StopToken().withDeadline(0)) == std::nullopt);
    first.reset();
    QVERIFY(second.result());
    QCOMPARE(budget.held(), 0);
    // A request above the total is cut down to the total, 1000 to 100, instead of waiting for room
    // that can never come. It needs an empty budget, which the check before it establishes.
    first = budget.reserve(1000, {}); // more than the whole runs alone
    QCOMPARE(first->bytes(), 100);
    // Even one byte cannot fit now. The lambda holds a copy of the token, so a stop requested on
    // the outer one must reach the copy; otherwise result() would block for good.
    QFuture<bool> third =
        QtConcurrent::run([&budget, waiting] { return budget.reserve(1, waiting).has_value(); });
    waiting.requestStop();
    QVERIFY(!third.result());
}

QTEST_MAIN(TestImagePreview)
#include "tst_imagepreview.moc"
