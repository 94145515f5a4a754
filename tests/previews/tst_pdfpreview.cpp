#include "previews/pdf/PDFPreview.h"
#include "widgets/Theme.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QListView>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <unistd.h>

namespace {

QByteArray pdfWithPages(int pages)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    QPainter painter(&writer);
    for (int page = 0; page < pages; ++page) {
        if (page > 0)
            writer.newPage();
        painter.fillRect(QRect(0, 0, writer.width(), writer.height()), Qt::black);
    }
    painter.end();
    return bytes;
}

// A PDF of the objects given (numbered from 1; the first is the catalog), with a cross-reference table.
QByteArray pdfOf(const QList<QByteArray> &objects)
{
    QByteArray out("%PDF-1.4\n");
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects.at(i) + "\nendobj\n";
    }
    const qsizetype table = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(table) + "\n%%EOF\n";
    return out;
}

QByteArray streamObject(const QByteArray &dictionary, const QByteArray &data)
{
    return "<< " + dictionary + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

const QByteArray catalog = "<< /Type /Catalog /Pages 2 0 R >>";
const QByteArray onePage = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";

// A zlib stream that inflates to `size` spaces, written without holding them: one literal, then
// back-references of 258 bytes at distance 1, in one block of the fixed Huffman codes (13 bits for every
// 258 bytes).
QByteArray spacesBomb(quint64 size)
{
    QByteArray out("\x78\x01", 2);
    quint64 bits = 0;
    int count = 0;
    const auto put = [&](quint32 value, int n) { // least significant bit first
        bits |= quint64(value) << count;
        count += n;
        for (; count >= 8; count -= 8, bits >>= 8)
            out.append(char(bits & 0xff));
    };
    const auto code = [&](quint32 value, int n) { // Huffman codes go most significant bit first
        quint32 reversed = 0;
        for (int i = 0; i < n; ++i)
            reversed |= ((value >> i) & 1) << (n - 1 - i);
        put(reversed, n);
    };
    put(1, 1);           // the last block
    put(1, 2);           // of fixed codes
    code(0x30 + ' ', 8); // the literal
    const quint64 repeats = (size - 1) / 258;
    for (quint64 i = 0; i < repeats; ++i) {
        code(0xc0 + 285 - 280, 8); // length 258
        code(0, 5);                // distance 1
    }
    code(0, 7); // end of block
    if (count > 0)
        put(0, 8 - count);
    const quint64 n = 1 + repeats * 258;
    const quint64 a = (1 + 32 * (n % 65521)) % 65521;
    const quint64 b = (n % 65521 + 32 * ((n * (n + 1) / 2) % 65521)) % 65521;
    const quint32 adler = quint32(b << 16 | a);
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((adler >> shift) & 0xff));
    return out;
}

const QByteArray tenTimesX = streamObject({}, QByteArray("/X Do\n").repeated(10));

// Nine forms numbered from `first`, each drawing the next ten times as /X, the last a square: 10⁸ squares.
QList<QByteArray> formChain(int first)
{
    QList<QByteArray> forms;
    const int levels = 9;
    for (int level = 0; level < levels; ++level) {
        const bool last = level == levels - 1;
        const QByteArray resources =
            last ? QByteArray()
                 : "/Resources << /XObject << /X " + QByteArray::number(first + level + 1) + " 0 R >> >>";
        forms.append(streamObject("/Type /XObject /Subtype /Form /BBox [0 0 200 200] " + resources,
                                  last ? "0 0 1 1 re f" : QByteArray("/X Do\n").repeated(10)));
    }
    return forms;
}

// The helpers this process has started and not yet collected.
QList<pid_t> helpers()
{
    QList<pid_t> found;
    const QByteArray parent = QByteArray::number(::getpid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // "pid (name) state ppid …"
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> rest = line.mid(close + 2).split(' ');
        if (line.contains("(zentrope-pdf)") && rest.size() > 1 && rest.at(1) == parent)
            found.append(entry.toInt());
    }
    return found;
}

} // namespace

Q_DECLARE_METATYPE(PDFPreview::Limits)

class TestPdfPreview : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void showsEveryPageFittedToWidth();
    void opens_data();
    void opens();
    void hostileDocumentsEndInALine_data();
    void hostileDocumentsEndInALine();
    void aPageThatFailsSaysSoInItsPlace();
    void leavingWhileTheHelperWorksReturnsAtOnce();
    void missingHelperSaysSo();

private:
    PDFPreview *preview(const QString &name, const QByteArray &bytes, const PDFPreview::Limits &limits = {});

    QTemporaryDir m_dir;
    const QString m_tool = QStringLiteral(ZENTROPE_PDF_EXE);
};

void TestPdfPreview::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

