/*
 * Checks font parsing and the font preview widget against real fonts, broken bytes and a
 * collection assembled in memory. Parsing is tested by calling FontFace::readAll directly. The
 * widget tests write bytes into one temporary directory, build a FontPreview on the resulting
 * PackageFile and wait for its loaded signal before they read the model, the list or the toolbar.
 * Families registered with QFontDatabase are shared by the whole process, so the tests keep each
 * preview local to its function and let its destruction end the registration.
 */
#include "previews/font/FontFace.h"
#include "previews/font/FontFaceDelegate.h"
#include "previews/font/FontFaceModel.h"
#include "previews/font/FontPreview.h"
#include "widgets/PreviewToolbar.h"
#include "widgets/Theme.h"

#include "TestSupport.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListView>
#include <QStackedLayout>
#include <QTemporaryDir>
#include <QtTest/QtTest>

// Qt Test runs the private slots in declaration order. A slot whose name ends in _data fills the
// rows for the slot it is named after, which then runs once for each row.
class TestFontPreview : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void faceCountText_data();
    void faceCountText();
    void facesOfRealFonts_data();
    void facesOfRealFonts();
    void notAFontHasNoFaces_data();
    void notAFontHasNoFaces();
    void collectionShowsEveryFaceInItsOwnFont();
    void sampleTextRedrawsEveryFaceWithinTwoLines();
    void notAFontShowsPlaceholderOnlyOnceLoaded();
    void fontIsRegisteredOnlyWhileShown();
    void copyTakesTheSelectedFacesDetails();
    void hugeCollectionIsListedWithoutSamples();

private:
    PackageFile place(const QString &name, const QByteArray &bytes);
    // Lives as long as the test object, so a file placed by one test is still there for the next.
    // The callers of place() therefore use different names.
    QTemporaryDir m_dir;
};

// Returns the directory and the name relative to it as separate parts, the pair that a preview is
// built from.
PackageFile TestFontPreview::place(const QString &name, const QByteArray &bytes)
{
    TestSupport::writeFile(m_dir.filePath(name), bytes);
    return {m_dir.path(), name};
}

// Qt Test calls this before the other slots and skips them if it fails, so the tests themselves
// need not check the directory.
void TestFontPreview::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Zero takes the plural like three does; the singular is for exactly one.
void TestFontPreview::faceCountText_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << "0 faces";
    QTest::newRow("one") << 1 << "1 face";
    QTest::newRow("three") << 3 << "3 faces";
}

void TestFontPreview::faceCountText()
{
    QFETCH(int, count);
    QFETCH(QString, text);
    QCOMPARE(FontPreview::faceCount(count), text);
}

void TestFontPreview::facesOfRealFonts_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("details");
    QTest::addColumn<QStringList>("names");

    // The lists follow the order of faces inside the file, which here starts with Bold, not
    // Regular. The two texts also differ on purpose: details name the regular face "Noto Sans
    // Regular", while its display name is just "Noto Sans".
    QTest::newRow("collection") << "fonts/NotoSans.ttc"
                                << QStringList{"NotoSans-Bold · Noto Sans Bold · 8708 glyphs",
                                               "NotoSans · Noto Sans Regular · 8708 glyphs",
                                               "NotoSans-Italic · Noto Sans Italic · 8708 glyphs",
                                               "NotoSans-BoldItalic · Noto Sans Bold Italic · 8708 glyphs"}
                                << QStringList{"Noto Sans Bold", "Noto Sans", "Noto Sans Italic",
                                               "Noto Sans Bold Italic"};
    QTest::newRow("OpenType with outlines in CFF")
        << "fonts/PlayfairDisplay-Regular.otf"
        << QStringList{"PlayfairDisplay-Regular · Playfair Display Regular · 851 glyphs"}
        << QStringList{"Playfair Display"};
    // A variable font counts as one face, however many instances it offers, and is described by
    // its default one, here Medium.
    QTest::newRow("variable font: its default instance")
        << "fonts/Mada-VF.ttf" << QStringList{"Mada-Medium · Mada Medium · 529 glyphs"}
        << QStringList{"Mada Medium"};
    QTest::newRow("no full name in its table: family and style")
        << "fonts/Mada-Regular.subset1.ttf" << QStringList{"Mada · Mada Regular · 2 glyphs"}
        << QStringList{"Mada Regular"};
    QTest::newRow("colour bitmap font")
        << "fonts/ss-emoji-apple.ttf" << QStringList{"SSEmoji-Beta · SS Emoji Beta · 112 glyphs"}
        << QStringList{"SS Emoji Beta"};
}

