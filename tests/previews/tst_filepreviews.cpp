/*
 * Drives the preview widgets as a user would meet them: a test writes bytes into a temporary
 * package folder, builds a preview on them, shows it, waits for its background load and then reads
 * back what the strip, summary and dump display. Loading is asynchronous, so content may only be
 * checked once isLoaded() is true, while the strip's caption for a binary is there from the start.
 * Tests of the strip and the checkerboard work on geometry and pixels and need no file. The last
 * two tests cover the worker threads: results that outlive their preview, and the priority the
 * work runs at.
 */
#include "platform/PreviewThreads.h"
#include "previews/text/BinaryPreview.h"
#include "previews/text/MachOSummary.h"
#include "previews/text/TextPreview.h"
#include "widgets/Checkerboard.h"
#include "widgets/CodeTextView.h"
#include "widgets/FindBar.h"
#include "widgets/LoadingView.h"
#include "widgets/PreviewToolbar.h"
#include "widgets/SegmentedControl.h"

#include "MachOBuilder.h"
#include "PreviewTestSupport.h"
#include "TestSupport.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest/QtTest>

#include <cerrno>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Whether a strip shows its whole text or a prefix of it ending in "…".
bool endElided(const QString &shown, const QString &whole)
{
    // The size check rejects a lone "…", which would otherwise pass because every string starts
    // with the empty one. "375×667…" passes for a text that begins with 375×667, since the prefix
    // is compared after the ellipsis is cut off.
    return shown == whole ||
           (shown.size() > 1 && shown.endsWith(QChar(0x2026)) && whole.startsWith(shown.chopped(1)));
}

QStringList summaryTexts(const MachOSummary &summary)
{
    // The search goes through all descendants by object name, so a label counts only if it is
    // named summaryText. Callers compare the list with its order, which makes the order of the
    // labels in the object tree part of what is tested.
    QStringList texts;
    for (const QLabel *label : summary.findChildren<QLabel *>(QStringLiteral("summaryText")))
        texts << label->text();
    return texts;
}

// The dividers placed directly in a preview's column (not those inside its parts).
int dividerCount(const QWidget &preview)
{
    // QLabel and other widgets derive from QFrame too, so the type alone doesn't make a divider;
    // the HLine shape does. Hidden dividers are counted as well, so a count of 0 means none was
    // added, not just that none is shown.
    int count = 0;
    for (const QFrame *frame : preview.findChildren<QFrame *>(Qt::FindDirectChildrenOnly))
        if (frame->frameShape() == QFrame::HLine)
            ++count;
    return count;
}

} // namespace

// One temporary folder serves all tests and goes away with this object. Files stay in it from one
// test to the next, so a new test should pick a relative path that others don't rely on.
class TestFilePreviews : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;

    // Returns the package root and the path inside it separately, the form in which the previews
    // take a file.
    PackageFile write(const QString &relative, const QByteArray &bytes)
    {
        TestSupport::writeFile(m_root.filePath(relative), bytes);
        return {m_root.path(), relative};
    }

    // Returns before the bytes are loaded, so callers wait for isLoaded() first. Every call writes
    // to the same path; a test that needs two binaries side by side has to name them itself
    // through write().
    std::unique_ptr<BinaryPreview> showBinary(const QByteArray &bytes)
    {
        auto preview = std::make_unique<BinaryPreview>(write(QStringLiteral("Payload/App.app/bin"), bytes));
        preview->resize(700, 500);
        preview->show();
        return preview;
    }

public:
    // QTEST_MAIN calls this before it constructs the application object, so the isolation is in
    // place by the time Qt starts up.
    static void initMain() { isolatePreviewTest(); }

