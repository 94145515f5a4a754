// The asset catalog preview on catalogs built in code, read by the real listing tool: both readings
// stored, the info line in each mode, the filter and its no-results panel, the cells' texts and layout,
// the detail sheet, the table and raw views, export and "Save PNG…" (an export outliving its preview and
// cancelled from a later one), a catalog without bitmaps, a missing tool, hostile and truncated files,
// and the listing tool ended when the preview goes away.

#include "formats/Json.h"
#include "platform/PreviewThreads.h"
#include "previews/PreviewLog.h"
#include "previews/catalog/AssetCatalogExport.h"
#include "previews/catalog/AssetCatalogPreview.h"
#include "previews/catalog/AssetTableModel.h"
#include "previews/catalog/CarImageCell.h"
#include "previews/catalog/CarImageDetail.h"
#include "previews/catalog/CarImageGrid.h"
#include "previews/catalog/CarImageGridModel.h"
#include "widgets/CodeTextView.h"
#include "widgets/LoadingView.h"
#include "widgets/PreviewToolbar.h"
#include "widgets/SegmentedControl.h"
#include "widgets/Theme.h"

#include "PreviewTestSupport.h"
#include "SyntheticCatalog.h"
#include "TestSupport.h"

#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QThreadPool>
#include <QtEndian>
#include <QtTest/QtTest>

#include <csignal>
#include <sys/stat.h>

using SyntheticCatalog::Encoding;

namespace {

// Drives a whole preview the way a user would, against catalogs that are built in memory and
// written to disk. A test writes a file below a temporary package root, opens a preview on it,
// waits for it to load, then reads the state of its widgets, its signals and the files it saves.
// Text and layout rules are checked without a preview, by calling static functions on small tables
// of data. The two temporary folders, the clipboard, the log object and the thread pool are shared
// by the whole run, so a test should use file names of its own for what it writes.
const QString catalogPath = QStringLiteral("Payload/App.app/Assets.car");

// Three names with 4, 2 and 1 renditions (one of 1024 × 1024), and a colour that renders no bitmap.
QByteArray standardCatalog()
{
    // Each row begins with name, idiom, scale, width and height. The idiom numbers show in the
    // expected export names: 0 adds nothing, 1 gives ~iphone and 2 gives ~ipad, so {"AppIcon", 1,
    // 3, …} becomes AppIcon@3x~iphone.png. The encodings are mixed so that one load decodes all
    // three. Many tests count on these rows: 7 bitmaps in 3 groups, or 8 table rows with the
    // colour.
    return SyntheticCatalog::build({{"AppIcon", 2, 1, 20, 20, Encoding::raw, 200},
                                    {"AppIcon", 2, 2, 40, 40, Encoding::zlib, 210},
                                    {"AppIcon", 1, 2, 120, 120, Encoding::lzfseStored, 220},
                                    {"AppIcon", 1, 3, 180, 180, Encoding::raw, 230},
                                    {"Back/ICON", 0, 2, 1024, 1024, Encoding::zlib, 20},
                                    {"Back/ICON", 0, 1, 40, 20, Encoding::raw, 30},
                                    {"Logo", 1, 3, 87, 87, Encoding::raw, 120}},
                                   {"Tint"});
}

// Renditions large enough that writing them all takes a while: `count` of 512 × 512 under as many names.
QByteArray largeCatalog(int count)
{
    QList<SyntheticCatalog::Image> images;
    for (int i = 0; i < count; ++i)
        images.append({QByteArray("Large") + QByteArray::number(i), 0, 2, 512, 512, Encoding::zlib, i * 11});
    return SyntheticCatalog::build(images);
}

// Keeps the order of the groups, so comparing the result with a list checks the order as well as
// the names.
QStringList names(const QList<CarImageGroup> &groups)
{
    QStringList out;
    for (const CarImageGroup &group : groups)
        out.append(group.name);
    return out;
}

// Whether a strip shows its whole text or a prefix of it ending in "…".
bool endElided(const QString &shown, const QString &whole)
{
    // The size check rejects a lone "…": with its last character cut off it would be the empty
    // string, which is a prefix of every text. For "3 images · 7 renditions", "3 images…" passes
    // and "3 img…" does not.
    return shown == whole ||
           (shown.size() > 1 && shown.endsWith(QChar(0x2026)) && whole.startsWith(shown.chopped(1)));
}

// Whether `widget` lies wholly inside `pane`.
bool inside(const QWidget *widget, const QWidget *pane)
{
    // Maps the widget's corner into the pane's coordinates, so it also works through several
    // levels of nesting. `mapTo` needs `pane` to be an ancestor of `widget`.
    return pane->rect().contains(QRect(widget->mapTo(pane, QPoint(0, 0)), widget->size()));
}

// A rendition with its describing fields only and no picture, enough for the functions that make
// captions, tool tips and frame sizes. A scale of 0 stands for an unknown one.
CarImage image(const QString &name, double scale, const QString &idiom, QSize pixels)
{
    CarImage out;
    out.name = name;
    out.scale = scale;
    out.idiom = idiom;
    out.pixelSize = pixels;
    return out;
}

} // namespace