void TestFontPreview::facesOfRealFonts()
{
    QFETCH(QString, path);
    QFETCH(QStringList, details);
    QFETCH(QStringList, names);
    ZT_REQUIRE_FIXTURE(file, path);

    // Both lists are collected before anything is compared, so a missing, extra or misplaced face
    // shows up as a difference between whole lists.
    const QList<FontFace> faces = FontFace::readAll(TestSupport::readFile(file));
    QStringList actualDetails;
    QStringList actualNames;
    for (const FontFace &face : faces) {
        actualDetails.append(face.details());
        actualNames.append(face.displayName);
    }
    QCOMPARE(actualDetails, details);
    QCOMPARE(actualNames, names);
}

void TestFontPreview::notAFontHasNoFaces_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("text") << QByteArray("The quick brown fox");
    // The explicit length is needed because the bytes contain zeros: built from the bare literal,
    // the array would end before its first byte. The header announces five tables, but no table
    // record follows.
    QTest::newRow("a TrueType header and nothing more") << QByteArray("\x00\x01\x00\x00\x00\x05\x00\x40", 8);
    // The count field reads 0x7fffffff, over two thousand million faces, in a file of 12 bytes. A
    // reader that sized a list by it, or looped up to it without checking the end of the data,
    // would fail here.
    QTest::newRow("a collection header claiming many faces")
        << QByteArray("ttcf\x00\x01\x00\x00\x7f\xff\xff\xff", 12);
    const QString noto = TestSupport::fixturePath("fonts/NotoSans.ttc");
    // The row exists only when the sample font is found. 400 bytes keep the collection header and
    // its four face offsets (12 + 4 × 4 = 28 bytes) intact, so the reader gets past the header and
    // has to notice that the data behind it is cut off.
    if (!noto.isEmpty())
        QTest::newRow("a collection cut short") << TestSupport::readFile(noto).left(400);
}

void TestFontPreview::notAFontHasNoFaces()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(FontFace::readAll(bytes).isEmpty());
}

void TestFontPreview::collectionShowsEveryFaceInItsOwnFont()
{
    ZT_REQUIRE_FIXTURE(file, "fonts/NotoSans.ttc");
    FontPreview preview(place("Collection.ttc", TestSupport::readFile(file)));
    // No event loop has run since the constructor, so these checks see the state before loading:
    // no faces yet, but the sample field already filled with its default text.
    QCOMPARE(preview.toolbar()->info(), QStringLiteral("0 faces"));
    QCOMPARE(preview.sampleField()->placeholderText(), QStringLiteral("Sample text"));
    QCOMPARE(preview.sampleField()->text(), QStringLiteral("The quick brown fox jumps over the lazy dog"));
    QVERIFY(preview.sampleField()->maximumWidth() <= 260);
    // wait() runs the event loop for up to 20 seconds and returns false when the time is up. The
    // spy sees only signals emitted after it is made, so this pattern relies on the constructor
    // not emitting loaded itself.
    QSignalSpy loaded(&preview, &FontPreview::loaded);
    QVERIFY(loaded.wait(20000));

    QCOMPARE(preview.toolbar()->info(), QStringLiteral("4 faces"));
    FontFaceModel *model = preview.model();
    QCOMPARE(model->rowCount(), 4);
    // Same order as the faces in the file, because rows are matched to styles by index.
    const QStringList styles{"Bold", "Regular", "Italic", "Bold Italic"};
    for (int row = 0; row < model->rowCount(); ++row) {
        // Each face draws in itself, from the registered data, not in a stand-in.
        const QFontInfo info(model->font(row));
        // QFontInfo describes the font that Qt really matched, not the one asked for, so a
        // fallback font would be caught by its family or style name.
        QCOMPARE(info.family(), QStringLiteral("Noto Sans"));
        QCOMPARE(info.styleName(), styles[row]);
        QCOMPARE(model->data(model->index(row), Qt::ToolTipRole).toString(), model->face(row).details());
    }
    preview.resize(600, 500);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    QVERIFY(preview.faceList()->isVisible());
}

