/*
 * Drives a preview widget for JSON and property list files, with an optional animation mode, from
 * file bytes to what its header, mode control, tree and source text show. Most tests write a
 * document into one shared temporary folder, open it in a shown widget and turn the event loop
 * until the widget reports that it has loaded; checks placed before that wait pin down the state
 * while loading. Two further groups go deeper: containers whose children are built on a worker
 * thread after the tree expands them, and the value list on its own, where column widths, wrapping
 * and copying are measured. Shown widgets matter throughout, since visibility and geometry are
 * part of what is compared.
 */
#include "previews/lottie/LottieCanvas.h"
#include "previews/lottie/LottiePlayback.h"
#include "previews/lottie/LottiePlayerView.h"
#include "previews/structured/StructuredPreview.h"
#include "previews/structured/TreeValueList.h"
#include "previews/structured/TreeValueModel.h"
#include "widgets/CodeTextView.h"
#include "widgets/PreviewToolbar.h"
#include "widgets/SegmentedControl.h"
#include "widgets/Typography.h"

#include "PreviewTestSupport.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

namespace {

// This is a ceiling, not a delay: the waiting macros return as soon as their condition holds, so a
// large value costs time only in a failing run.
constexpr int patience = 20000; // ms; loading runs on worker threads of a busy machine

// One layer with a red 40×20 rectangle centred on a 64×32 canvas. The header figures follow from
// it: frames 0 to 60 at 30 per second give 2.0s. Changing a number here means changing the
// expected summaries in the tests below.
const QByteArray lottieJson =
    R"({"v":"5.7.4","fr":30,"ip":0,"op":60,"w":64,"h":32,"layers":[{"ddd":0,"ind":1,"ty":4,"ks":{},"shapes":[)"
    R"({"ty":"rc","s":{"a":0,"k":[40,20]},"p":{"a":0,"k":[32,16]},"r":{"a":0,"k":0}},)"
    R"({"ty":"fl","c":{"a":0,"k":[1,0,0,1]},"o":{"a":0,"k":100}}],"ip":0,"op":60,"st":0}]})";

} // namespace

// The temporary folder lives as long as the test object, so files stay readable for the whole run
// and go away with it. Tests share the folder and some reuse a file name, so none may rely on
// finding it empty.
class TestStructuredPreview : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;

    // The file has to be on disk before a preview is built on it, which is why the write and the
    // returned location are joined in one call. The relative part is kept apart from the root, as
    // the preview expects.
    PackageFile write(const QString &relative, const QByteArray &bytes)
    {
        TestSupport::writeFile(m_root.filePath(relative), bytes);
        return {m_root.path(), relative};
    }

    // Returns with loading possibly still under way, so callers wait for isLoaded() before looking
    // at content. The widget is shown here because isVisible() on a child is true only when its
    // ancestors are shown too. The caller owns the preview, and its destruction ends the test's
    // use of the file.
    static std::unique_ptr<StructuredPreview> show(const PackageFile &file, StructuredPreview::Format format,
                                                   bool animated)
    {
        auto preview = std::make_unique<StructuredPreview>(file, format, animated);
        preview->resize(800, 500);
        preview->show();
        return preview;
    }

