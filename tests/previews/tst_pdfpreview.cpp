#include "previews/Look.h"
#include "previews/PDFPreview.h"

#include "TestSupport.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfView>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QtTest/QtTest>

// Qt PDF 6.4 leaks inside itself: the view's gesture scroller and render thread, and the PDF library's
// loading state of a document read from a device. None of it is this program's; LeakSanitizer is told so.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libQt6Pdf.so\nleak:libQt6PdfWidgets.so\nleak:QScroller::grabGesture\n";
}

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

} // namespace

class TestPdfPreview : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void showsEveryPageFittedToWidth();
    void opens_data();
    void opens();

private:
    QTemporaryDir m_dir;
};

void TestPdfPreview::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestPdfPreview::showsEveryPageFittedToWidth()
{
    TestSupport::writeFile(m_dir.filePath("Manual.pdf"), pdfWithPages(3));
    PDFPreview preview(PackageFile{m_dir.path(), "Manual.pdf"});
    QSignalSpy loaded(&preview, &PDFPreview::loaded);
    QVERIFY(loaded.wait(20000));
    QCOMPARE(preview.document()->status(), QPdfDocument::Status::Ready);
    QCOMPARE(preview.document()->pageCount(), 3);
    QCOMPARE(preview.view()->pageMode(), QPdfView::PageMode::MultiPage);
    QCOMPARE(preview.view()->zoomMode(), QPdfView::ZoomMode::FitToWidth);

    // The pages render: the black square of the first page reaches the view.
    preview.resize(400, 500);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    QTRY_VERIFY_WITH_TIMEOUT(preview.view()->viewport()->grab().toImage().pixelColor(200, 100) == Qt::black,
                             20000);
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
    TestSupport::writeFile(m_dir.filePath(name), bytes);
    PDFPreview preview(PackageFile{m_dir.path(), name});
    QSignalSpy loaded(&preview, &PDFPreview::loaded);
    QVERIFY(loaded.wait(20000));
    QCOMPARE(preview.document()->pageCount(), pages);
    QVERIFY(preview.findChildren<EmptyStateView *>().isEmpty());
}

QTEST_MAIN(TestPdfPreview)
#include "tst_pdfpreview.moc"
