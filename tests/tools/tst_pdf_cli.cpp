/*
 * Runs the PDF tool on documents made here and takes its binary replies apart. With --info the
 * reply is the mark ZPDI, a page count and the page sizes; with --render it is a row of frames
 * that each start with ZPDP. pdfWithPages makes the input, run hands it over as an open
 * descriptor, and framesOf and at decode what comes back. Numbers are read in the machine's own
 * byte order.
 */
#include "platform/ChildProcess.h"
#include "platform/SafeFile.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <cstring>
#include <unistd.h>

namespace {

// A document with one blank page per size given, in points.
QByteArray pdfWithPages(const QList<QSizeF> &sizes)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageMargins({});
    // The first page begins with the painter, so its size must be set before that. In the loop,
    // too, each size comes before the newPage it is meant for. The list must hold at least one
    // size.
    writer.setPageSize(QPageSize(sizes.first(), QPageSize::Point));
    QPainter painter(&writer);
    for (qsizetype i = 1; i < sizes.size(); ++i) {
        writer.setPageSize(QPageSize(sizes.at(i), QPageSize::Point));
        writer.newPage();
    }
    // Ending the painter writes the rest of the document into `bytes`, so it has to come before
    // the return.
    painter.end();
    return bytes;
}

// Copies the value out, because the offset need not be aligned for T. A value that would run past
// the end is given as 0: four bytes at offset 6 of 8 don't fit, since 6 + 4 > 8. The offset must
// not be negative.
template <typename T> T at(const QByteArray &bytes, qsizetype offset)
{
    T value{};
    if (offset + qsizetype(sizeof value) <= bytes.size())
        std::memcpy(&value, bytes.constData() + offset, sizeof value);
    return value;
}

// One rendered page. Its header takes 20 bytes, the mark and these four numbers, and stride ×
// height bytes of pixels follow.
struct Frame {
    quint32 page, width, height, stride;
    QByteArray pixels;
};

QList<Frame> framesOf(const QByteArray &bytes)
{
    QList<Frame> frames;
    // Reading stops at the first place without a whole header and its mark, and what is left is
    // dropped silently. The tests therefore compare the number of frames.
    for (qsizetype offset = 0; offset + 20 <= bytes.size() && bytes.mid(offset, 4) == "ZPDP";) {
        Frame frame{at<quint32>(bytes, offset + 4),
                    at<quint32>(bytes, offset + 8),
                    at<quint32>(bytes, offset + 12),
                    at<quint32>(bytes, offset + 16),
                    {}};
        // mid returns fewer bytes when the reply is cut short, which is why rendersWithinItsCaps
        // checks the size of the pixels.
        frame.pixels = bytes.mid(offset + 20, qsizetype(frame.stride) * frame.height);
        frames.append(frame);
        // A frame of 50 x 100 with stride 200 has 20,000 bytes, so the next one starts 20,020
        // further on. A frame without pixels still moves on by 20, so the loop ends.
        offset += 20 + frame.pixels.size();
    }
    return frames;
}

} // namespace

class TestPdfCli : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // Runs the tool on `bytes` handed down as descriptor 3, whose own offset is left at the end of the
    // file: the tool reads at offsets of its own.
    ChildProcess::Result run(const QByteArray &bytes, const QStringList &arguments)
    {
        const QString path = m_dir.filePath(QStringLiteral("document.pdf"));
        TestSupport::writeFile(path, bytes);
        const SafeFile::Handle file = SafeFile::openRegular(path);
        ::lseek(file.fd(), 0, SEEK_END);
        ChildProcess::Options options;
        options.program = QStringLiteral(ZENTROPE_PDF_EXE);
        options.arguments = arguments + QStringList{QStringLiteral("/dev/fd/3")};
        // The path /dev/fd/3 in the arguments counts on this descriptor being number 3 in the
        // child. `file` keeps it open until the run is over.
        options.inheritedDescriptors = {file.fd()};
        options.deadlineMs = 60000;
        const auto result = ChildProcess::run(options);
        return result.has_value() ? *result : ChildProcess::Result{};
    }