private slots:
    // --- the shared strip and backdrop

    void toolbarInsetsAndControls()
    {
        PreviewToolbar toolbar(QStringLiteral("3 faces"));
        auto *field = new QLineEdit;
        toolbar.addTrailing(field);
        toolbar.resize(400, toolbar.sizeHint().height());
        toolbar.show();
        const QMargins margins = toolbar.layout()->contentsMargins();
        QCOMPARE(margins.left(), 14);
        QCOMPARE(margins.right(), 14);
        QCOMPARE(margins.top(), 6);
        QCOMPARE(margins.bottom(), 6 + 1); // and the divider line
        QCOMPARE(toolbar.info(), QStringLiteral("3 faces"));
        // QRect::right() is the last column inside the rectangle, hence the extra 1: in a strip
        // 400 wide the field ends at column 400 - 1 - 14 = 385.
        QVERIFY(field->geometry().right() == toolbar.width() - 1 - 14); // at the trailing edge
        const QImage image = toolbar.grab().toImage();
        // Samples the bottom pixel row halfway along the 400-wide strip, where the extra pixel of
        // bottom margin leaves room for the divider.
        QCOMPARE(image.pixel(200, image.height() - 1), toolbar.palette().color(QPalette::Mid).rgb());
    }

    void toolbarTextGivesWayToItsControls_data()
    {
        QTest::addColumn<int>("width"); // 0: the toolbar's own minimum
        QTest::addColumn<bool>("field");
        QTest::addColumn<bool>("wrapped");
        QTest::newRow("default width") << 318 << false << false;
        QTest::newRow("default width, a field that wraps") << 318 << true << true;
        QTest::newRow("wide, a field that wraps") << 900 << true << false;
        QTest::newRow("its minimum") << 0 << true << true;
        QTest::newRow("its minimum, no field") << 0 << false << false;
    }

    void toolbarTextGivesWayToItsControls()
    {
        QFETCH(int, width);
        QFETCH(bool, field);
        QFETCH(bool, wrapped);
        const QString whole = QStringLiteral("375×667 · 30 fps · 6.0s · 48 layers · Bodymovin 4.4.26");
        PreviewToolbar toolbar(whole);
        auto *modes = new SegmentedControl({"Animation", "Tree", "Source"});
        // Owned by the toolbar once added, by this test until then.
        auto filterOwner = std::make_unique<QLineEdit>();
        // The raw pointer stays usable after the owner below lets go, because the toolbar then
        // keeps the widget alive until the end of the test.
        QLineEdit *filter = filterOwner.get();
        filter->setFixedWidth(160);
        // release() runs only when field is true, thanks to the short circuit, and its non-null
        // result lets the branch be taken. Without a field the unique_ptr keeps the widget and
        // deletes it, so it neither leaks nor is deleted twice.
        if (field && filterOwner.release())
            toolbar.addTrailing(filter, PreviewToolbar::Overflow::wraps);
        toolbar.addTrailing(modes);
        // Must follow the addTrailing() calls, since the minimum depends on the controls in the
        // strip.
        if (width == 0)
            width = toolbar.minimumSizeHint().width();
        // Keeps the 318 rows meaningful: were the minimum larger, they would test a width below
        // what the toolbar says it can take.
        QVERIFY(toolbar.minimumSizeHint().width() <= 318);
        toolbar.resize(width, toolbar.sizeHint().height());
        toolbar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&toolbar));
        // Wrapping is settled by layout work that may come after the window is exposed, so this
        // polls. The height is compared only after another round of events, because a second row
        // changes the size hint that the strip has to follow.
        QTRY_COMPARE(toolbar.isWrapped(), wrapped);
        QCoreApplication::processEvents();
        QCOMPARE(toolbar.height(), toolbar.sizeHint().height());

        QCOMPARE(toolbar.infoLabel()->toolTip(), whole);
        const QString shown = toolbar.shownInfo();
        QVERIFY2(endElided(shown, whole), qPrintable(shown));
        QVERIFY2(shown.startsWith(QStringLiteral("375×667")), qPrintable(shown));
        if (width >= 900)
            QCOMPARE(shown, whole);
        // The text is what shrinks; the segmented control must keep its full preferred width even
        // at the toolbar's minimum.
        QCOMPARE(modes->width(), modes->sizeHint().width());
        QList<QWidget *> parts{toolbar.infoLabel(), modes};
        if (field)
            parts.append(filter);
        for (const QWidget *part : parts)
            QVERIFY2(toolbar.rect().contains(part->geometry()), part->metaObject()->className());
        QVERIFY(toolbar.infoLabel()->geometry().right() < modes->x());
        if (field) {
            QCOMPARE(filter->width(), 160);
            // bottom() is the last row inside the control, so a larger y puts the field entirely
            // below it. Unwrapped, the order from left to right is text, field, modes.
            if (wrapped)
                QVERIFY(filter->y() > modes->geometry().bottom());
            else
                QVERIFY(filter->geometry().right() < modes->x());
        }

        // A shorter text that fits shows whole; the controls stay where they were.
        const QRect before = modes->geometry();
        toolbar.setInfo(QStringLiteral("3 faces"));
        QCoreApplication::processEvents();
        QCOMPARE(toolbar.shownInfo(), QStringLiteral("3 faces"));
        QCOMPARE(toolbar.infoLabel()->toolTip(), QStringLiteral("3 faces"));
        QCOMPARE(modes->geometry(), before);
    }

    void checkerboardTilesFromTheTopLeft()
    {
        // 25 × 15: three columns and two rows, the last ones cut at the edge; nothing opaque.
        QImage image(25, 15, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, so without this the squares left unpainted would
        // have random alpha.
        image.fill(Qt::transparent);
        QPalette palette;
        palette.setColor(QPalette::WindowText, Qt::black);
        {
            // The inner scope ends the painter before the image is read.
            QPainter painter(&image);
            Checkerboard::paint(painter, image.rect(), palette);
        }
        // Squares carry 5% of the text colour: 0.05 × 255 = 12.75, rounded to 13. The comparison
        // allows a difference of 1 for rounding while painting.
        const int filled = qRound(0.05 * 255);
        for (int r = 0; r <= 1; ++r)
            for (int c = 0; c <= 2; ++c) {
                // Samples the middle of each 10-pixel square, clamped to the image: column 2 would
                // be x = 25 and becomes 24, row 1 would be y = 15 and becomes 14. Squares with an
                // even r + c are filled, so the top left one is.
                const int alpha = qAlpha(image.pixel(std::min(c * 10 + 5, 24), std::min(r * 10 + 5, 14)));
                QVERIFY2(std::abs(alpha - ((r + c) % 2 == 0 ? filled : 0)) <= 1,
                         qPrintable(QString::number(alpha)));
            }
        // With that attribute Qt would expect the widget to cover all its pixels, yet the gaps
        // between the filled squares let the background through.
        QVERIFY(!Checkerboard().testAttribute(Qt::WA_OpaquePaintEvent));
    }

    // --- text

    void textInfo_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("truncated");
        QTest::addColumn<QString>("info");

        // The count is the number of line feeds plus one, so text that ends in a line feed has an
        // empty last line: three feeds give 4. By the same rule empty text has 1 line.
        QTest::newRow("three lines ending in LF")
            << QStringLiteral("a\nb\nc\n") << false << QStringLiteral("4 lines");
        QTest::newRow("no line feed") << QStringLiteral("abc") << false << QStringLiteral("1 lines");
        QTest::newRow("empty") << QString() << false << QStringLiteral("1 lines");
        QTest::newRow("CR LF counts once")
            << QStringLiteral("a\r\nb\r\nc\r\n") << false << QStringLiteral("4 lines");
        QTest::newRow("a lone CR is no line feed")
            << QStringLiteral("a\rb") << false << QStringLiteral("1 lines");
        QTest::newRow("truncated") << QStringLiteral("x\ny") << true
                                   << QStringLiteral("2 lines \u00B7 showing first 2 MB");
    }

    void textInfo()
    {
        QFETCH(QString, text);
        QFETCH(bool, truncated);
        QFETCH(QString, info);
        QCOMPARE(TextPreview::info({text, truncated}), info);
    }

    void textPreviewLoadsWrappedText()
    {
        TextPreview preview(write(QStringLiteral("notes.txt"), "one\r\ntwo\r\nthree\r\n"));
        // Construction alone never finishes the load, so a caller can't read the text right away.
        QVERIFY(!preview.isLoaded());
        preview.resize(600, 400);
        preview.show();
        // A small file may be loaded before this line runs, so either the loading view is showing
        // or the load is already done.
        QVERIFY(preview.findChild<LoadingView *>()->isVisible() || preview.isLoaded());
        QTRY_VERIFY_WITH_TIMEOUT(preview.isLoaded(), 20000);
        QCOMPARE(preview.toolbar()->info(), QStringLiteral("4 lines"));
        QVERIFY(preview.codeView()->wraps());
        // The view hands back CR LF as it was in the file, although the line count treats the pair
        // as one break.
        QCOMPARE(preview.codeView()->text(), QStringLiteral("one\r\ntwo\r\nthree\r\n"));
        QVERIFY(preview.codeView()->isVisible());
    }

    void longTextShowsItsFirstTwoMegabytes()
    {
        // 16-byte lines: the first 2 MB hold exactly 131,072 line feeds.
        QByteArray log;
        const QByteArray line = "0123456789abcde\n";
        // 3 MB is a multiple of 16, so the log ends on a whole line. The 2 MB cut falls right
        // after a line feed too, and the empty line behind it makes the count 131,072 + 1.
        while (log.size() < 3 * 1024 * 1024)
            log += line;
        TextPreview preview(write(QStringLiteral("big.log"), log));
        preview.resize(600, 400);
        preview.show();
        QTRY_VERIFY_WITH_TIMEOUT(preview.isLoaded(), 30000);
        QCOMPARE(preview.toolbar()->info(), QStringLiteral("131073 lines \u00B7 showing first 2 MB"));
    }

    void unreadableTextIsEmpty()
    {
        // A link that leads out of the package reads as an unreadable file.
        QTemporaryDir elsewhere;
        TestSupport::writeFile(elsewhere.filePath(QStringLiteral("secret.txt")), "secret\nlines\n");
        QVERIFY(QFile::link(elsewhere.filePath(QStringLiteral("secret.txt")),
                            m_root.filePath(QStringLiteral("outside.txt"))));
        TextPreview preview({m_root.path(), QStringLiteral("outside.txt")});
        preview.show();
        QTRY_VERIFY_WITH_TIMEOUT(preview.isLoaded(), 20000);
        // The linked file has two line feeds and would show as 3 lines, so "1 lines" together with
        // the empty text proves that nothing of it was read. The load still has to finish, or the
        // preview would stay on its loading view.
        QCOMPARE(preview.toolbar()->info(), QStringLiteral("1 lines"));
        QCOMPARE(preview.codeView()->text(), QString());
    }

    // --- hex and Mach-O

    void machOShowsItsSummary()
    {
        using namespace MachOBuilder;
        const QByteArray binary = arm64({dylib("/usr/lib/libSystem.B.dylib"), encryption(1),
                                         dylib("@rpath/Flutter.framework/Flutter"),
                                         dylib("/System/Library/Frameworks/UIKit.framework/UIKit")});
        BinaryPreview preview(write(QStringLiteral("Payload/App.app/App"), binary));
        // Checked before the preview is shown or loaded: the caption doesn't depend on the bytes.
        QCOMPARE(preview.toolbar()->info(), QStringLiteral("Hex \u00B7 first 64 KB")); // from the start
        preview.resize(700, 500);
        preview.show();
        QTRY_VERIFY_WITH_TIMEOUT(preview.isLoaded(), 20000);

        MachOSummary *summary = preview.summary();
        QVERIFY(summary && summary->isVisible());
        QCOMPARE(summaryTexts(*summary), (QStringList{QStringLiteral("Mach-O"), QStringLiteral("arm64"),
                                                      QStringLiteral("FairPlay encrypted")}));
        // The encryption command sits between the library commands on purpose: it must not be
        // counted or end the scan early.
        QCOMPARE(summary->groupTitle(), QStringLiteral("3 linked libraries"));
        QVERIFY(!summary->isExpanded());
        QVERIFY(!summary->libraryList()->isVisible());
        QCOMPARE(dividerCount(preview), 1);

        // Toolbar, summary, divider, dump: in this order.
        auto *column = qobject_cast<QVBoxLayout *>(preview.layout());
        QList<QWidget *> order;
        // Layout items without a widget, such as spacers, return null here, and hidden widgets are
        // skipped, so only what the user sees is put in order.
        for (int i = 0; i < column->count(); ++i)
            if (QWidget *widget = column->itemAt(i)->widget(); widget && widget->isVisible())
                order << widget;
        QCOMPARE(order.size(), 4);
        QCOMPARE(order[0], preview.toolbar());
        QCOMPARE(order[1], summary);
        QCOMPARE(qobject_cast<QFrame *>(order[2])->frameShape(), QFrame::HLine);
        QCOMPARE(order[3], preview.codeView());
        QVERIFY(!preview.codeView()->wraps());
        // A 64-bit Mach-O starts with the magic number 0xfeedfacf, which appears byte by byte in
        // reverse when stored little-endian.
        QVERIFY(preview.codeView()->text().startsWith(QStringLiteral("00000000  cf fa ed fe")));

        summary->findChild<QToolButton *>(QStringLiteral("libraryGroup"))->click();
        QVERIFY(summary->isExpanded());
        QVERIFY(summary->libraryList()->isVisible());
        QCOMPARE(summary->libraryList()->text(),
                 QStringLiteral("/usr/lib/libSystem.B.dylib\n@rpath/Flutter.framework/Flutter\n"
                                "/System/Library/Frameworks/UIKit.framework/UIKit"));
        QVERIFY(summary->libraryList()->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(summary->findChild<QScrollArea *>()->height() <= MachOSummary::maxListHeight);
    }

    void universalAndThinVariants_data()
    {
        using namespace MachOBuilder;
        QTest::addColumn<QByteArray>("binary");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("group");

        // Both slices link the same library and the title counts it once. The Intel slice has no
        // encryption command at all, which has to read the same as the explicit 0 in the ARM one.
        const QByteArray arm = arm64({dylib("/usr/lib/libobjc.A.dylib"), encryption(0)});
        const QByteArray intel = thin(cpuX86_64, true, true, {dylib("/usr/lib/libobjc.A.dylib")});
        QTest::newRow("universal") << fat({arm, intel})
                                   << QStringList{"Mach-O", "arm64, x86_64", "Not encrypted"}
                                   << QStringLiteral("1 linked libraries");
        QTest::newRow("universal, swapped header")
            << fat({arm, intel}, true) << QStringList{"Mach-O", "arm64, x86_64", "Not encrypted"}
            << QStringLiteral("1 linked libraries");
        QTest::newRow("object without libraries")
            << thin(cpuArm64, true, true, {other(lcUuid)}) << QStringList{"Mach-O", "arm64", "Not encrypted"}
            << QString();
        QTest::newRow("big-endian 32-bit")
            << thin(cpuArm, false, false, {dylib("/usr/lib/libz.dylib")})
            << QStringList{"Mach-O", "arm", "Not encrypted"} << QStringLiteral("1 linked libraries");
    }

    void universalAndThinVariants()
    {
        QFETCH(QByteArray, binary);
        QFETCH(QStringList, texts);
        QFETCH(QString, group);
        const auto preview = showBinary(binary);
        QTRY_VERIFY_WITH_TIMEOUT(preview->isLoaded(), 20000);
        QVERIFY(preview->summary());
        QCOMPARE(summaryTexts(*preview->summary()), texts);
        // An empty expected title stands for no group at all, as in the row whose binary carries
        // no library command.
        QCOMPARE(preview->summary()->hasLibraryGroup(), !group.isEmpty());
        QCOMPARE(preview->summary()->groupTitle(), group);
    }

    void noSummaryWithoutAReadableMachO_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // 70,000 bytes is more than the 65,536 the dump shows, so this row also tests the cut. The
        // fixed seed gives the same bytes on every run.
        QByteArray random(70000, '\0');
        QRandomGenerator generator(7);
        for (char &byte : random)
            byte = char(generator.bounded(256));
        random[0] = 0x12; // not a signature
        QTest::newRow("random bytes") << random;
        QTest::newRow("signature, under 16 bytes") << QByteArray::fromHex("cffaedfe0c000001");
        QTest::newRow("empty") << QByteArray();
    }

    void noSummaryWithoutAReadableMachO()
    {
        QFETCH(QByteArray, bytes);
        const auto preview = showBinary(bytes);
        QTRY_VERIFY_WITH_TIMEOUT(preview->isLoaded(), 20000);
        QVERIFY(!preview->summary());
        QCOMPARE(dividerCount(*preview), 0);
        QVERIFY(preview->codeView()->isVisible());
        // Counting one more than the line feeds works because the last row has none after it:
        // 65,536 bytes at 16 per row make 4,096 rows.
        if (bytes.size() > 65536)
            QCOMPARE(preview->codeView()->text().count(QLatin1Char('\n')) + 1, 4096);
    }

    void findBarInTheHexDump()
    {
        // The bytes 41 42 occur at offsets 0 and 4 and the zeros add no match, which gives the "1
        // of 2" below.
        const auto preview = showBinary(QByteArray("ABCDABCD") + QByteArray(100, '\0'));
        QTRY_VERIFY_WITH_TIMEOUT(preview->isLoaded(), 20000);
        QPlainTextEdit *area = preview->codeView()->textArea();
        QVERIFY(QTest::qWaitForWindowExposed(preview.get()));
        area->setFocus();
        // The shortcut goes to the text area, since that is where the focus is when a user presses
        // it; Escape is then sent to the bar's own field.
        QTest::keyClick(area, Qt::Key_F, Qt::ControlModifier);
        FindBar *bar = preview->codeView()->findBar();
        QVERIFY(bar->isVisible());
        QTest::keyClicks(bar->field(), QStringLiteral("41 42"));
        QTRY_COMPARE(bar->status(), QStringLiteral("1 of 2"));
        QTest::keyClick(bar->field(), Qt::Key_Escape);
        QVERIFY(!bar->isVisible());
    }

    // --- results that arrive too late

    void resultsForAClosedPreviewGoNowhere()
    {
        QByteArray big(3 * 1024 * 1024, 'x');
        const PackageFile text = write(QStringLiteral("late.txt"), big);
        const PackageFile binary = write(QStringLiteral("late.bin"), MachOBuilder::arm64({}) + big);
        // Each round lets the previews start and then deletes them, with files big enough that
        // work may still be running. There is nothing to compare: the test passes if no late
        // result touches a deleted preview.
        for (int i = 0; i < 3; ++i) {
            auto *textPreview = new TextPreview(text);
            auto *binaryPreview = new BinaryPreview(binary);
            textPreview->show();
            binaryPreview->show();
            QCoreApplication::processEvents();
            delete textPreview;
            delete binaryPreview;
        }
        // The order matters: first the workers finish, then the results they queued are delivered,
        // then deferred deletions run, which processEvents() leaves alone.
        PreviewThreads::pool()->waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // --- the threads previews work on

    void previewWorkYieldsToTheWindow()
    {
        // As many tasks at once as the pool has threads, so that every thread shows the priority work runs at.
        QThreadPool *pool = PreviewThreads::pool();
        const int threads = pool->maxThreadCount();
        QSemaphore arrived;
        QSemaphore go;
        QMutex lock;
        QList<int> nice;
        QList<QFuture<void>> tasks;
        // Each task reports its arrival and then blocks until all have arrived, so no thread can
        // take two of them. With 4 threads, 4 tasks must be running at the same moment.
        for (int i = 0; i < threads; ++i)
            tasks += PreviewThreads::run([&] {
                // getpriority() can return -1 as a valid niceness, so only errno tells a failure,
                // and it has to be cleared first. -100 lies outside the range of nice values and
                // can't match the expected one.
                errno = 0;
                const int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
                {
                    // The lock guards the list shared by the workers. Its scope must close before
                    // go.acquire(), or the first task would block while holding it and the others
                    // could never arrive.
                    QMutexLocker locked(&lock);
                    nice.append(errno == 0 ? value : -100);
                }
                arrived.release();
                go.acquire();
            });
        QVERIFY(arrived.tryAcquire(threads, 10000));
        go.release(threads);
        for (QFuture<void> &task : tasks)
            task.waitForFinished();
        QCOMPARE(nice.size(), threads);
        for (int value : std::as_const(nice))
            QCOMPARE(value, PreviewThreads::niceness());
        // A higher nice value means a lower priority, so the workers give way to the thread that
        // runs the window.
        QVERIFY(PreviewThreads::niceness() > ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())));
    }
};

// The class is defined in a .cpp file, so its generated meta-object code has to be included below
// it for the slots to be found and the test to link.
QTEST_MAIN(TestFilePreviews)
#include "tst_filepreviews.moc"