// One object runs all the slots, so its two folders last from the first test to the last. A slot
// whose name ends in _data fills the table for the slot of the same name, which then runs once for
// each row.
class TestAssetCatalogPreview : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    // Exports, saved images and the scripted tool go here, apart from the package in `m_root`. The
    // link test also needs a place that is really outside the package root.
    QTemporaryDir m_out;

    // Most callers use the default path, so a later catalog takes the place of an earlier one. A
    // preview that is still reading should be gone before the next call.
    PackageFile write(const QByteArray &bytes, const QString &relative = catalogPath)
    {
        TestSupport::writeFile(m_root.filePath(relative), bytes);
        return {m_root.path(), relative};
    }

    // The fixed size makes column counts and page layouts repeatable. The preview is returned
    // without being shown, so a test can look at its first state, resize it or attach a spy before
    // `load` shows it. `tool` lets a test put a missing or a never-ending program in place of the
    // listing tool.
    std::unique_ptr<AssetCatalogPreview> open(const PackageFile &file,
                                              const QString &tool = QStringLiteral(ZENTROPE_ASSETUTIL_EXE))
    {
        auto preview = std::make_unique<AssetCatalogPreview>(file, tool);
        preview->resize(760, 560);
        return preview;
    }

    // Shows the preview and waits until both readings are stored and every thumbnail is decoded.
    static bool load(AssetCatalogPreview &preview)
    {
        // The spy has to exist before `show`, or a signal sent early would be missed and the wait
        // would run to its end.
        QSignalSpy loaded(&preview, &AssetCatalogPreview::loaded);
        preview.show();
        // Two conditions, because the readings are stored before the thumbnails are finished:
        // `loaded` alone would let a test look at cells that have no image yet. Returns false
        // after 60 seconds, which the callers turn into a failure.
        return QTest::qWaitFor([&] { return loaded.count() > 0 && preview.isDecoded(); }, 60000);
    }

    // Saves a look at a view when ZENTROPE_PREVIEW_SHOTS names a folder (for checking by eye).
    static void shoot(QWidget *widget, const QString &name)
    {
        const QString folder = qEnvironmentVariable("ZENTROPE_PREVIEW_SHOTS");
        if (folder.isEmpty())
            return;
        // Lets pending layout and paint work happen first, so the picture shows the state the test
        // has just set.
        QCoreApplication::processEvents();
        widget->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
    }

public:
    static void initMain() { isolatePreviewTest(); }