void TestFontPreview::sampleTextRedrawsEveryFaceWithinTwoLines()
{
    ZT_REQUIRE_FIXTURE(file, "fonts/NotoSans.ttc");
    FontPreview preview(place("Sample.ttc", TestSupport::readFile(file)));
    QSignalSpy loaded(&preview, &FontPreview::loaded);
    QVERIFY(loaded.wait(20000));
    preview.resize(500, 600);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));

    QListView *list = preview.faceList();
    // Asks the view for its rectangles anew on each call, so a call after a text change measures
    // the new layout.
    const auto heights = [list] {
        QList<int> out;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            out.append(list->visualRect(list->model()->index(row, 0)).height());
        return out;
    };
    preview.sampleField()->setText(QStringLiteral("Hi"));
    // Nothing runs the event loop between setText and this check, so the field has to hand its
    // text to the model immediately.
    QCOMPARE(preview.model()->sample(), QStringLiteral("Hi"));
    const QList<int> shortSample = heights();

    // A long sample wraps, so every block grows at once …
    const QString long1 = QStringLiteral("Jackdaws love my big sphinx of quartz ").repeated(3);
    preview.sampleField()->setText(long1);
    QCOMPARE(preview.model()->sample(), long1);
    const QList<int> longSample = heights();
    // Compared row by row, with the row number as the failure message, because a total could hide
    // one face that did not grow.
    for (int row = 0; row < shortSample.size(); ++row)
        QVERIFY2(longSample[row] > shortSample[row], qPrintable(QString::number(row)));

    // … but never past two lines a size: a much longer one takes no more room.
    preview.sampleField()->setText(long1.repeated(10));
    // The text is now 1,140 characters instead of 114, yet each row must keep exactly its earlier
    // height. That also shows that 114 characters were already enough to reach the limit.
    QCOMPARE(heights(), longSample);
}

void TestFontPreview::notAFontShowsPlaceholderOnlyOnceLoaded()
{
    FontPreview preview(place("Fake.ttf", QByteArray("definitely not a font").repeated(100)));
    preview.resize(400, 300);
    preview.show();
    auto *placeholder = preview.findChild<EmptyStateView *>();
    QVERIFY(placeholder);
    // Before loading ends, neither the list nor the error is visible, so a slow font does not look
    // like a broken one.
    QVERIFY(!placeholder->isVisible());
    QVERIFY(!preview.faceList()->isVisible());
    QSignalSpy loaded(&preview, &FontPreview::loaded);
    QVERIFY(loaded.wait(20000));
    QVERIFY(preview.isLoaded());
    QVERIFY(placeholder->isVisible());
    QCOMPARE(placeholder->title(), QStringLiteral("Can't load font"));
    QCOMPARE(preview.toolbar()->info(), QStringLiteral("0 faces"));
}

void TestFontPreview::fontIsRegisteredOnlyWhileShown()
{
    ZT_REQUIRE_FIXTURE(file, "fonts/PlayfairDisplay-Regular.otf");
    // A precondition: if the family were installed on the machine or left over from another
    // preview, the checks below would prove nothing.
    QVERIFY(!QFontDatabase::families().contains(QStringLiteral("Playfair Display")));
    {
        // The inner scope matters. It destroys the preview before the last check, and that
        // destruction is what has to take the family out of the database again.
        FontPreview preview(place("Playfair.otf", TestSupport::readFile(file)));
        QSignalSpy loaded(&preview, &FontPreview::loaded);
        QVERIFY(loaded.wait(20000));
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Playfair Display")));
    }
    QVERIFY(!QFontDatabase::families().contains(QStringLiteral("Playfair Display")));
}

