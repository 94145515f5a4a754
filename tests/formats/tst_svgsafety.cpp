/*
 * Feeds small SVG documents to SvgSafety::isSelfContained and to ImageDecoder::decode to pin down
 * which references make a document unacceptable. One table-driven test pairs document texts with
 * the expected verdict, including pictures that are themselves SVG documents inside data URLs. A
 * second test goes through the real decoder with a reference to a named pipe, so a decoder that
 * followed it would hang instead of returning.
 */
#include "formats/ImageDecoder.h"
#include "formats/SvgSafety.h"

#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>

class TestSvgSafety : public QObject {
    Q_OBJECT

private slots:
    void documents_data();
    void documents();
    void decoderNeverOpensWhatADocumentNames();
};

void TestSvgSafety::documents_data()
{
    QTest::addColumn<QByteArray>("svg");
    QTest::addColumn<bool>("selfContained");

    const QByteArray open =
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
        "width='20' height='10'>";
    QTest::newRow("shapes only") << open + "<rect width='5' height='5' fill='red'/></svg>" << true;
    // The blank before `data:` is deliberate: the URL must still count as embedded.
    QTest::newRow("embedded picture")
        << open + "<image xlink:href=' data:image/png;base64,iVBO'/></svg>" << true;
    // The target is remote, yet the row expects true: a link that is only followed on a click
    // loads nothing while drawing. The verdict therefore depends on the element as well as on the
    // attribute.
    QTest::newRow("link to a web page")
        << open + "<a xlink:href='https://example.org/'><rect/></a></svg>" << true;
    QTest::newRow("absolute path") << open + "<image xlink:href='/etc/passwd'/></svg>" << false;
    QTest::newRow("relative path") << open + "<image xlink:href='secret.png'/></svg>" << false;
    QTest::newRow("plain href") << open + "<image href='/dev/zero'/></svg>" << false;
    QTest::newRow("other prefix") << open + "<svg:image foo:href='/dev/zero'/></svg>" << false;
    QTest::newRow("file URL") << open + "<image xlink:href='file:///dev/zero'/></svg>" << false;
    // The path spelled through an entity is seen once the entity has expanded.
    QTest::newRow("path from an entity")
        << QByteArray("<?xml version='1.0'?><!DOCTYPE svg [<!ENTITY p '/dev/zero'>]>") + open +
               "<image xlink:href='&p;'/></svg>"
        << false;
    QTest::newRow("style sheet") << "<?xml-stylesheet type=\"text/css\" href=\"/dev/zero\"?>" + open +
                                        "</svg>"
                                 << false;
    // The `image` element is not closed, so `</svg>` does not match it. The URL itself is
    // embedded; the broken markup alone has to cause the refusal.
    QTest::newRow("not well-formed") << open + "<image xlink:href='data:,'></svg>" << false;
    // The explicit length keeps the last byte, a zero, in the array.
    QTest::newRow("compressed") << QByteArray("\x1f\x8b\x08\x00", 4) << false;

    // A picture that is an SVG document itself is read by the same reader: its references count too.
    const QByteArray leaking = open + "<image xlink:href='/etc/passwd'/></svg>";
    const QByteArray harmless = open + "<rect width='5' height='5'/></svg>";
    const auto image = [&open](const QByteArray &url) {
        return open + "<image xlink:href='" + url + "'/></svg>";
    };
    QTest::newRow("nested document, base64")
        << image("data:image/svg+xml;base64," + leaking.toBase64()) << false;
    QTest::newRow("nested document, percent-encoded")
        << image("data:image/svg+xml," + leaking.toPercentEncoding()) << false;
    QTest::newRow("nested document under another type")
        << image("data:image/png;base64," + leaking.toBase64()) << false;
    QTest::newRow("nested harmless document")
        << image("data:image/svg+xml;base64," + harmless.toBase64()) << true;
    QTest::newRow("nested compressed document")
        << image("data:image/svg+xml;base64," + QByteArray("\x1f\x8b\x08\x00zzzz", 8).toBase64()) << false;
    // Five rounds put five picture documents around a harmless one. One level of nesting is
    // accepted above, so here the depth itself is what gets refused.
    QByteArray deep = harmless;
    for (int level = 0; level < 5; ++level)
        deep = image("data:image/svg+xml;base64," + deep.toBase64());
    QTest::newRow("nested five deep") << deep << false;
    QTest::newRow("broken base64") << image("data:image/svg+xml;base64,@@@@") << false;
}

void TestSvgSafety::documents()
{
    QFETCH(QByteArray, svg);
    QFETCH(bool, selfContained);
    QCOMPARE(SvgSafety::isSelfContained(svg), selfContained);
}

void TestSvgSafety::decoderNeverOpensWhatADocumentNames()
{
    // Qt's reader would open the named pipe and wait for a writer that never comes.
    QTemporaryDir dir;
    const QString pipe = dir.filePath("pipe.png");
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QByteArray svg =
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
        "width='20' height='10'><image width='20' height='10' xlink:href='" +
        QFile::encodeName(pipe) + "'/></svg>";
    // The whole document is refused with a null image, not drawn with its picture left out.
    QVERIFY(ImageDecoder::decode(svg, "svg").isNull());
    // Without the reference the same document decodes.
    const QByteArray plain =
        "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'><rect width='20' "
        "height='10' fill='red'/></svg>";
    // This is the control: a decoder that turned down SVG altogether would pass the check above
    // but fail here.
    QCOMPARE(ImageDecoder::decode(plain, "svg").size(), QSize(20, 10));
}

QTEST_MAIN(TestSvgSafety)
#include "tst_svgsafety.moc"