private slots:
    void listsPagesInPoints()
    {
        const ChildProcess::Result result = run(pdfWithPages({{200, 100}, {100, 400}}), {"--info"});
        QCOMPARE(result.exitCode, 0);
        const QByteArray &out = result.standardOutput;
        QCOMPARE(out.left(4), QByteArray("ZPDI"));
        QCOMPARE(at<quint32>(out, 4), 2u);
        // Mark and count take 8 bytes, and each page takes 16 for two doubles, so the second page
        // starts at offset 24.
        QCOMPARE(out.size(), 8 + 2 * 16);
        QCOMPARE(QSizeF(at<double>(out, 8), at<double>(out, 16)), QSizeF(200, 100));
        QCOMPARE(QSizeF(at<double>(out, 24), at<double>(out, 32)), QSizeF(100, 400));
    }

    void rendersWithinItsCaps_data()
    {
        QTest::addColumn<QSizeF>("points");
        QTest::addColumn<int>("asked");
        QTest::addColumn<QSize>("pixels");

        // The height follows the page's shape: 800 × 100 / 200 = 400. In the next row the width is
        // first cut to 4096, which gives 2048.
        QTest::newRow("the width asked for") << QSizeF(200, 100) << 800 << QSize(800, 400);
        QTest::newRow("at most 4096 across") << QSizeF(200, 100) << 10000 << QSize(4096, 2048);
        // 4096 across would be 4096 × 409,600 pixels: narrower, so that it stays within 64 MiB.
        QTest::newRow("at most 64 MiB") << QSizeF(100, 10000) << 4096 << QSize(409, 40900);
    }

    void rendersWithinItsCaps()
    {
        QFETCH(QSizeF, points);
        QFETCH(int, asked);
        QFETCH(QSize, pixels);
        const ChildProcess::Result result =
            run(pdfWithPages({points}), {"--render", QString::number(asked), "0"});
        QCOMPARE(result.exitCode, 0);
        const QList<Frame> frames = framesOf(result.standardOutput);
        QCOMPARE(frames.size(), 1);
        const Frame &frame = frames.first();
        QCOMPARE(QSize(int(frame.width), int(frame.height)), pixels);
        // Four bytes for each pixel, with no padding at the end of a row.
        QCOMPARE(frame.stride, frame.width * 4);
        // Widened to 64 bits first, since a 32-bit product could wrap and look small enough.
        QVERIFY(qint64(frame.stride) * frame.height <= qint64(64) << 20);
        QCOMPARE(frame.pixels.size(), qsizetype(frame.stride) * frame.height);
        // A blank page is white and opaque.
        QCOMPARE(at<quint32>(frame.pixels, 0), 0xffffffffu);
    }

    void answersEveryPageAskedForInOrder()
    {
        const ChildProcess::Result result =
            run(pdfWithPages({{100, 100}, {100, 200}}), {"--render", "50", "1,7,0"});
        // A page number that the document lacks doesn't make the run fail. Page numbers start at
        // 0, and the frames keep the order asked for, with no sorting.
        QCOMPARE(result.exitCode, 0);
        const QList<Frame> frames = framesOf(result.standardOutput);
        QCOMPARE(frames.size(), 3);
        QCOMPARE(frames.at(0).page, 1u);
        QCOMPARE(QSize(int(frames.at(0).width), int(frames.at(0).height)), QSize(50, 100));
        // No such page: a frame without pixels.
        QCOMPARE(frames.at(1).page, 7u);
        QCOMPARE(frames.at(1).width, 0u);
        QCOMPARE(frames.at(1).height, 0u);
        QCOMPARE(frames.at(2).page, 0u);
        QCOMPARE(frames.at(2).width, 50u);
    }

    void exitStatuses_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");

        // Here 2 stands for a document that can't be read and 1 for bad arguments, the reverse of
        // what the asset catalog and inspection tools are expected to do.
        QTest::newRow("not a PDF") << QByteArray("%PDF-1.4 and then nothing useful") << QStringList{"--info"}
                                   << 2;
        QTest::newRow("empty") << QByteArray() << QStringList{"--info"} << 2;
        QTest::newRow("no width") << pdfWithPages({{100, 100}}) << QStringList{"--render", "0", "0"} << 1;
        QTest::newRow("a page that is no number")
            << pdfWithPages({{100, 100}}) << QStringList{"--render", "100", "first"} << 1;
    }

    void exitStatuses()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        const ChildProcess::Result result = run(bytes, arguments);
        QCOMPARE(result.exitCode, status);
        // A failed run must write nothing to standard output, so no reader can take part of a
        // reply for a whole one.
        QVERIFY(result.standardOutput.isEmpty());
    }
};

// QTEST_MAIN and not the guiless form, because pdfWithPages paints with classes from Qt Gui.
QTEST_MAIN(TestPdfCli)
#include "tst_pdf_cli.moc"