PDFPreview *TestPdfPreview::preview(const QString &name, const QByteArray &bytes,
                                    const PDFPreview::Limits &limits)
{
    TestSupport::writeFile(m_dir.filePath(name), bytes);
    return new PDFPreview(PackageFile{m_dir.path(), name}, m_tool, limits);
}

void TestPdfPreview::showsEveryPageFittedToWidth()
{
    std::unique_ptr<PDFPreview> pdf(preview("Manual.pdf", pdfWithPages(3)));
    QSignalSpy loaded(pdf.get(), &PDFPreview::loaded);
    QVERIFY(loaded.wait(20000));
    QCOMPARE(pdf->pageCount(), 3);
    QVERIFY(pdf->failure().isEmpty());

    // The pages render: the black square of the first page reaches the view.
    pdf->resize(400, 500);
    pdf->show();
    QVERIFY(QTest::qWaitForWindowExposed(pdf.get()));
    QListView *view = pdf->pageView();
    QTRY_VERIFY_WITH_TIMEOUT(view->viewport()->grab().toImage().pixelColor(200, 100) == Qt::black, 20000);
    const QImage narrow = pdf->pageImage(0);
    QVERIFY(narrow.width() > 300 && narrow.width() <= 400);
    // Every page one below the other, as wide as the first.
    const QRect first = view->visualRect(view->model()->index(0, 0));
    const QRect second = view->visualRect(view->model()->index(1, 0));
    QVERIFY(second.top() > first.bottom());
    QCOMPARE(second.width(), first.width());

    // A wider view: the page comes again at the new width.
    pdf->resize(700, 500);
    QTRY_VERIFY_WITH_TIMEOUT(pdf->pageImage(0).width() > narrow.width() + 250, 20000);
    QVERIFY(pdf->pageImage(0).width() <= 700);
    QVERIFY(pdf->pageFailure(0).isEmpty());
}

void TestPdfPreview::opens_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("pages");

    const QString small = TestSupport::fixturePath("pdf/small_pdf.pdf");
    if (!small.isEmpty())
        QTest::newRow("a minimal document") << "small.pdf" << TestSupport::readFile(small) << 1;
    const QString vector = TestSupport::fixturePath("pdf/isign_first.pdf");
    if (!vector.isEmpty())
        QTest::newRow("an asset's vector image") << "first.pdf" << TestSupport::readFile(vector) << 1;
    // What cannot be opened leaves the view empty, with no message of its own.
    QTest::newRow("not a PDF") << "fake.pdf" << QByteArray("%PDF-1.4 and then nothing useful") << 0;
    QTest::newRow("empty") << "empty.pdf" << QByteArray() << 0;
    QTest::newRow("cut short") << "short.pdf" << pdfWithPages(2).left(300) << 0;
}

void TestPdfPreview::opens()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(int, pages);
    std::unique_ptr<PDFPreview> pdf(preview(name, bytes));
    QSignalSpy loaded(pdf.get(), &PDFPreview::loaded);
    QVERIFY(loaded.wait(20000));
    QVERIFY(pdf->isLoaded());
    QCOMPARE(pdf->pageCount(), pages);
    QVERIFY(pdf->failure().isEmpty());
    QVERIFY(pdf->findChildren<EmptyStateView *>().isEmpty());
}

void TestPdfPreview::hostileDocumentsEndInALine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<PDFPreview::Limits>("limits");
    QTest::addColumn<QString>("failure");

    const PDFPreview::Limits quick{2000, 3000, PDFPreview::defaultMemoryBytes()};
    QTest::newRow("a page tree whose node is its own kid")
        << pdfOf({catalog, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"}) << quick
        << "This PDF can't be shown: it took too long to open";
    QTest::newRow("a page tree whose kid leads back to its parent")
        << pdfOf({catalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                  "<< /Type /Pages /Parent 2 0 R /Kids [2 0 R] /Count 1 >>"})
        << quick << "This PDF can't be shown: it took too long to open";

    // A content stream of 4 GB of spaces in 27 MB. Where the helper's memory is limited (not in a build
    // with AddressSanitizer), the limit is set low and the deadline far, so that memory runs out first.
    const QByteArray page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>";
    const QByteArray bomb =
        pdfOf({catalog, onePage, page, streamObject("/Filter /FlateDecode", spacesBomb(4ull << 30))});
    if (PDFPreview::defaultMemoryBytes())
        QTest::newRow("a deflate bomb") << bomb << PDFPreview::Limits{2000, 60000, qint64(256) << 20}
                                        << "This PDF can't be shown: it needs too much memory";
    else
        // Without a memory limit only time ends it: a fast machine inflates the 4 GB within a few seconds,
        // never within half of one.
        QTest::newRow("a deflate bomb") << bomb << PDFPreview::Limits{2000, 500, PDFPreview::defaultMemoryBytes()}
                                        << "This PDF can't be shown: it took too long to render";

    // 10⁹ squares: the page draws a form ten times, which draws another ten times, nine levels down.
    QList<QByteArray> objects{catalog, onePage,
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                              "/Resources << /XObject << /X 5 0 R >> >> /Contents 4 0 R >>",
                              tenTimesX};
    objects += formChain(5);
    // Drawing them runs out of time or, on a fast machine, out of memory first: either is a clear end.
    QTest::newRow("a drawing bomb") << pdfOf(objects) << quick
                                    << "This PDF can't be shown: it took too long to render|"
                                       "This PDF can't be shown: it needs too much memory";
}

void TestPdfPreview::hostileDocumentsEndInALine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(PDFPreview::Limits, limits);
    QFETCH(QString, failure);
    std::unique_ptr<PDFPreview> pdf(preview("hostile.pdf", bytes, limits));
    pdf->resize(400, 500);
    pdf->show();
    QVERIFY(QTest::qWaitForWindowExposed(pdf.get()));
    // The window stays responsive meanwhile: this loop turns its event loop until the line shows.
    QTRY_VERIFY_WITH_TIMEOUT(!pdf->failure().isEmpty(), 90000);
    // Where the limit reached first depends on the machine, the row names each line it may end in.
    QVERIFY2(failure.split(QLatin1Char('|')).contains(pdf->failure()), qPrintable(pdf->failure()));
    QVERIFY(pdf->isLoaded());
    const QList<EmptyStateView *> lines = pdf->findChildren<EmptyStateView *>();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.first()->description(), pdf->failure());
    QVERIFY(lines.first()->isVisible());
    if (pdf->pageCount() > 0)
        QVERIFY(pdf->pageFailure(0).startsWith("This page can't be shown: "));
}