void TestFontPreview::copyTakesTheSelectedFacesDetails()
{
    ZT_REQUIRE_FIXTURE(file, "fonts/NotoSans.ttc");
    FontPreview preview(place("Copy.ttc", TestSupport::readFile(file)));
    QSignalSpy loaded(&preview, &FontPreview::loaded);
    QVERIFY(loaded.wait(20000));
    preview.show();
    QListView *list = preview.faceList();
    // Row 2 is the third face. Picking a row other than the first makes an action that ignores the
    // selection fail.
    list->setCurrentIndex(list->model()->index(2, 0));
    const QList<QAction *> actions = list->actions();
    // The list must carry a single action, which makes first() the copy action. It is triggered
    // directly, so the test does not depend on keyboard focus.
    QCOMPARE(actions.size(), 1);
    QCOMPARE(actions.first()->shortcut(), QKeySequence(QKeySequence::Copy));
    actions.first()->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), preview.model()->face(2).details());
}

// A collection that claims 100,000 faces is never registered (the font database would read every one on
// the UI thread): its faces are listed without samples, and the strip says why.
void TestFontPreview::hugeCollectionIsListedWithoutSamples()
{
    ZT_REQUIRE_FIXTURE(file, "fonts/Mada-Regular.subset1.ttf");
    // A collection of 100 faces, every one the same font: its tables' offsets moved past the header.
    QByteArray font = TestSupport::readFile(file);
    // Each byte goes through quint8 first because char may be signed: a byte such as 0xF0 would
    // otherwise be extended with ones and spoil the higher bits.
    const auto get32 = [](const QByteArray &b, int at) {
        return quint32(quint8(b[at])) << 24 | quint32(quint8(b[at + 1])) << 16 |
               quint32(quint8(b[at + 2])) << 8 | quint32(quint8(b[at + 3]));
    };
    // Writes the highest byte first, over four bytes that must already exist; it does not grow the
    // array.
    const auto put32 = [](QByteArray &b, int at, quint32 v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    const int faces = 100;
    // Where the font begins: 12 bytes of collection header and one 4-byte offset for each face, so
    // 12 + 400 = 412.
    const quint32 start = 12 + 4 * faces;
    const int tables = (quint8(font[4]) << 8) | quint8(font[5]);
    // Table records are 16 bytes each and follow the font's 12-byte header, with the table offset
    // 8 bytes into the record, so the first one is at byte 20. Offsets in a collection count from
    // the start of the file, hence each grows by 412.
    for (int t = 0; t < tables; ++t)
        put32(font, 12 + 16 * t + 8, get32(font, 12 + 16 * t + 8) + start);
    QByteArray collection("ttcf\0\x01\0\0", 8);
    collection.append(4, '\0');
    put32(collection, 8, faces);
    // Every entry holds the same offset, so a hundred faces share one copy of the font and the
    // file stays small.
    for (int i = 0; i < faces; ++i) {
        collection.append(4, '\0');
        put32(collection, 12 + 4 * i, start);
    }
    collection.append(font);
    collection.append(8192, '\0'); // FreeType wants a file of some size for so many faces

    // Taken before the preview exists and compared after loading, this count shows that no family
    // was registered along the way.
    const int fontsBefore = QFontDatabase::families().size();
    FontPreview preview(place("Many.ttc", collection));
    QSignalSpy loaded(&preview, &FontPreview::loaded);
    QVERIFY(loaded.wait(20000));
    QCOMPARE(preview.model()->rowCount(), faces);
    QVERIFY(!preview.model()->hasSamples());
    QCOMPARE(preview.toolbar()->info(),
             QStringLiteral("100 faces \u00B7 too many faces or names to show samples"));
    QCOMPARE(QFontDatabase::families().size(), fontsBefore);
    preview.resize(600, 500);
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
}

// Q_OBJECT classes declared in a .cpp file need their generated moc source included in that same
// file, after the class.
QTEST_MAIN(TestFontPreview)
#include "tst_fontpreview.moc"