private slots:
    // A failure here makes Qt Test skip the remaining test functions, so none of them runs without
    // a folder to write to.
    void initTestCase() { QVERIFY(m_root.isValid()); }

    // Checks the mode switch in both directions: the control changes the preview's mode, and
    // setMode() moves the control's selection back.
    void jsonOpensAsACollapsedTree()
    {
        // The keys are deliberately out of order in the file (b, a, url), so finding "a" in row 0
        // and "url" in row 2 shows that the tree sorts them.
        const auto preview = show(write("data.json", R"({"b":{"x":1},"a":[1,2,3],"url":"a/b"})"),
                                  StructuredPreview::Format::json, false);
        QCOMPARE(preview->mode(), StructuredPreview::Mode::tree);
        // No event loop has run since the preview was made, so a result from a worker cannot have
        // been delivered yet. Moved below the wait, this check would fail.
        QVERIFY(!preview->modeControl()->isEnabled()); // until parsed
        QTRY_VERIFY_WITH_TIMEOUT(preview->isLoaded(), patience);
        QCOMPARE(preview->toolbar()->info(), QStringLiteral("Dictionary · 3 items"));
        QCOMPARE(preview->modeControl()->labels(), (QStringList{"Tree", "Source"}));
        QVERIFY(preview->modeControl()->isEnabled());

        TreeValueList *tree = preview->treeView();
        QVERIFY(tree && tree->isVisible());
        QAbstractItemModel *model = tree->model();
        QCOMPARE(model->rowCount(), 3);
        // Columns are key, type and value, in that order; a container has its child count in place
        // of a value.
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("a"));
        QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("Array"));
        QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("3 items"));
        QCOMPARE(model->rowCount(model->index(0, 0)), 3);
        // Row 2 is "url", a plain string, so it must not offer an expander.
        QVERIFY(!model->hasChildren(model->index(2, 0)));
        for (int row = 0; row < model->rowCount(); ++row)
            QVERIFY(!tree->isExpanded(model->index(row, 0)));
        // Array children are labelled by position counted from 0, so "Item 1" is the second
        // element, the number 2.
        const QModelIndex item = model->index(1, 0, model->index(0, 0));
        QCOMPARE(item.data().toString(), QStringLiteral("Item 1"));
        QCOMPARE(model->parent(item), model->index(0, 0));

        // The mode control switches to the source, written with sorted keys.
        preview->modeControl()->setCurrent(1);
        QCOMPARE(preview->mode(), StructuredPreview::Mode::source);
        QVERIFY(preview->sourceView() && preview->sourceView()->isVisible());
        // The written source keeps its indentation whole: it scrolls sideways rather than wrapping.
        QVERIFY(!preview->sourceView()->wraps());
        // Sorting applies to the text as well: "a" comes first although the file begins with "b".
        QVERIFY(preview->sourceView()->text().startsWith(QStringLiteral("{\n  \"a\" : [")));
        // The slash must come out as it is, not escaped as "\/", which JSON would also permit.
        QVERIFY(preview->sourceView()->text().contains(QStringLiteral("\"url\" : \"a/b\"")));
        preview->setMode(StructuredPreview::Mode::tree);
        QCOMPARE(preview->modeControl()->current(), 0);
        QVERIFY(tree->isVisible());
    }

    void unparsableFileShowsRawTextInSourceMode()
    {
        // Both the array and the object are left open, so no parser can accept the text, yet it is
        // valid UTF-8 and can be compared whole with what the source view shows.
        const QByteArray text = "{\"a\": [1, 2";
        const auto preview = show(write("cut.json", text), StructuredPreview::Format::json, false);
        QTRY_VERIFY_WITH_TIMEOUT(preview->isLoaded(), patience);
        QCOMPARE(preview->toolbar()->info(), QStringLiteral("Could not parse — showing raw text"));
        QVERIFY(!preview->modeControl()->isEnabled());
        QCOMPARE(preview->mode(), StructuredPreview::Mode::source);
        QCOMPARE(preview->modeControl()->current(), 1);
        // The tree is absent rather than hidden, so code that uses treeView() has to allow for
        // null after a failed parse.
        QVERIFY(!preview->treeView());
        QCOMPARE(preview->sourceView()->text(), QString::fromUtf8(text));
        QVERIFY(preview->sourceView()->wraps()); // raw text may be all one line
    }

    // A document beyond the tree's budget is shown as text with the reason: parsing it would build many
    // times its size in memory. Sparse 2 GB files stand for huge ones.
    void largeDocumentShowsTextWithTheReason_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("json");
        QTest::newRow("JSON") << "big.json" << true;
        QTest::newRow("property list") << "big.plist" << false;
    }

    void largeDocumentShowsTextWithTheReason()
    {
        QFETCH(QString, name);
        QFETCH(bool, json);
        const StructuredPreview::Format format =
            json ? StructuredPreview::Format::json : StructuredPreview::Format::plist;
        // Only the first bytes are real text. Extending the file keeps them and fills the rest
        // with zeros, so the start can still be recognised in the source view.
        const PackageFile file = write(name, "{\"a\": 1,\n");
        QFile sparse(file.absolutePath());
        // The cast comes before the shift because 2 << 30 does not fit a 32-bit int. The result is
        // 2,147,483,648 bytes, which the header rounds in decimal units to 2.15 GB.
        QVERIFY(sparse.resize(std::int64_t(2) << 30));
        const auto preview = show(file, format, false);
        QTRY_VERIFY_WITH_TIMEOUT(preview->isLoaded(), patience);
        QCOMPARE(preview->toolbar()->info(),
                 QStringLiteral("Too large to show as a tree (2.15 GB); showing text"));
        QCOMPARE(preview->mode(), StructuredPreview::Mode::source);
        // Null items show that no tree was built at all, not merely that the text was put in front
        // of one.
        QVERIFY(!preview->items());
        QVERIFY(preview->sourceView()->text().startsWith(QStringLiteral("{\"a\": 1,")));
    }

    void lottieJsonOpensOnItsAnimation()
    {
        const auto preview = show(write("anim.json", lottieJson), StructuredPreview::Format::json, true);
        // With the animated flag set, the mode and the player are there at once, before the file
        // has been read; only the summary and the frames need waiting for.
        QCOMPARE(preview->mode(), StructuredPreview::Mode::animation);
        QCOMPARE(preview->modeControl()->labels(), (QStringList{"Animation", "Tree", "Source"}));
        LottiePlayerView *player = preview->player();
        QVERIFY(player && player->isVisible());
        QVERIFY(!player->toolbar()); // the preview's own header carries the summary
        QTRY_VERIFY_WITH_TIMEOUT(preview->isLoaded(), patience);
        QCOMPARE(preview->toolbar()->info(),
                 QStringLiteral("64×32 · 30 fps · 2.0s · 1 layers · Bodymovin 5.7.4"));
        // The first rendered frame is not tied to isLoaded(), so it gets a wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(!player->canvas()->currentFrame().isNull(), patience);
        QVERIFY(player->playback()->playing());

        // Leaving the animation pauses it in place; coming back resumes it.
        preview->setMode(StructuredPreview::Mode::tree);
        // Tested without a wait, so setMode() has to pause the player before it returns; the same
        // holds for resuming below.
        QVERIFY(!player->canvas()->player()->isAnimationPlaying());
        preview->setMode(StructuredPreview::Mode::animation);
        QVERIFY(player->canvas()->player()->isAnimationPlaying());
    }

    // Beside the mode picker at the browser's default preview width, the Lottie summary keeps its first
    // figure and ends in "…"; the picker keeps its natural size and the whole summary is the tooltip.
    void lottieSummaryGivesWayToThePicker()
    {
        const auto preview = show(write("anim.json", lottieJson), StructuredPreview::Format::json, true);
        preview->resize(318, 450);
        QTRY_VERIFY_WITH_TIMEOUT(preview->isLoaded(), patience);
        // Lets pending layout work triggered by the new summary text run, so that the geometry
        // read below is settled.
        QCoreApplication::processEvents();
        const QString whole = QStringLiteral("64×32 · 30 fps · 2.0s · 1 layers · Bodymovin 5.7.4");
        PreviewToolbar *strip = preview->toolbar();
        QCOMPARE(strip->info(), whole);
        QCOMPARE(strip->infoLabel()->toolTip(), whole);
        // The shown text less its final "…" must be a prefix of the whole summary, and the size
        // check rules out a lone "…".
        const QString shown = strip->shownInfo();
        QVERIFY2(shown.size() > 1 && shown.endsWith(QChar(0x2026)) && whole.startsWith(shown.chopped(1)),
                 qPrintable(shown));
        QVERIFY2(shown.startsWith(QStringLiteral("64×32")), qPrintable(shown));
        QCOMPARE(preview->modeControl()->width(), preview->modeControl()->sizeHint().width());
        QVERIFY(strip->rect().contains(preview->modeControl()->geometry()));
        // QRect::right() is the last column inside the label, so a value below the picker's x
        // means that they share no pixel.
        QVERIFY(strip->infoLabel()->geometry().right() < preview->modeControl()->x());
    }

    // Unlike a plain JSON file that fails to parse, a file opened as an animation does not fall
    // back to its source: it stays in animation mode, counts as loaded and lets the player show
    // the failure.
    void brokenLottieJsonStaysOnTheFailedAnimation()
    {
        // The first 80 characters hold the version, timing and size complete and stop inside the
        // first layer, so the document begins plausibly but never closes.
        const auto preview =
            show(write("broken.json", lottieJson.left(80)), StructuredPreview::Format::json, true);
        QTRY_VERIFY_WITH_TIMEOUT(preview->isLoaded(), patience);
        QCOMPARE(preview->mode(), StructuredPreview::Mode::animation);
        QVERIFY(!preview->modeControl()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(preview->player()->showsFailure(), patience);
    }

    void provisioningProfileShowsItsPropertyList()
    {
        ZT_REQUIRE_FIXTURE(path, QStringLiteral("provisioning/isign_test.mobileprovision"));
        // The fixture is opened where it lies, with its own folder as the root, instead of being
        // copied into the temporary folder.
        const auto preview = show({QFileInfo(path).absolutePath(), QFileInfo(path).fileName()},
                                  StructuredPreview::Format::plist, false);
        QTRY_VERIFY_WITH_TIMEOUT(preview->isLoaded(), patience);
        QVERIFY(preview->toolbar()->info().startsWith(QStringLiteral("Dictionary · ")));
        QVERIFY(preview->treeView()->model()->rowCount() > 5);
        preview->setMode(StructuredPreview::Mode::source);
        // A provisioning profile wraps its property list in a signed container. Source text that
        // starts with the XML declaration shows that the list was taken out of that wrapper.
        QVERIFY(preview->sourceView()->text().startsWith(QStringLiteral("<?xml")));
    }

    // Opening a container of very many entries does not wait for them: they are made (and a
    // dictionary's keys sorted) on a preview thread and arrive by signal, while the row says it loads.
    void hugeContainerArrivesWithoutBlocking_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("lastKey");
        // The outer array makes the large container a child in row 0, so its entries are wanted
        // only when that row is expanded, not when the document opens.
        QByteArray array = "[[";
        for (int i = 0; i < 300000; ++i)
            array += QByteArray(i ? "," : "") + QByteArray::number(i);
        QTest::newRow("array of 300,000") << array + "]]" << 300000 << QStringLiteral("Item 299999");
        QByteArray dictionary = "[{";
        // Keys are written from k19999 down to k0, and k19999 is expected last. That needs numbers
        // within keys to be compared by value: in plain character order k9999 would come after
        // k19999.
        for (int i = 0; i < 20000; ++i)
            dictionary += QByteArray(i ? "," : "") + "\"k" + QByteArray::number(19999 - i) + "\":0";
        QTest::newRow("dictionary of 20,000") << dictionary + "}]" << 20000 << QStringLiteral("k19999");
    }

    void hugeContainerArrivesWithoutBlocking()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, count);
        QFETCH(QString, lastKey);
        const auto preview = show(write("huge.json", text), StructuredPreview::Format::json, false);
        QTRY_VERIFY_WITH_TIMEOUT(preview->isLoaded(), patience);
        TreeValueList *tree = preview->treeView();
        TreeValueModel *model = tree->valueModel();
        const QModelIndex huge = model->index(0, 0);
        // The row must report children before any are made; otherwise the view would offer nothing
        // to expand and the build would never start.
        QVERIFY(model->hasChildren(huge));
        // Connected before the expansion so that the insertion cannot be missed.
        QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
        tree->expand(huge);
        // Back at once, before the rows exist: they are inserted from the event loop.
        QCOMPARE(model->rowCount(huge), 0);
        QVERIFY(model->isLoading(huge));
        QVERIFY(model->index(0, 2).data().toString().endsWith(QStringLiteral(" · loading…")));
        QVERIFY(inserted.wait(patience));
        QCOMPARE(inserted.first().at(0).value<QModelIndex>(), huge);
        QCOMPARE(model->rowCount(huge), count);
        QVERIFY(!model->isLoading(huge));
        QCOMPARE(model->index(0, 2).data().toString(), QString::number(count) + QStringLiteral(" items"));
        QCOMPARE(model->index(count - 1, 0, huge).data().toString(), lastKey);
        // Once the rows are in, the model must not offer to fetch again, or the view could start
        // the build a second time.
        QVERIFY(!model->canFetchMore(huge));
        QTRY_VERIFY_WITH_TIMEOUT(tree->visualRect(model->index(0, 0, huge)).isValid(), patience);
    }

    // A preview that goes stops the making of children it started: what is left ends in "…".
    void previewThatGoesStopsItsPendingBuilds()
    {
        QByteArray text = R"({"a":[)";
        for (int i = 0; i < 500000; ++i)
            text += QByteArray(i ? "," : "") + QByteArray::number(i);
        auto preview = show(write("stopped.json", text + "]}"), StructuredPreview::Format::json, false);
        QTRY_VERIFY_WITH_TIMEOUT(preview->isLoaded(), patience);
        // This copy is read after the preview is gone, and it must see the children made for the
        // original, so copies of a value have to share them.
        const TreeValue a = preview->items()->at(0);
        preview->treeView()->expand(preview->treeView()->model()->index(0, 0));
        // Confirms that the build had not already finished, without which the test would prove
        // nothing. The order of the two conditions matters: children() can wait for the worker, so
        // it is asked only once the children are made.
        QVERIFY(!a.childrenMade() || a.children().size() < 500000);
        preview.reset();
        // Waits for the worker, if it is still at it.
        const QList<TreeValue> &children = a.children();
        QVERIFY(children.size() < 500000);
        // Even a build stopped at its very start must leave this closing entry, since last() needs
        // a list that is not empty.
        QCOMPARE(children.last().value(), QStringLiteral("…"));
    }

    void valuesAreCopiedAndShowAtMostThreeLines()
    {
        // The rows follow the keys: a has one line, b five, c three, and d is a container.
        const QList<TreeValue> items =
            TreeValue::make("Root",
                            PlistValue(PlistValue::Dictionary{{"a", "one line"},
                                                              {"b", "1\n2\n3\n4\n5"},
                                                              {"c", "1\n2\n3"},
                                                              {"d", PlistValue::Array{1}}}),
                            true)
                .children();
        TreeValueList list(items);
        list.resize(600, 400);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QAbstractItemModel *model = list.model();
        const int one = list.visualRect(model->index(0, 2)).height();
        const int five = list.visualRect(model->index(1, 2)).height();
        const int three = list.visualRect(model->index(2, 2)).height();
        QVERIFY(one > 0);
        // Five lines are as tall as three, which shows the cap; the comparison with one line below
        // shows that the cap is not lower than three.
        QCOMPARE(five, three);
        QVERIFY(three > 2 * one);

        // The current index is in the key column, yet the copy must take the row's value, with all
        // five lines and not just the three shown.
        list.setCurrentIndex(model->index(1, 0));
        list.setFocus();
        QTest::keyClick(&list, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("1\n2\n3\n4\n5"));
        QCOMPARE(list.currentValueText(), QStringLiteral("1\n2\n3\n4\n5"));
        list.setCurrentIndex(model->index(3, 2));
        list.copyCurrentValue();
        // A container has no text of its own, so its displayed summary is what gets copied.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("1 items"));

        // Keys get 140 to 260 of the width, types 72, with 10 between columns; in a narrow pane the key
        // gives way so that the value keeps room.
        const int nesting = 10 + 2 * list.indentation();
        list.resize(440, 400);
        QTRY_COMPARE(list.columnWidth(0), TreeValueList::minKeyWidth + nesting);
        QVERIFY(list.valueTextWidth() >= TreeValueList::minValueWidth);
        list.resize(2000, 400);
        QTRY_COMPARE(list.columnWidth(0), TreeValueList::maxKeyWidth + nesting);
        QCOMPARE(list.columnWidth(1), TreeValueList::typeWidth + 10);
        // Between the limits the value is held at its minimum and the key alone absorbs the
        // shortage.
        list.resize(380, 400);
        QTRY_VERIFY(list.columnWidth(0) < TreeValueList::minKeyWidth + nesting);
        QCOMPARE(list.valueTextWidth(), TreeValueList::minValueWidth);
        list.resize(200, 400);
        // The key has reached its own floor here, so from this width down the value is what
        // shrinks.
        QTRY_COMPARE(list.columnWidth(0), TreeValueList::narrowKeyWidth + nesting);
        QVERIFY(list.valueTextWidth() < TreeValueList::minValueWidth);
    }

    // At the preview's width in a window of the default size, values wrap and elide inside their
    // column: no text past the viewport's edge, whole words where they fit, at most 3 lines.
    void valuesFitANarrowPane()
    {
        const QString sentence = QStringLiteral(
            "This app needs the camera to scan codes and will never keep the pictures it takes "
            "for longer than the scan, nor send them anywhere at all.");
        const QString date = QStringLiteral("5 Mar 2025, 10:04:05");
        // Sorted by key, the long sentence lands in row 4, which the height comparison at the end
        // relies on.
        const QList<TreeValue> items =
            TreeValue::make("Root",
                            PlistValue(PlistValue::Dictionary{{"CFBundleShortVersionString", "1.0"},
                                                              {"Created", date},
                                                              {"Empty", PlistValue::Array{}},
                                                              {"Key", QByteArray(26, '\x5a')},
                                                              {"NSCameraUsageDescription", sentence}}),
                            true)
                .children();
        TreeValueList list(items);
        list.resize(318, 600);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        QAbstractItemModel *model = list.model();
        const int width = list.valueTextWidth();
        QVERIFY(width > 0);
        // The text must end inside the viewport, measured from where the value column starts, so
        // that nothing needs sideways scrolling.
        QVERIFY(list.columnViewportPosition(2) + width <= list.viewport()->width());
        // Widths and row heights below are measured in this font, so it has to match the one the
        // list uses for its values.
        const QFontMetrics metrics(Typography::monospace(Typography::Role::callout));
        QHash<QString, QStringList> shown;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString value = model->index(row, 2).data().toString();
            // The wrapping is computed by a static function from text and width alone, so it can
            // be checked line by line without reading pixels.
            const QStringList lines = TreeValueList::valueLines(value, width);
            QVERIFY(!lines.isEmpty() && lines.size() <= TreeValueList::maxValueLines);
            for (const QString &line : lines)
                QVERIFY2(metrics.horizontalAdvance(line) <= width, qPrintable(line));
            // The row is as tall as its lines.
            QTRY_VERIFY(list.visualRect(model->index(row, 2)).height() >=
                        lines.size() * metrics.lineSpacing());
            shown.insert(model->index(row, 0).data().toString(), lines);
        }
        QCOMPARE(shown.value("Empty"), QStringList{"0 items"});
        QCOMPARE(shown.value("CFBundleShortVersionString"), QStringList{"1.0"});
        QVERIFY(shown.value("Key").first().startsWith(QStringLiteral("26 bytes")));
        // Wrapped at word boundaries: joined again the lines give the date.
        QCOMPARE(shown.value("Created").join(QLatin1Char(' ')), date);
        const QStringList cut = shown.value("NSCameraUsageDescription");
        QCOMPARE(cut.size(), TreeValueList::maxValueLines);
        QVERIFY(cut.last().endsWith(QChar(0x2026)));
        // The first line must be an unbroken start of the sentence: eliding may touch the end of
        // the text but not what comes before.
        QVERIFY(sentence.startsWith(cut.first()));

        // Nothing is drawn in the spacing at the viewport's right edge (with no current row, whose frame
        // spans the whole width).
        list.setCurrentIndex(QModelIndex());
        // The grabbed image is in device pixels, hence the scaling by the ratio: with a spacing of
        // 10 and a ratio of 2, the last 18 pixel columns are examined.
        const QImage image = list.viewport()->grab().toImage();
        const int dpr = int(image.devicePixelRatio());
        // The reference colour comes from the strip itself, at its top right corner, so the whole
        // strip has to be one uniform colour for the test to pass.
        const QRgb background = image.pixel(image.width() - 1, 0);
        for (int y = 0; y < image.height(); ++y)
            for (int x = image.width() - (TreeValueList::columnSpacing - 1) * dpr; x < image.width(); ++x)
                QVERIFY2(image.pixel(x, y) == background,
                         qPrintable(QStringLiteral("ink at %1,%2").arg(x).arg(y)));

        // Wider, the sentence needs fewer lines and its row shrinks once relaid.
        const int tall = list.visualRect(model->index(4, 2)).height();
        list.resize(1400, 600);
        QTRY_VERIFY(list.visualRect(model->index(4, 2)).height() < tall);
    }
};

// Written out instead of using QTEST_MAIN because the isolation call has to run before the
// application object exists, and the macro leaves no place for it. The test object is declared
// after the application and so is destroyed first. The exit status is the number of failed tests,
// 0 when all pass.
int main(int argc, char **argv)
{
    isolatePreviewTest();
    QApplication app(argc, argv);
    TestStructuredPreview test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_structuredpreview.moc"