void TestPdfPreview::aPageThatFailsSaysSoInItsPlace()
{
    // The first page is a black square; the second draws 10⁹ squares. Both are asked for in one run,
    // which delivers the first and runs out of time on the second; alone in the next run, it fails.
    const QByteArray bytes = pdfOf(
        QList<QByteArray>{
            catalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 5 0 R >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Resources << /XObject << /X 7 0 R >> >> "
            "/Contents 6 0 R >>",
            streamObject({}, "0 0 200 200 re f"), tenTimesX} +
        formChain(7));
    std::unique_ptr<PDFPreview> pdf(
        preview("half.pdf", bytes, PDFPreview::Limits{10000, 4000, PDFPreview::defaultMemoryBytes()}));
    pdf->resize(400, 500);
    pdf->show();
    QVERIFY(QTest::qWaitForWindowExposed(pdf.get()));
    QTRY_VERIFY_WITH_TIMEOUT(!pdf->pageFailure(1).isEmpty(), 30000);
    // Out of time, or on a fast machine out of memory before the deadline.
    QVERIFY2(pdf->pageFailure(1) == QStringLiteral("This page can't be shown: it took too long to render") ||
                 pdf->pageFailure(1) == QStringLiteral("This page can't be shown: it needs too much memory"),
             qPrintable(pdf->pageFailure(1)));
    QVERIFY(pdf->pageImage(1).isNull());
    QCOMPARE(pdf->pageImage(0).pixelColor(100, 100), QColor(Qt::black));
    QVERIFY(pdf->pageFailure(0).isEmpty());
    QVERIFY(pdf->failure().isEmpty());
    QVERIFY(pdf->pageView()->isVisible());
}

void TestPdfPreview::leavingWhileTheHelperWorksReturnsAtOnce()
{
    // The helper never finishes opening a looping page tree before its deadline.
    QTRY_VERIFY_WITH_TIMEOUT(helpers().isEmpty(), 20000); // none left from before
    PDFPreview *pdf = preview("loop.pdf", pdfOf({catalog, "<< /Type /Pages /Kids [2 0 R] /Count 1 >>"}));
    QTRY_VERIFY_WITH_TIMEOUT(!helpers().isEmpty(), 20000);
    const QString helper = QStringLiteral("/proc/%1").arg(helpers().first());
    delete pdf;
    // The destructor did not wait for the helper to go (a helper ended but not yet collected is still
    // listed) …
    QVERIFY(QFileInfo::exists(helper));
    // … which the stop it asked for ends long before its deadline.
    QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(helper), 5000);
}

void TestPdfPreview::missingHelperSaysSo()
{
    TestSupport::writeFile(m_dir.filePath("Manual.pdf"), pdfWithPages(1));
    PDFPreview pdf(PackageFile{m_dir.path(), "Manual.pdf"}, m_dir.filePath("no-such-helper"), {});
    QSignalSpy loaded(&pdf, &PDFPreview::loaded);
    QVERIFY(loaded.wait(20000));
    QCOMPARE(pdf.failure(), QStringLiteral("This PDF can't be shown: the renderer is missing"));
    QCOMPARE(pdf.pageCount(), 0);
}

QTEST_MAIN(TestPdfPreview)
#include "tst_pdfpreview.moc"