private slots:
    void loadsBothReadingsTogether()
    {
        auto preview = open(write(standardCatalog()));
        // Checked before the preview is shown: the text, the loading page and the disabled export
        // button belong to the first state, not to a later step.
        QCOMPARE(preview->toolbar()->info(), QStringLiteral("Reading images…"));
        QVERIFY(qobject_cast<LoadingView *>(preview->currentPage()));
        QVERIFY(!preview->exportButton()->isEnabled());
        QVERIFY(load(*preview));

        QCOMPARE(names(*preview->groups()), QStringList({"AppIcon", "Back/ICON", "Logo"}));
        // 4 + 2 + 1 renditions in three groups. The colour is not counted here, as it has no
        // bitmap; the table below lists it.
        QCOMPARE(preview->toolbar()->info(), QStringLiteral("3 images · 7 renditions"));
        QCOMPARE(preview->currentPage()->findChild<CarImageGrid *>(), preview->grid());
        QCOMPARE(preview->grid()->model()->rowCount(), 3);
        QVERIFY(preview->exportButton()->isEnabled());
        QCOMPARE(preview->exportButton()->text(), QStringLiteral("Export All…"));
        QCOMPARE(preview->filterField()->placeholderText(), QStringLiteral("Filter"));
        QCOMPARE(preview->modeControl()->labels(), QStringList({"Images", "Table", "Raw"}));
        shoot(preview.get(), QStringLiteral("grid"));

        // The grid keeps only each group's best image, reduced to its cell; sizes stay those of the catalog.
        const CarImageGroup &back = preview->groups()->at(1);
        // `pixels()` still reports the size in the catalog, while the decoded picture is at most
        // 88 points wide: 88 pixels at a device ratio of 1, 176 at a ratio of 2. Texts and exports
        // must therefore not take their size from the thumbnail.
        QCOMPARE(back.best().pixels(), QSize(1024, 1024));
        QVERIFY(back.best().image.width() <= 88 * preview->devicePixelRatioF());
        for (const CarImage &other : back.renditions)
            if (other.id != back.best().id)
                QVERIFY(other.image.isNull());

        // Set before leaving the images mode, for two later checks: the table lists all 8 entries
        // in spite of the filter, and the filter still applies on the way back.
        preview->setFilter(QStringLiteral("logo"));
        // Goes through the control rather than `setMode`, so the link from the segments to the
        // mode is tested too.
        preview->modeControl()->setCurrent(1);
        QCOMPARE(preview->mode(), AssetCatalogPreview::Mode::table);
        const int listed = preview->tableModel()->rowCount();
        QCOMPARE(listed, 8); // the seven bitmaps and the colour
        QCOMPARE(preview->toolbar()->info(), QStringLiteral("8 renditions · via assetutil"));
        QVERIFY(!preview->filterField()->isVisibleTo(preview.get()));
        QVERIFY(!preview->exportButton()->isVisibleTo(preview.get()));
        QCOMPARE(preview->currentPage(), preview->table());
        shoot(preview.get(), QStringLiteral("table"));

        preview->setMode(AssetCatalogPreview::Mode::raw);
        QCOMPARE(preview->toolbar()->info(), QStringLiteral("8 renditions · via assetutil"));
        QCOMPARE(preview->rawView()->text(), preview->raw());
        QVERIFY(preview->rawView()->wraps());
        // The raw text is the tool's output and must parse as a JSON array. The optional is tested
        // first, since it is empty when parsing fails.
        const std::optional<QJsonValue> raw = Json::parse(preview->raw().toUtf8());
        QVERIFY(raw && raw->isArray());
        QTRY_VERIFY(preview->rawView()->isTextShown());
        shoot(preview.get(), QStringLiteral("raw"));

        preview->setMode(AssetCatalogPreview::Mode::images);
        QCOMPARE(preview->filter(), QStringLiteral("logo"));
        QVERIFY(preview->filterField()->isVisibleTo(preview.get()));
        // Only "Logo" matches, so the kept filter is applied again and not merely shown in its
        // field.
        QCOMPARE(preview->grid()->model()->rowCount(), 1);
    }

    // At the browser's default width the filter and the export move below the text; the mode picker keeps
    // its natural size, and the text its first figure, also while a filter is typed.
    void headerAtTheDefaultWidth()
    {
        auto preview = open(write(standardCatalog()));
        // Narrowed before loading, so the header is laid out at this width from the start.
        preview->resize(318, 560);
        QVERIFY(load(*preview));
        PreviewToolbar *strip = preview->toolbar();
        const QString whole = QStringLiteral("3 images · 7 renditions");
        // Run unfiltered and again after each filter, as neither typing nor the no-results page
        // may move the header. A failed comparison leaves only this lambda; the test is marked as
        // failed and goes on after the call.
        const auto check = [&](const char *when) {
            QCoreApplication::processEvents(); // the layout's own posted requests
            QVERIFY2(strip->isWrapped(), when);
            QCOMPARE(strip->info(), whole);
            QCOMPARE(strip->infoLabel()->toolTip(), whole);
            QVERIFY2(endElided(strip->shownInfo(), whole), qPrintable(strip->shownInfo()));
            QVERIFY2(strip->shownInfo().startsWith(QStringLiteral("3 images")),
                     qPrintable(strip->shownInfo()));
            QVERIFY(strip->infoLabel()->isVisible());
            for (QWidget *control : QList<QWidget *>{preview->filterField(), preview->exportButton(),
                                                     preview->modeControl(), strip->infoLabel()})
                QVERIFY2(inside(control, strip), qPrintable(control->metaObject()->className()));
            QCOMPARE(preview->modeControl()->width(), preview->modeControl()->sizeHint().width());
            QCOMPARE(preview->filterField()->width(), 160);
            // The second row, below the text and the mode picker, in its order.
            QVERIFY(preview->filterField()->y() >= preview->modeControl()->geometry().bottom());
            // Controls of different heights can have centres one pixel apart when halves are
            // rounded, hence the tolerance.
            QVERIFY(std::abs(preview->exportButton()->geometry().center().y() -
                             preview->filterField()->geometry().center().y()) <= 1);
            QVERIFY(preview->filterField()->x() < preview->exportButton()->x());
            QVERIFY(inside(strip, preview.get()));
            // The page may be nested in other widgets, so its top is mapped into the preview
            // before it is compared with the strip, which lies directly in the preview's
            // coordinates.
            QVERIFY(strip->geometry().bottom() <
                    preview->currentPage()->mapTo(preview.get(), QPoint(0, 0)).y());
        };
        check("unfiltered");
        shoot(preview.get(), QStringLiteral("narrow-header"));
        // "icon" leaves two groups in the grid and "zzz" none, so the second round checks the
        // header above the no-results panel.
        for (const QString &filter : {QStringLiteral("icon"), QStringLiteral("zzz")}) {
            preview->setFilter(filter);
            check(qPrintable(filter));
        }
        shoot(preview.get(), QStringLiteral("narrow-header-filtered"));

        // Without the filter and the export (other modes) there is one row again.
        preview->setMode(AssetCatalogPreview::Mode::table);
        // Retried, because the strip gets its new layout through the event loop and not within
        // `setMode`.
        QTRY_VERIFY(!strip->isWrapped());
        QCOMPARE(preview->modeControl()->width(), preview->modeControl()->sizeHint().width());
        QVERIFY(inside(preview->modeControl(), strip));
        QVERIFY(endElided(strip->shownInfo(), strip->info()));

        // Wide enough, everything shares one row and the text shows whole.
        preview->setMode(AssetCatalogPreview::Mode::images);
        preview->resize(900, 560);
        QTRY_VERIFY(!strip->isWrapped());
        QCOMPARE(strip->shownInfo(), whole);
        QVERIFY(std::abs(preview->exportButton()->geometry().center().y() -
                         preview->modeControl()->geometry().center().y()) <= 1);
        QVERIFY(preview->exportButton()->geometry().right() < preview->modeControl()->x());
    }

    // Checks the column set-up first, then one known entry, both in the model's list and through
    // the view's model.
    void tableColumns()
    {
        auto preview = open(write(standardCatalog()));
        QVERIFY(load(*preview));
        const QTableView *table = preview->table();
        QStringList titles;
        for (int column = 0; column < table->model()->columnCount(); ++column)
            titles.append(table->model()->headerData(column, Qt::Horizontal).toString());
        QCOMPARE(titles, QStringList({"Name", "Type", "Size", "Scale", "Idiom"}));
        QVERIFY(!table->isSortingEnabled());
        QCOMPARE(table->selectionMode(), QAbstractItemView::NoSelection);
        QCOMPARE(table->horizontalHeader()->sectionSize(AssetTableModel::scale), 50);
        QCOMPARE(table->horizontalHeader()->sectionResizeMode(AssetTableModel::scale), QHeaderView::Fixed);
        QCOMPARE(table->horizontalHeader()->sectionResizeMode(AssetTableModel::name), QHeaderView::Stretch);
        // Asks for 20 and expects 80, so the type column can't be dragged down until its text is
        // unreadable.
        table->horizontalHeader()->resizeSection(AssetTableModel::type, 20);
        QCOMPARE(table->horizontalHeader()->sectionSize(AssetTableModel::type), 80);
        const QList<AssetEntry> &entries = preview->tableModel()->entries();
        const auto logo = std::find_if(entries.begin(), entries.end(),
                                       [](const AssetEntry &e) { return e.name == "Logo"; });
        // Must come before `logo` is dereferenced, as the search gives `end()` when the name is
        // absent.
        QVERIFY(logo != entries.end());
        QCOMPARE(logo->size, QStringLiteral("87×87"));
        QCOMPARE(logo->scale, QStringLiteral("@3x"));
        // Holds only while row n of the model is entry n of the list; the table has no sorting
        // that could part them.
        const int row = int(logo - entries.begin());
        QCOMPARE(table->model()->index(row, AssetTableModel::idiom).data().toString(), logo->idiom);
    }

    // Space around the text is ignored and case makes no difference, but a space inside counts:
    // "\tlogo " finds "Logo", while "App Icon" does not find "AppIcon". Spaces alone act like no
    // filter and show all three groups.
    void filter_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("lower case") << "icon" << QStringList({"AppIcon", "Back/ICON"});
        QTest::newRow("upper case") << "ICON" << QStringList({"AppIcon", "Back/ICON"});
        QTest::newRow("spaces only") << "   " << QStringList({"AppIcon", "Back/ICON", "Logo"});
        QTest::newRow("tab and space around") << "\tlogo " << QStringList({"Logo"});
        QTest::newRow("a slash") << "/" << QStringList({"Back/ICON"});
        QTest::newRow("inner space kept") << "App Icon" << QStringList();
        QTest::newRow("nothing") << "zzz" << QStringList();
    }

    // Checks one filter at each place where it shows: the field, the filtered list, the grid's
    // rows, and the panel that replaces the grid when nothing matches.
    void filter()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, shown);
        auto preview = open(write(standardCatalog()));
        QVERIFY(load(*preview));
        preview->setFilter(filter);
        // The field keeps the text exactly as given, with its outer spaces. Trimming is for
        // matching only, or the text would change under the user's cursor.
        QCOMPARE(preview->filterField()->text(), filter);
        QCOMPARE(names(preview->filtered()), shown);
        QStringList rows;
        for (int row = 0; row < preview->gridModel()->rowCount(); ++row)
            rows.append(preview->gridModel()->group(row).name);
        QCOMPARE(rows, shown);
        // The info line counts every image whatever the filter shows.
        QCOMPARE(preview->toolbar()->info(), QStringLiteral("3 images · 7 renditions"));
        if (shown.isEmpty()) {
            QVERIFY(preview->noResultsView());
            QCOMPARE(preview->noResultsView()->title(), QStringLiteral("No Results for “%1”").arg(filter));
            QVERIFY(preview->noResultsView()->isVisibleTo(preview.get()));
            shoot(preview.get(), QStringLiteral("no-results"));
        } else {
            QVERIFY(!preview->noResultsView());
        }
        // Clears through the field, as a user does. The next checks don't wait, so the panel must
        // go and the rows come back within this call.
        preview->filterField()->clear();
        QVERIFY(!preview->noResultsView());
        QCOMPARE(preview->gridModel()->rowCount(), 3);
    }

    // The second line of a cell shows scale and size for a single rendition, and a count when
    // there are more.
    void cellTexts_data()
    {
        QTest::addColumn<CarImageGroup>("group");
        QTest::addColumn<QString>("secondary");
        QTest::addColumn<QString>("tip");
        QTest::newRow("one rendition")
            << CarImageGroup{"Logo", {image("Logo", 3, "iphone", {87, 87})}} << "@3x 87×87"
            << "Logo · 87×87";
        // A scale of 0 gives an empty scale text but the space after it stays, so the expected
        // line starts with a space.
        QTest::newRow("unknown scale")
            << CarImageGroup{"Dot", {image("Dot", 0, "universal", {20, 10})}} << " 20×10"
            << "Dot · 20×10";
        // The pixel size picks the rendition named in the tip, not the scale or the position:
        // 120×120 at 2x wins over 80×80 at 3x, and it stands in the middle of the list.
        QTest::newRow("several, the largest named")
            << CarImageGroup{"AppIcon",
                             {image("AppIcon", 1, "ipad", {40, 40}),
                              image("AppIcon", 2, "iphone", {120, 120}),
                              image("AppIcon", 3, "iphone", {80, 80})}}
            << "3 renditions"
            << "AppIcon · 120×120";
    }

    // `QTEST` compares a value with the column of that name in the current row.
    void cellTexts()
    {
        QFETCH(CarImageGroup, group);
        QTEST(CarImageGridModel::secondaryLine(group), "secondary");
        QTEST(CarImageGridModel::toolTip(group), "tip");
    }

    // A name that fits stays on one line. A longer one takes two lines and loses its middle, so
    // that names which differ only at the end can still be told apart.
    void namesShortenInTheMiddle()
    {
        const QFont font = CarImageCell::nameFont();
        QCOMPARE(CarImageCell::nameLines(QStringLiteral("Logo"), font, 116), QStringList({"Logo"}));
        // 5 + 200 + 6 characters, far more than two lines of 116 can hold. The known start and end
        // show that the cut lies between them.
        const QString name =
            QStringLiteral("Begin") + QString(200, QLatin1Char('x')) + QStringLiteral("TheEnd");
        const QStringList lines = CarImageCell::nameLines(name, font, 116);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines.first().startsWith(QStringLiteral("Beginx")));
        QVERIFY(lines.last().endsWith(QStringLiteral("xTheEnd")));
        // The lines are joined first, because the "…" may stand on either of them.
        QVERIFY(lines.join(QString()).contains(QChar(0x2026)));
        for (const QString &line : lines)
            QVERIFY(QFontMetrics(font).horizontalAdvance(line) <= 116);
    }

    // Columns are 116 to 160 wide with gaps of 12. Two need 2 × 116 + 12 = 244, so 243 gives one,
    // capped at 160. At 600 four fit, as five would need 628, and each gets (600 − 3 × 12) / 4 =
    // 141. Below 116 there is still one column at its least width, so the count never reaches
    // zero.
    void gridColumns_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("each");
        QTest::newRow("narrower than a column") << 80 << 1 << 116;
        QTest::newRow("one column, at most 160") << 243 << 1 << 160;
        QTest::newRow("two just fit") << 244 << 2 << 116;
        QTest::newRow("four in between") << 600 << 4 << 141;
    }

    // `columns` is static and takes just the width, so the arithmetic is tested without a window.
    void gridColumns()
    {
        QFETCH(int, width);
        const auto [count, each] = CarImageGrid::columns(width);
        QTEST(count, "count");
        QTEST(each, "each");
    }

    // Measures the real cells, to show that the view places them as the column arithmetic says.
    // With three groups in two columns, the third cell starts the second row.
    void gridLayout()
    {
        auto preview = open(write(standardCatalog()));
        preview->resize(330, 500);
        QVERIFY(load(*preview));
        CarImageGrid *grid = preview->grid();
        // Retried until the view has laid itself out at its final width; rectangles read earlier
        // could belong to another column count.
        QTRY_COMPARE(grid->columnCount(), 2);
        const QRect first = grid->cell()->cellRect(grid->visualRect(grid->model()->index(0, 0)));
        const QRect second = grid->cell()->cellRect(grid->visualRect(grid->model()->index(1, 0)));
        const QRect third = grid->cell()->cellRect(grid->visualRect(grid->model()->index(2, 0)));
        // `QRect::right()` is the last pixel inside the rectangle, left + width − 1, so the gap
        // between two cells is the difference less one. The same goes for `bottom()` in the next
        // check.
        QCOMPARE(second.left() - first.right() - 1, CarImageGrid::columnSpacing);
        QCOMPARE(third.top() - first.bottom() - 1, CarImageGrid::rowSpacing);
        QCOMPARE(first.width(), grid->columnWidth());
        // 14 points of padding, the two columns centred in what is left.
        const QPoint corner = grid->viewport()->mapTo(grid, first.topLeft());
        QCOMPARE(corner.y(), CarImageGrid::padding);
        const int right = grid->width() - grid->viewport()->mapTo(grid, second.topRight()).x() - 1;
        // The left and right margins may differ by one pixel when the space left over is odd, and
        // by the width of the scroll bar, which takes its room from one side only.
        QVERIFY2(std::abs(corner.x() - right) <= 1 + grid->verticalScrollBar()->width(),
                 qPrintable(QStringLiteral("%1 %2").arg(corner.x()).arg(right)));
        QVERIFY(corner.x() >= CarImageGrid::padding);
        QCOMPARE(grid->model()->index(0, 0).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("AppIcon · 180×180"));
    }

    // Follows the sheet from the click to the Return key. Row 1 is "Back/ICON", whose two sizes
    // lie on either side of the largest frame.
    void clickOpensTheDetailSheet()
    {
        auto preview = open(write(standardCatalog()));
        QVERIFY(load(*preview));
        CarImageGrid *grid = preview->grid();
        const QRect cell = grid->cell()->cellRect(grid->visualRect(grid->model()->index(1, 0)));
        // Item views take mouse input on their viewport, and `visualRect` gives viewport
        // coordinates, so the rectangle's centre can be used without mapping.
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTRY_VERIFY(preview->detail());
        CarImageDetail *detail = preview->detail();
        QCOMPARE(detail->group().name, QStringLiteral("Back/ICON"));
        QVERIFY(detail->isModal());
        QCOMPARE(detail->size(), QSize(760, 480));
        QCOMPARE(detail->minimumSize(), QSize(520, 360));
        QVERIFY(detail->doneButton()->isDefault());
        QSignalSpy loaded(detail, &CarImageDetail::loaded);
        // `isLoaded` is asked first: had the sheet finished before the spy was attached, waiting
        // for the signal would time out.
        QVERIFY(detail->isLoaded() || loaded.wait(30000));
        // The 1024 × 1024 image in a 320 × 320 frame, the 40 × 20 one at its size; stored order.
        QCOMPARE(detail->renditionList()->model()->rowCount(), 2);
        // The 1x rendition comes first although `standardCatalog` lists the 2x one first, so the
        // sheet shows the order stored in the catalog and not the order of the rows given to the
        // builder.
        QCOMPARE(detail->group().renditions.at(0).scale, 1.0);
        QCOMPARE(detail->shownImage(0).size(), QSize(40, 20) * detail->devicePixelRatioF());
        QCOMPARE(detail->shownImage(1).size(), QSize(320, 320) * detail->devicePixelRatioF());
        QCOMPARE(detail->renditionList()->model()->index(1, 0).data().toString(),
                 QStringLiteral("@2x · universal · 1024×1024"));
        shoot(detail, QStringLiteral("detail"));

        // A second click while the sheet is open opens nothing more.
        preview->openDetail(0);
        QCOMPARE(preview->detail(), detail);
        detail->copyNameButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Back/ICON"));
        // Return presses the default button, which was checked above to be Done, and so closes the
        // sheet.
        QTest::keyClick(detail, Qt::Key_Return);
        QTRY_VERIFY(!preview->detail());
    }

    // The frame limits width and height to 320 each on its own and does not scale them together:
    // 100×2048 gives 100×320. An unknown scale drops out of the caption along with its separator.
    void detailTexts_data()
    {
        QTest::addColumn<CarImage>("rendition");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QString>("caption");
        QTest::newRow("large icon") << image("AppIcon", 3, "iphone", {1024, 1024}) << QSize(320, 320)
                                    << "@3x · iphone · 1024×1024";
        QTest::newRow("small and wide")
            << image("Bar", 1, "universal", {40, 20}) << QSize(40, 20) << "@1x · universal · 40×20";
        QTest::newRow("tall, unknown scale")
            << image("Tall", 0, "ipad", {100, 2048}) << QSize(100, 320) << "ipad · 100×2048";
    }

    // Both functions are static and work from the description alone, so the rendition needs no
    // picture.
    void detailTexts()
    {
        QFETCH(CarImage, rendition);
        QTEST(CarImageDetail::frameSize(rendition.pixels()), "frame");
        QTEST(CarImageDetail::caption(rendition), "caption");
    }

    // Row 3 is the 3x iphone rendition, which both the proposed name and the 180 × 180 result
    // confirm.
    void detailSavesARendition()
    {
        auto preview = open(write(standardCatalog()));
        QVERIFY(load(*preview));
        preview->openDetail(0);
        CarImageDetail *detail = preview->detail();
        QVERIFY(detail);
        QSignalSpy loaded(detail, &CarImageDetail::loaded);
        QVERIFY(detail->isLoaded() || loaded.wait(30000));
        QCOMPARE(detail->renditionList()->model()->rowCount(), 4);
        const QRect button = detail->saveButtonRect(3);
        // The button is found by its rectangle within the list row, so the click goes to the
        // list's viewport and not to a button widget.
        QTest::mouseClick(detail->renditionList()->viewport(), Qt::LeftButton, {}, button.center());
        QFileDialog *dialog = detail->findChild<QFileDialog *>();
        QVERIFY(dialog);
        QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(),
                 QStringLiteral("AppIcon@3x~iphone.png"));
        // The sheet asks for the file, but the preview reports the result, so the spy watches the
        // preview. It is attached before the path is chosen.
        QSignalSpy saved(preview.get(), &AssetCatalogPreview::saved);
        const QString path = m_out.filePath(QStringLiteral("from-sheet.png"));
        // Takes the place of a user choosing a path. The dialog is then closed without being
        // accepted, so the path is delivered just once.
        emit dialog->fileSelected(path);
        dialog->close();
        QVERIFY(saved.wait(30000));
        QCOMPARE(saved.first().at(1).toBool(), true);
        QCOMPARE(QImage(path).size(), QSize(180, 180));
    }

    // Sends the grid's request directly and then works the menu by its actions. This relies on the
    // menu and the dialog not blocking: a nested event loop would keep the test from going on.
    void contextMenu()
    {
        auto preview = open(write(standardCatalog()));
        QVERIFY(load(*preview));
        emit preview->grid()->contextMenuRequested(0, preview->mapToGlobal(QPoint(40, 80)));
        QMenu *menu = preview->findChild<QMenu *>();
        QVERIFY(menu);
        QStringList items;
        for (const QAction *action : menu->actions())
            items.append(action->text());
        QCOMPARE(items, QStringList({"Copy Name", "Save PNG…"}));
        menu->actions().at(0)->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("AppIcon"));
        menu->actions().at(1)->trigger();
        menu->close();
        // The group's largest rendition is proposed, and written at full size.
        QFileDialog *dialog = preview->findChild<QFileDialog *>();
        QVERIFY(dialog);
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(QFileInfo(dialog->selectedFiles().value(0)).fileName(),
                 QStringLiteral("AppIcon@3x~iphone.png"));
        QSignalSpy saved(preview.get(), &AssetCatalogPreview::saved);
        const QString path = m_out.filePath(QStringLiteral("menu.png"));
        emit dialog->fileSelected(path);
        dialog->close();
        QVERIFY(saved.wait(30000));
        const QImage written = QImage(path).convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // These values must stay equal to the last "AppIcon" row of `standardCatalog`, or the
        // comparison would be with another image.
        const QImage drawn = SyntheticCatalog::draw({"AppIcon", 1, 3, 180, 180, Encoding::raw, 230});
        QCOMPARE(written.size(), drawn.size());
        QCOMPARE(written.pixelColor(90, 90), drawn.pixelColor(90, 90));
    }

    // Goes through the whole export: the chooser, the running state, the files, the log line and
    // the return to the idle header.
    void exportWritesEveryRendition()
    {
        auto preview = open(write(standardCatalog()));
        QVERIFY(load(*preview));
        QStringList revealed;
        // Records the folder instead of opening it in a file manager, so the test can check that
        // it is revealed once, after the export.
        preview->setRevealer([&revealed](const QString &folder) { revealed.append(folder); });
        preview->setFilter(QStringLiteral("logo")); // the export counts all renditions whatever is shown
        preview->exportAll();
        QFileDialog *chooser = preview->findChild<QFileDialog *>();
        QVERIFY(chooser);
        QCOMPARE(chooser->windowTitle(), QStringLiteral("Choose a folder for 7 PNG files"));
        QCOMPARE(chooser->labelText(QFileDialog::Accept), QStringLiteral("Export"));
        QCOMPARE(chooser->fileMode(), QFileDialog::Directory);

        // Both spies are attached before the folder is chosen, as that starts the export.
        QSignalSpy finished(preview.get(), &AssetCatalogPreview::exportFinished);
        QSignalSpy log(PreviewLog::instance(), &PreviewLog::message);
        const QString folder = m_out.filePath(QStringLiteral("export"));
        QVERIFY(QDir().mkpath(folder));
        emit chooser->fileSelected(folder);
        chooser->close();
        // Read before the test waits again, so this is the state right after the start, with the
        // button already turned into a cancel button.
        QVERIFY(preview->isExporting());
        QCOMPARE(preview->exportButton()->text(), QStringLiteral("Cancel Export"));
        QVERIFY(preview->toolbar()->info().startsWith(QStringLiteral("Exporting ")));
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.first().at(0).toInt(), 7);
        QCOMPARE(log.size(), 1);
        QCOMPARE(log.first().at(0).toString(), QStringLiteral("Exported 7 images to ") + folder);
        QStringList files = QDir(folder).entryList(QDir::Files);
        files.sort();
        // A "/" in a name becomes "_", so "Back/ICON" makes no subfolder. Scale 1 and the
        // universal idiom add nothing to the name. The explicit sort compares character codes,
        // which puts "." before "@" and "@" before "~" whatever the locale.
        QCOMPARE(files, QStringList({"AppIcon@2x~ipad.png", "AppIcon@2x~iphone.png", "AppIcon@3x~iphone.png",
                                     "AppIcon~ipad.png", "Back_ICON.png", "Back_ICON@2x.png",
                                     "Logo@3x~iphone.png"}));
        QCOMPARE(QImage(QDir(folder).filePath("Back_ICON@2x.png")).size(), QSize(1024, 1024));
        QCOMPARE(revealed, QStringList({folder}));
        QCOMPARE(preview->toolbar()->info(), QStringLiteral("3 images · 7 renditions"));
        QVERIFY(preview->exportButton()->isEnabled());
        QCOMPARE(preview->exportButton()->text(), QStringLiteral("Export All…"));
        QCOMPARE(AssetCatalogPreview::exportProgress(120, 3000), QStringLiteral("Exporting 120 of 3,000…"));
    }

    // The export must not depend on the preview that started it: its end is reported by the shared
    // log, which is still there once the preview and its signals are gone.
    void exportOutlivesItsPreview()
    {
        const PackageFile file = write(largeCatalog(24));
        auto preview = open(file);
        QVERIFY(load(*preview));
        QSignalSpy log(PreviewLog::instance(), &PreviewLog::message);
        const QString folder = m_out.filePath(QStringLiteral("outlived"));
        QVERIFY(QDir().mkpath(folder));
        // Starts the export without the folder chooser, so the folder has to be made beforehand.
        preview->exportTo(folder);
        QVERIFY(preview->isExporting());
        // Another file is selected: the preview goes, the export does not.
        preview.reset();
        QVERIFY(log.wait(60000));
        QCOMPARE(log.first().at(0).toString(), QStringLiteral("Exported 24 images to ") + folder);
        // Opens every file and not just the folder listing, so an image that was cut off or left
        // out shows up.
        for (int i = 0; i < 24; ++i)
            QCOMPARE(QImage(QDir(folder).filePath(QStringLiteral("Large%1@2x.png").arg(i))).size(),
                     QSize(512, 512));
    }

    // Uses 60 images so that there is still work left when the second preview opens and its button
    // is pressed.
    void exportCancelledFromALaterPreview()
    {
        const PackageFile file = write(largeCatalog(60));
        auto preview = open(file);
        QVERIFY(load(*preview));
        const QString folder = m_out.filePath(QStringLiteral("cancelled"));
        QVERIFY(QDir().mkpath(folder));
        preview->exportTo(folder);
        preview.reset();

        // The catalog selected again shows the export still running, and its button cancels it.
        auto again = open(file);
        // The second preview has not been shown or loaded yet, so it must learn of the running
        // export when it is made.
        QVERIFY(again->isExporting());
        QVERIFY(again->headerText().startsWith(QStringLiteral("Exporting ")));
        QCOMPARE(again->exportButton()->text(), QStringLiteral("Cancel Export"));
        QStringList revealed;
        again->setRevealer([&revealed](const QString &shown) { revealed.append(shown); });
        QSignalSpy log(PreviewLog::instance(), &PreviewLog::message);
        QSignalSpy finished(again.get(), &AssetCatalogPreview::exportFinished);
        again->exportButton()->click();
        QVERIFY(finished.wait(60000));
        const QString line = log.value(0).value(0).toString();
        QVERIFY2(line.startsWith(QStringLiteral("Export cancelled after ")), qPrintable(line));
        const int written = finished.first().at(0).toInt();
        QVERIFY(written < 60);
        // The reported number must equal the files on disk: a cancelled export leaves no extra,
        // partly written image behind and counts none that is missing.
        QCOMPARE(QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files).size(), written);
        QVERIFY(revealed.isEmpty());
        QVERIFY(!again->isExporting());
    }

    // A valid catalog with colours only. With nothing for the grid to show, the preview moves to
    // the table by itself, and the mode control has to follow.
    void withoutBitmapsOpensTheTable()
    {
        auto preview = open(write(SyntheticCatalog::build({}, {"Tint", "Accent"})));
        QVERIFY(load(*preview));
        // A null `groups()` means not read yet, an empty list means read and without bitmaps, so
        // both are checked.
        QVERIFY(preview->groups() && preview->groups()->isEmpty());
        QCOMPARE(preview->mode(), AssetCatalogPreview::Mode::table);
        QCOMPARE(preview->modeControl()->current(), 1);
        QCOMPARE(preview->toolbar()->info(), QStringLiteral("2 renditions · via assetutil"));
        preview->setMode(AssetCatalogPreview::Mode::images);
        QCOMPARE(preview->toolbar()->info(), QStringLiteral("0 images · 0 renditions"));
        const auto *empty = qobject_cast<EmptyStateView *>(preview->currentPage());
        QVERIFY(empty);
        QCOMPARE(empty->title(), QStringLiteral("No bitmap images"));
        QVERIFY(!preview->exportButton()->isEnabled());
        shoot(preview.get(), QStringLiteral("no-bitmaps"));
    }

    // The images are read without the tool, so a missing one costs only the table and the raw
    // text. The raw view then gives the reason instead of staying blank.
    void withoutTheTool()
    {
        auto preview = open(write(standardCatalog()), m_root.filePath(QStringLiteral("no-such-tool")));
        QVERIFY(load(*preview));
        QCOMPARE(preview->groups()->size(), 3);
        QCOMPARE(preview->raw(), QStringLiteral("assetutil is not available"));
        QVERIFY(preview->assets() && preview->assets()->isEmpty());
        preview->setMode(AssetCatalogPreview::Mode::raw);
        QCOMPARE(preview->toolbar()->info(), QStringLiteral("0 renditions · via assetutil"));
        QCOMPARE(preview->rawView()->text(), QStringLiteral("assetutil is not available"));
    }

    // Three paths that must end in an error page, not in a crash, a hang or content from
    // elsewhere.
    void hostileFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link out of the folder") << "link";
        QTest::newRow("named pipe") << "fifo";
        QTest::newRow("not a catalog") << "text";
    }

    // Each kind gets a file name of its own, as a link or a pipe left at a shared path would get
    // in the way of the next row.
    void hostileFiles()
    {
        QFETCH(QString, kind);
        const QString relative = QStringLiteral("Payload/App.app/%1.car").arg(kind);
        QVERIFY(QDir().mkpath(m_root.filePath(QStringLiteral("Payload/App.app"))));
        const QString path = m_root.filePath(relative);
        if (kind == QLatin1String("link")) {
            const QString outside = m_out.filePath(QStringLiteral("outside.car"));
            // The target is a valid catalog, so the file can only be turned down for being a link
            // out of the package and not for its content.
            QVERIFY(TestSupport::writeFile(outside, standardCatalog()));
            QVERIFY(QFile::link(outside, path));
        } else if (kind == QLatin1String("fifo")) {
            // Opening a pipe for reading normally blocks until something writes to it, and nothing
            // does here. `load` would run into its time limit if the preview waited for that.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QVERIFY(TestSupport::writeFile(path, "not a catalog"));
        }
        auto preview = open({m_root.path(), relative});
        QVERIFY(load(*preview));
        QVERIFY(preview->groups()->isEmpty());
        QVERIFY(preview->assets()->isEmpty());
        QVERIFY(!preview->error().isEmpty());
        // Unlike a catalog without bitmaps, an unreadable one stays in the images mode, where the
        // error is shown.
        QCOMPARE(preview->mode(), AssetCatalogPreview::Mode::images);
        QCOMPARE(preview->toolbar()->info(), QStringLiteral("Unreadable asset catalog"));
        if (kind != QLatin1String("text"))
            QVERIFY(preview->raw().isEmpty()); // the tool never saw it
    }

    // Each row names a place to cut and a part of the message it must give. The texts stop at "at
    // byte" because the number after it depends on the catalog that was built.
    void truncatedCatalogsSayWhy_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("says");
        QTest::newRow("inside the header") << "header"
                                           << "cut short: 20 bytes, inside its 32-byte header";
        QTest::newRow("in a rendition's data") << "rendition"
                                               << "before its block index at byte";
        QTest::newRow("inside the block index") << "index"
                                                << "before the end of its block index at byte";
        QTest::newRow("inside the variables") << "variables"
                                              << "before its variables at byte";
    }

    void truncatedCatalogsSayWhy()
    {
        QFETCH(QString, where);
        QFETCH(QString, says);
        const QByteArray whole = standardCatalog();
        // Reads a 32-bit big-endian number from the header. The one at 16 is where the block index
        // starts and the one at 24 where the variables start, so the cuts follow the built file
        // and need no fixed positions.
        const auto be32 = [&whole](int at) { return qFromBigEndian<quint32>(whole.constData() + at); };
        // Lengths to keep: 20 of the 32 header bytes, 200 bytes from the first "ISTC" mark, 12
        // bytes into the block index, or 2 bytes into the variables.
        const QHash<QString, qsizetype> cuts{{"header", 20},
                                             {"rendition", whole.indexOf("ISTC") + 200},
                                             {"index", be32(16) + 12},
                                             {"variables", be32(24) + 2}};
        auto preview = open(write(whole.left(cuts.value(where))));
        QVERIFY(load(*preview));
        const auto *shown = qobject_cast<EmptyStateView *>(preview->currentPage());
        QVERIFY(shown);
        QCOMPARE(shown->title(), QStringLiteral("Can't read asset catalog"));
        QVERIFY2(shown->description().contains(says), qPrintable(shown->description()));
        QVERIFY(shown->description().startsWith(QStringLiteral("The file is cut short")));
        QCOMPARE(preview->toolbar()->info(), QStringLiteral("Unreadable asset catalog"));
        QCOMPARE(preview->mode(), AssetCatalogPreview::Mode::images);
        QVERIFY(!preview->exportButton()->isEnabled());
        // The table says the same instead of an empty list.
        preview->setMode(AssetCatalogPreview::Mode::table);
        const auto *table = qobject_cast<EmptyStateView *>(preview->currentPage());
        QVERIFY(table);
        QCOMPARE(table->description(), shown->description());
        QCOMPARE(preview->toolbar()->info(), QStringLiteral("Unreadable asset catalog"));
        shoot(preview.get(), QStringLiteral("truncated-") + where);
    }

    // Closes the preview in the gap between the stored readings and the finished thumbnails, when
    // jobs are still at work for it.
    void closingWhileDecodingLeavesNothingBehind()
    {
        auto preview = open(write(largeCatalog(60)));
        preview->show();
        // Waits for the groups and not with `load`, which would also wait for the thumbnails and
        // so leave nothing to interrupt.
        QTRY_VERIFY_WITH_TIMEOUT(preview->groups(), 20000);
        QCOMPARE(preview->groups()->size(), 60);
        // The grid is there before its thumbnails; going away stops their jobs, which drop what they made.
        preview.reset();
        // The pool is shared, so it must be empty of every job and not just of this preview's own.
        // An idle pool shows that the jobs ended early or ran out without the preview.
        QTRY_COMPARE_WITH_TIMEOUT(PreviewThreads::pool()->activeThreadCount(), 0, 20000);
    }

    // The tool is a separate process and would outlive the preview unless it is ended on purpose.
    void closingEndsTheTool()
    {
        // A listing tool that never finishes: it notes its process id and sleeps.
        const QString pidFile = m_out.filePath(QStringLiteral("tool.pid"));
        const QString tool = m_out.filePath(QStringLiteral("slow-tool"));
        // `exec` replaces the shell with the sleep command under the same process id, so the noted
        // number is that of the process which has to end. Without it the shell could go while the
        // sleep lived on.
        QVERIFY(TestSupport::writeFile(tool, "#!/bin/sh\necho $$ > '" + QFile::encodeName(pidFile) +
                                                 "'\nexec /bin/sleep 120\n"));
        QVERIFY(QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        auto preview = open(write(standardCatalog()), tool);
        QSignalSpy loaded(preview.get(), &AssetCatalogPreview::loaded);
        preview->show();
        // Waits for a number above zero, since the file may be absent or still empty, which reads
        // as 0. That value must not reach `kill`, where 0 means the caller's whole process group.
        QTRY_VERIFY_WITH_TIMEOUT(TestSupport::readFile(pidFile).trimmed().toInt() > 0, 20000);
        const pid_t pid = TestSupport::readFile(pidFile).trimmed().toInt();
        // Signal 0 sends nothing and only asks whether the process exists. This proves the tool
        // was running, or the check after closing would mean nothing.
        QVERIFY(::kill(pid, 0) == 0);
        preview.reset();
        // A process that has ended but was not waited for still counts as existing, so this passes
        // only once it has been reaped too. The limit of 20 seconds is far below the 120 of the
        // sleep, so the tool can't pass by ending on its own.
        QTRY_VERIFY_WITH_TIMEOUT(::kill(pid, 0) != 0, 20000);
        // The spy outlives the preview and keeps its count: a preview closed while the tool runs
        // must not report that it has loaded.
        QCOMPARE(loaded.count(), 0);
    }
};

// Supplies `main`, which calls `initMain` before it creates the application, so the environment is
// already set when Qt first reads it. The moc file is included below because the class with
// Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(TestAssetCatalogPreview)
#include "tst_assetcatalogpreview.moc"
