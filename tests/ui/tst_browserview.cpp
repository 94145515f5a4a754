#include "browser/IPABrowserModel.h"
#include "browser/IPAExtractor.h"
#include "model/AppModel.h"
#include "model/AppPaths.h"
#include "platform/ByteCount.h"
#include "previews/folder/FolderPreview.h"
#include "previews/text/BinaryPreview.h"
#include "previews/text/TextPreview.h"
#include "ui/AnalysisPanes.h"
#include "ui/ContentView.h"
#include "ui/FilePreviewPane.h"
#include "ui/FileTreeModel.h"
#include "ui/FileTreePane.h"
#include "ui/FileTreeRow.h"
#include "ui/IPABrowserView.h"
#include "ui/ZentropeApp.h"
#include "widgets/ElidedLabel.h"
#include "widgets/Theme.h"
#include "widgets/Typography.h"

#include "MachOBuilder.h"
#include "TestSupport.h"
#include "ZipWriter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest/QtTest>

#include <memory>

namespace {

constexpr int unpackTimeout = 60000;

const QString bundle = QStringLiteral("Payload/Demo.app");

// The package of most tests: a bundle with a program, a script, a text file, a property list and two
// folders, one of them holding a framework.
ZipWriter demoPackage()
{
    ZipWriter zip;
    zip.addFile(bundle + "/Info.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>\n");
    zip.addFile(bundle + "/Demo", MachOBuilder::arm64({MachOBuilder::dylib("/usr/lib/libSystem.B.dylib")}),
                0755);
    zip.addFile(bundle + "/run.sh", "#!/bin/sh\necho hi\n", 0755);
    zip.addFile(bundle + "/README.txt", "hello\nworld\n");
    zip.addFile(bundle + "/en.lproj/InfoPlist.strings", "\"CFBundleName\" = \"Demo\";\n");
    zip.addFile(bundle + "/Frameworks/Kit.framework/Kit", QByteArray(300, '\x01'));
    zip.addFile(QStringLiteral("iTunesMetadata.plist"), "meta");
    return zip;
}

QStringList rowIds(const FileTreeModel *rows)
{
    QStringList ids;
    for (int row = 0; row < rows->rowCount(); ++row)
        ids.append(rows->index(row).data(FileTreeModel::IdRole).toString());
    return ids;
}

QString currentId(const FileTreePane *tree)
{
    return tree->list()->currentIndex().data(FileTreeModel::IdRole).toString();
}

// A double-click as a mouse delivers it: press, release, double-click, release.
void doubleClick(QWidget *widget, const QPoint &position)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, position);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, position);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, position);
}

} // namespace

class TestBrowserView : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;
    QList<QUrl> m_opened; // what was handed to the desktop

public slots:
    void openUrl(const QUrl &url) { m_opened.append(url); }

private:
    QString workDir() const { return AppPaths::child(QStringLiteral("work")); }

    // A record of the package, copied into the cache's ipas folder as an import would.
    AnalysisRecord cached(const ZipWriter &zip)
    {
        AnalysisRecord record;
        record.id = QUuid::createUuid();
        record.appName = QStringLiteral("Demo");
        record.ipaPath = AppPaths::child(QStringLiteral("ipas")) + QStringLiteral("/Demo-") +
                         record.id.toString(QUuid::WithoutBraces) + QStringLiteral(".ipa");
        zip.writeTo(record.ipaPath);
        return record;
    }

    // A shown browser view of the package, once its tree is on screen.
    std::unique_ptr<IPABrowserView> openView(const ZipWriter &zip = demoPackage())
    {
        auto view = std::make_unique<IPABrowserView>(cached(zip), workDir());
        view->resize(1000, 640);
        view->show();
        if (!QTest::qWaitFor([&] { return view->treePane() != nullptr; }, unpackTimeout))
            return nullptr;
        return view;
    }

    // Selects the row of `id` as a click would, and waits for its preview to be classified.
    static FilePreviewPane *select(IPABrowserView &view, const QString &id)
    {
        QListView *list = view.treePane()->list();
        const int row = view.treePane()->rows()->rowOf(id);
        if (row < 0)
            return nullptr;
        const QRect rect = list->visualRect(view.treePane()->rows()->index(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(rect.right() - 40, rect.center().y()));
        if (!QTest::qWaitFor([&] { return view.previewPane() && view.previewPane()->kind(); }, 30000))
            return nullptr;
        return view.previewPane()->node()->id() == id ? view.previewPane() : nullptr;
    }

private slots:
    void initTestCase()
    {
        // No file manager answers: showing a file falls back to opening its folder, which lands here.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openUrl");
    }

    void cleanupTestCase() { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath("data")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_home->path()));
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(m_home->filePath("no-bus")));
        qputenv("PATH", "/nonexistent");
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home->filePath("config"));
        QCoreApplication::setOrganizationName("ZentropeTest");
        QCoreApplication::setApplicationName("ZentropeTest");
        QSettings().clear();
        m_opened.clear();
    }

    void opensOnTheBundleWithItsFolderPreview()
    {
        auto view = std::make_unique<IPABrowserView>(cached(demoPackage()), workDir());
        view->resize(1000, 640);
        QCOMPARE(view->browser()->state(), IPABrowserModel::State::idle); // nothing before it is shown
        view->show();
        QVERIFY(view->loadingView());
        QLabel *unpacking = view->loadingView()->findChild<QLabel *>();
        QVERIFY(unpacking);
        QCOMPARE(unpacking->text(), QStringLiteral("Unpacking IPA\u2026"));
        QVERIFY(!view->splitter() && !view->treePane());
        QTRY_VERIFY_WITH_TIMEOUT(view->treePane(), unpackTimeout);
        QVERIFY(!view->loadingView());

        // Payload and the bundle open, the bundle selected, its entries folders first.
        FileTreePane *tree = view->treePane();
        QCOMPARE(rowIds(tree->rows()),
                 (QStringList{"Payload", bundle, bundle + "/en.lproj", bundle + "/Frameworks",
                              bundle + "/Demo", bundle + "/Info.plist", bundle + "/README.txt",
                              bundle + "/run.sh", "iTunesMetadata.plist"}));
        QCOMPARE(tree->rows()->index(1).data(FileTreeModel::DepthRole).toInt(), 1);
        QCOMPARE(tree->rows()->index(2).data(FileTreeModel::DepthRole).toInt(), 2);
        QVERIFY(tree->rows()->index(1).data(FileTreeModel::ExpandedRole).toBool());
        QCOMPARE(currentId(tree), bundle);
        QCOMPARE(tree->list()->selectionModel()->selectedIndexes().size(), 1);
        QTRY_VERIFY(view->previewPane() && view->previewPane()->kind());
        QCOMPARE(view->previewPane()->node()->id(), bundle);
        QVERIFY(qobject_cast<FolderPreview *>(view->previewPane()->preview()));

        // The footer counts the whole package.
        const FileNodePtr root = view->browser()->root();
        QCOMPARE(root->fileCount(), 7);
        QCOMPARE(tree->footer()->text(), QStringLiteral("7 files \u00B7 ") + ByteCount::format(root->size()));
        QVERIFY(tree->footer()->isVisible());

        // The split's panes keep their widths; the tree starts at its ideal width.
        QSplitter *split = view->splitter();
        QCOMPARE(split->widget(0)->minimumWidth(), 220);
        QCOMPARE(split->widget(0)->maximumWidth(), 480);
        QCOMPARE(split->widget(1)->minimumWidth(), 320);
        QCOMPARE(split->sizes().first(), 290);
        // Dragging the divider stops at the tree's limits.
        QSplitterHandle *handle = split->handle(1);
        auto drag = [&](int dx) {
            const QPoint start = handle->rect().center();
            QTest::mousePress(handle, Qt::LeftButton, {}, start);
            QTest::mouseMove(handle, start + QPoint(dx, 0));
            QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(dx, 0));
        };
        drag(400);
        QCOMPARE(split->widget(0)->width(), 480);
        drag(-400);
        QCOMPARE(split->widget(0)->width(), 220);

        // A row of a file shows its preview; with no selection the placeholder stands in.
        view->browser()->setSelection(std::nullopt);
        QVERIFY(!view->previewPane());
        QVERIFY(view->selectFilePlaceholder());
        QCOMPARE(view->selectFilePlaceholder()->title(), QStringLiteral("Select a file"));
        QVERIFY(tree->list()->selectionModel()->selectedIndexes().isEmpty());
        view->browser()->setSelection(QStringLiteral("no/such/file"));
        QVERIFY(view->selectFilePlaceholder());
    }

    void failsWithTheReason()
    {
        AnalysisRecord gone;
        gone.id = QUuid::createUuid();
        gone.ipaPath = m_home->filePath("data/Zentrope/ipas/gone.ipa");
        IPABrowserView view(gone, workDir());
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(view.failureView(), unpackTimeout);
        QCOMPARE(view.failureView()->title(), QStringLiteral("Can't open IPA"));
        QCOMPARE(
            view.failureView()->description(),
            QStringLiteral("The IPA is no longer in the cache. Analyze the app again to browse its files."));
        QVERIFY(!view.splitter() && !view.treePane() && !view.previewPane() && !view.loadingView());
    }

    void filterListsPathsAndNamesItsMisses()
    {
        auto view = openView();
        QVERIFY(view);
        FileTreePane *tree = view->treePane();
        QListView *list = tree->list();
        const int treeRowHeight = list->visualRect(tree->rows()->index(0)).height();
        QVERIFY(!tree->clearButton()->isVisible());
        view->browser()->toggle(*view->browser()->node(bundle + "/Frameworks"));

        // Every keystroke filters; matches come flat, with their path and without chevrons.
        tree->filterField()->setFocus();
        QTest::keyClicks(tree->filterField(), QStringLiteral("in"));
        QCOMPARE(view->browser()->filter(), QStringLiteral("in"));
        QVERIFY(tree->rows()->showsPaths());
        QCOMPARE(rowIds(tree->rows()),
                 (QStringList{bundle + "/en.lproj/InfoPlist.strings", bundle + "/Info.plist"}));
        QVERIFY(tree->clearButton()->isVisible());
        QVERIFY(list->visualRect(tree->rows()->index(0)).height() > treeRowHeight);
        QVERIFY(!tree->noResults());
        QCOMPARE(currentId(tree), QString()); // the bundle is not among them; it stays selected
        QCOMPARE(view->previewPane()->node()->id(), bundle);

        // A filter that matches a folder: a press where its chevron would be selects it instead.
        tree->filterField()->setText(QStringLiteral("lproj"));
        QCOMPARE(rowIds(tree->rows()), QStringList{bundle + "/en.lproj"});
        const QRect folderRow = list->visualRect(tree->rows()->index(0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          FileTreeRow::disclosureRect(folderRow, 0).center());
        QCOMPARE(view->browser()->selection(), std::optional<QString>(bundle + "/en.lproj"));
        QVERIFY(!view->browser()->expanded().contains(bundle + "/en.lproj"));

        // Nothing matches: the placeholder names the filter.
        tree->filterField()->setText(QStringLiteral("zzz"));
        QCOMPARE(tree->rows()->rowCount(), 0);
        QVERIFY(tree->noResults() && tree->noResults()->isVisible());
        QCOMPARE(tree->noResults()->title(), QStringLiteral("No Results for \u201Czzz\u201D"));
        QCOMPARE(tree->noResults()->description(), QStringLiteral("Check the spelling or try a new search."));

        // Clearing brings back the tree with the folders that were open, and the selection.
        tree->clearButton()->click();
        QCOMPARE(view->browser()->filter(), QString());
        QCOMPARE(tree->filterField()->text(), QString());
        QVERIFY(!tree->clearButton()->isVisible());
        QVERIFY(!tree->noResults());
        QVERIFY(!tree->rows()->showsPaths());
        QVERIFY(rowIds(tree->rows()).contains(bundle + "/Frameworks/Kit.framework"));
        QCOMPARE(currentId(tree), bundle + "/en.lproj");
        QCOMPARE(list->visualRect(tree->rows()->index(0)).height(), treeRowHeight);

        // Only spaces: the tree rows as they are, but shown with paths and the clear button.
        tree->filterField()->setText(QStringLiteral("  "));
        QCOMPARE(tree->rows()->index(1).data(FileTreeModel::DepthRole).toInt(), 1);
        QVERIFY(tree->rows()->showsPaths());
        QVERIFY(tree->clearButton()->isVisible());
        QVERIFY(!tree->noResults());

        // A filter set elsewhere (a reveal clears it) reaches the field.
        view->browser()->reveal(*view->browser()->node(bundle + "/Frameworks/Kit.framework/Kit"));
        QCOMPARE(tree->filterField()->text(), QString());
        QCOMPARE(currentId(tree), bundle + "/Frameworks/Kit.framework/Kit");
    }

    void keysAndClicksOpenAndCloseFolders()
    {
        auto view = openView();
        QVERIFY(view);
        FileTreePane *tree = view->treePane();
        IPABrowserModel *browser = view->browser();
        QListView *list = tree->list();
        list->setFocus();
        const QString frameworks = bundle + "/Frameworks";
        auto rowRect = [&](const QString &id) {
            return list->visualRect(tree->rows()->index(tree->rows()->rowOf(id)));
        };

        // Down moves the selection as usual; right and left open and close the selected folder.
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(browser->selection(), std::optional<QString>(frameworks));
        QTest::keyClick(list, Qt::Key_Right);
        QVERIFY(browser->expanded().contains(frameworks));
        QCOMPARE(tree->rows()->rowOf(frameworks + "/Kit.framework"), tree->rows()->rowOf(frameworks) + 1);
        QCOMPARE(currentId(tree), frameworks); // the row stays current through the new rows
        QTest::keyClick(list, Qt::Key_Left);
        QVERIFY(!browser->expanded().contains(frameworks));
        QCOMPARE(currentId(tree), frameworks);

        // On a file neither key does anything, not even move the cursor.
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(browser->selection(), std::optional<QString>(bundle + "/Info.plist"));
        const QSet<QString> open = browser->expanded();
        QTest::keyClick(list, Qt::Key_Right);
        QTest::keyClick(list, Qt::Key_Left);
        QCOMPARE(browser->expanded(), open);
        QCOMPARE(currentId(tree), bundle + "/Info.plist");

        // Return opens and closes the selected folder.
        browser->setSelection(frameworks);
        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(browser->expanded().contains(frameworks));
        QTest::keyClick(list, Qt::Key_Return);
        QVERIFY(!browser->expanded().contains(frameworks));

        // A double-click opens a folder and does nothing to a file.
        doubleClick(list->viewport(), rowRect(frameworks).center());
        QVERIFY(browser->expanded().contains(frameworks));
        const QSet<QString> before = browser->expanded();
        const int rowsBefore = tree->rows()->rowCount();
        doubleClick(list->viewport(), rowRect(bundle + "/README.txt").center());
        QCOMPARE(browser->expanded(), before);
        QCOMPARE(tree->rows()->rowCount(), rowsBefore);

        // A click on a chevron opens or closes its folder without selecting it.
        browser->setSelection(bundle + "/Info.plist");
        const QRect enRow = rowRect(bundle + "/en.lproj");
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          FileTreeRow::disclosureRect(enRow, 2).center());
        QVERIFY(browser->expanded().contains(bundle + "/en.lproj"));
        QCOMPARE(browser->selection(), std::optional<QString>(bundle + "/Info.plist"));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          FileTreeRow::disclosureRect(enRow, 2).center());
        QVERIFY(!browser->expanded().contains(bundle + "/en.lproj"));

        // Left on the open bundle closes it.
        browser->setSelection(bundle);
        QTest::keyClick(list, Qt::Key_Left);
        QCOMPARE(rowIds(tree->rows()), (QStringList{"Payload", bundle, "iTunesMetadata.plist"}));
        QCOMPARE(currentId(tree), bundle);
    }

    // Revealing a row far down scrolls it into view with whole rows at the top, not a row cut in half.
    void revealKeepsWholeRowsAtTheTop()
    {
        ZipWriter zip;
        for (int i = 0; i < 40; ++i)
            zip.addFile(bundle + QStringLiteral("/f%1/file.txt").arg(i, 2, 10, QLatin1Char('0')), "x");
        const QString leaf = bundle + "/f39/a/b/leaf.txt";
        zip.addFile(leaf, "deep");
        auto view = openView(zip);
        QVERIFY(view);
        QListView *list = view->treePane()->list();
        QScrollBar *bar = list->verticalScrollBar();
        const int start = bar->value();
        view->browser()->reveal(*view->browser()->node(leaf));
        const QModelIndex index = view->treePane()->rows()->index(view->treePane()->rows()->rowOf(leaf));
        QVERIFY(index.isValid());
        QTRY_VERIFY(bar->value() > start);
        const QRect shown = list->visualRect(index);
        QVERIFY(list->viewport()->rect().contains(shown));
        if (bar->value() < bar->maximum())
            QCOMPARE(bar->value() % shown.height(), 0);
        const QModelIndex top = list->indexAt(QPoint(10, 0));
        QCOMPARE(list->visualRect(top).top(), 0);
    }

    // On the highlighted row the size is the highlighted-text colour, far from the accent it sits on.
    void selectedRowSizeIsReadable_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }

    void selectedRowSizeIsReadable()
    {
        QFETCH(bool, dark);
        const QPalette before = QApplication::palette();
        QApplication::setPalette(dark ? ZentropeApp::darkPalette()
                                      : QApplication::style()->standardPalette());
        auto restore = qScopeGuard([&before] { QApplication::setPalette(before); });
        auto view = openView();
        QVERIFY(view);
        QListView *list = view->treePane()->list();
        view->activateWindow();
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());
        view->browser()->setSelection(bundle + "/README.txt");
        const QModelIndex index =
            view->treePane()->rows()->index(view->treePane()->rows()->rowOf(bundle + "/README.txt"));
        const QRect row = list->visualRect(index);
        const QImage image = list->viewport()->grab(row).toImage();
        // The size: the trailing text, right of the middle of the row.
        const QColor accent = list->palette().color(QPalette::Highlight);
        const QColor text = list->palette().color(QPalette::HighlightedText);
        const auto distance = [](const QColor &a, const QColor &b) {
            return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                             std::abs(a.blue() - b.blue())});
        };
        const int sizeWidth =
            QFontMetrics(Typography::font(Typography::Role::caption))
                .horizontalAdvance(ByteCount::format(index.data(FileTreeModel::SizeRole).toLongLong()));
        const QRect sizeArea(image.width() - FileTreeRow::inset - sizeWidth, 3, sizeWidth,
                             image.height() - 6);
        int strongest = 0;
        for (int y = sizeArea.top(); y <= sizeArea.bottom(); ++y)
            for (int x = sizeArea.left(); x <= sizeArea.right(); ++x)
                strongest = std::max(strongest, distance(image.pixelColor(x, y), accent));
        // The highlighted-text colour at two thirds or more over the accent.
        QVERIFY2(strongest >= distance(text, accent) * 0.6, qPrintable(QString::number(strongest)));
        QVERIFY(distance(image.pixelColor(sizeArea.left() - 4, 2), accent) < 24); // on the accent
    }

    void contextMenuCopiesAndShows()
    {
        auto view = openView();
        QVERIFY(view);
        FileTreePane *tree = view->treePane();
        const QString plist = bundle + "/Info.plist";
        std::unique_ptr<QMenu> menu(tree->contextMenu(plist));
        const QList<QAction *> actions = menu->actions();
        QCOMPARE(actions.size(), 2);
        QCOMPARE(actions.at(0)->text(), QStringLiteral("Show in File Manager"));
        QCOMPARE(actions.at(1)->text(), QStringLiteral("Copy Path"));

        actions.at(1)->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), plist);

        // The file manager gets the absolute location (here its folder: no file manager answers).
        const QString absolute = view->browser()->node(plist)->url();
        QVERIFY(absolute.startsWith(IPAExtractor::browseFolder(workDir(), view->record())));
        actions.at(0)->trigger();
        QTRY_COMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.first().toLocalFile(), QFileInfo(absolute).absolutePath());

        std::unique_ptr<QMenu> none(tree->contextMenu(QStringLiteral("Payload/nothing")));
        QVERIFY(none->isEmpty());
    }

    void headerNamesTheEntryAndOffersItsActions()
    {
        auto view = openView();
        QVERIFY(view);
        const FileNodePtr folder = view->browser()->node(bundle);

        // A folder: label, size, file count and path; no open button.
        FilePreviewPane *pane = view->previewPane();
        QTRY_VERIFY(pane->kind());
        QCOMPARE(pane->nameLabel()->text(), QStringLiteral("Demo.app"));
        QCOMPARE(pane->metaLabel()->text(),
                 QStringLiteral("Folder \u00B7 %1 \u00B7 6 files \u00B7 Payload/Demo.app")
                     .arg(ByteCount::format(folder->size())));
        QVERIFY(!pane->openButton());
        QCOMPARE(pane->copyButton()->toolTip(), QStringLiteral("Copy path"));
        QCOMPARE(pane->revealButton()->toolTip(), QStringLiteral("Show in File Manager"));
        QCOMPARE(pane->revealButton()->accessibleName(), QStringLiteral("Show in File Manager"));
        QCOMPARE(FilePreviewPane::metaLine(*folder, std::nullopt),
                 QStringLiteral("\u2026 \u00B7 %1 \u00B7 6 files \u00B7 Payload/Demo.app")
                     .arg(ByteCount::format(folder->size())));

        // A text file: no file count; it may be opened; its path is copied relative.
        pane = select(*view, bundle + "/README.txt");
        QVERIFY(pane);
        QCOMPARE(pane->metaLabel()->text(),
                 QStringLiteral("Text \u00B7 12 bytes \u00B7 Payload/Demo.app/README.txt"));
        QVERIFY(qobject_cast<TextPreview *>(pane->preview()));
        QVERIFY(pane->openButton());
        QTRY_VERIFY(pane->openButton()->isEnabled());
        QCOMPARE(pane->openButton()->toolTip(), QStringLiteral("Open with default app"));
        pane->copyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), bundle + "/README.txt");
        pane->openButton()->click();
        QTRY_COMPARE(m_opened.size(), 1);
        QCOMPARE(m_opened.first().toLocalFile(), view->browser()->node(bundle + "/README.txt")->url());

        // A long meta line keeps its kind and size and shortens the path at its head; the whole line is
        // its tooltip.
        view->resize(560, 640);
        const QString kept = QStringLiteral("Text \u00B7 12 bytes \u00B7 \u2026");
        QTRY_VERIFY2(pane->metaLabel()->shownText().startsWith(kept),
                     qPrintable(pane->metaLabel()->shownText()));
        QVERIFY(pane->metaLabel()->shownText().endsWith(QStringLiteral("README.txt")));
        QCOMPARE(pane->metaLabel()->toolTip(), pane->metaLabel()->text());

        // Programs and scripts are never handed to the desktop; the button says why.
        for (const QString &name : {QStringLiteral("Demo"), QStringLiteral("run.sh")}) {
            pane = select(*view, bundle + "/" + name);
            QVERIFY2(pane, qPrintable(name));
            QTRY_VERIFY2(pane->openButton()->toolTip().startsWith(QStringLiteral("Not opened")),
                         qPrintable(name));
            QVERIFY2(!pane->openButton()->isEnabled(), qPrintable(name));
        }
        QVERIFY(qobject_cast<BinaryPreview *>(view->previewPane()->preview()) ||
                qobject_cast<TextPreview *>(view->previewPane()->preview()));
    }

    // A link that leads out of the package is not read, and the pane says so instead of showing an empty
    // text; one that stays inside is previewed as its target.
    void unreadableEntriesSaySo()
    {
        ZipWriter zip = demoPackage();
        zip.addSymlink(bundle + "/Passwd.txt", QStringLiteral("/etc/passwd"));
        zip.addSymlink(bundle + "/Readme.txt", QStringLiteral("README.txt"));
        auto view = openView(zip);
        QVERIFY(view);
        FilePreviewPane *pane = select(*view, bundle + "/Passwd.txt");
        QVERIFY(pane);
        auto *unreadable = qobject_cast<EmptyStateView *>(pane->preview());
        QVERIFY(unreadable);
        QCOMPARE(unreadable->title(), QStringLiteral("This item can't be read"));
        pane = select(*view, bundle + "/Readme.txt");
        QVERIFY(pane);
        QVERIFY(qobject_cast<TextPreview *>(pane->preview()));
    }

    void anotherSelectionReplacesThePane()
    {
        auto view = openView();
        QVERIFY(view);
        QTRY_VERIFY(view->previewPane() && view->previewPane()->kind());
        QPointer<FilePreviewPane> first = view->previewPane();

        FilePreviewPane *program = select(*view, bundle + "/Demo");
        QVERIFY(program);
        QVERIFY(program != first);
        QVERIFY(qobject_cast<BinaryPreview *>(program->preview()));
        QTRY_VERIFY(!first); // gone with all its state
        QCOMPARE(view->findChildren<FilePreviewPane *>().size(), 1);

        // An entry opened from a folder preview is revealed in the tree and previewed.
        view->browser()->setSelection(bundle + "/Frameworks");
        QTRY_VERIFY(view->previewPane() && qobject_cast<FolderPreview *>(view->previewPane()->preview()));
        QVERIFY(!view->browser()->expanded().contains(bundle + "/Frameworks"));
        auto *folder = qobject_cast<FolderPreview *>(view->previewPane()->preview());
        QListView *entries = folder->listView();
        QVERIFY(entries);
        QTest::mouseClick(entries->viewport(), Qt::LeftButton, {},
                          entries->visualRect(entries->model()->index(0, 0)).center());
        QTRY_COMPARE(view->previewPane()->node()->id(), bundle + "/Frameworks/Kit.framework");
        QVERIFY(view->browser()->expanded().contains(bundle + "/Frameworks"));
        QCOMPARE(currentId(view->treePane()), bundle + "/Frameworks/Kit.framework");
    }

    // At the window's smallest size the browser's tree and preview both lie wholly inside the window.
    void fitsTheWindowAtItsMinimumSize()
    {
        AppModel model;
        model.waitForBackgroundWork();
        model.addAnalysis(cached(demoPackage()));
        MainWindow window(&model);
        window.content()->detailPane()->setTab(DetailTab::browser);
        window.show();
        window.resize(window.minimumSize());
        QTRY_COMPARE(window.size(), window.minimumSize());
        IPABrowserView *view = window.content()->detailPane()->browserView();
        QVERIFY(view);
        QTRY_VERIFY_WITH_TIMEOUT(view->treePane(), unpackTimeout);
        QTRY_VERIFY(view->previewPane() && view->previewPane()->kind());
        QCoreApplication::sendPostedEvents(); // pending layouts
        const QRect inside = window.rect();
        for (QWidget *pane :
             {static_cast<QWidget *>(view->treePane()), static_cast<QWidget *>(view->previewPane())}) {
            const QRect area(pane->mapTo(&window, QPoint(0, 0)), pane->size());
            QVERIFY2(inside.contains(area), qPrintable(QStringLiteral("%1 at %2,%3 %4×%5 in %6")
                                                           .arg(pane->metaObject()->className())
                                                           .arg(area.x())
                                                           .arg(area.y())
                                                           .arg(area.width())
                                                           .arg(area.height())
                                                           .arg(inside.width())));
        }
        QVERIFY(view->treePane()->width() >= IPABrowserView::treeMinimumWidth);
        QVERIFY(view->previewPane()->width() >= IPABrowserView::previewMinimumWidth);
    }

    void detailPaneBuildsTheBrowserForTheShownRecord()
    {
        AppModel model;
        model.waitForBackgroundWork();
        AnalysisRecord first = cached(demoPackage());
        first.appName = QStringLiteral("First");
        AnalysisRecord second = cached(demoPackage());
        second.appName = QStringLiteral("Second");
        model.addAnalysis(first);
        model.addAnalysis(second);
        AnalysisDetailPane pane(&model);
        pane.resize(900, 600);
        pane.show();
        QVERIFY(!pane.browserView()); // the info tab

        pane.setTab(DetailTab::browser);
        QPointer<IPABrowserView> view = pane.browserView();
        QVERIFY(view && view->isVisible());
        QCOMPARE(view->record().id, second.id);
        QTRY_VERIFY_WITH_TIMEOUT(view->treePane(), unpackTimeout);

        // Another record: a new view for it.
        model.setSelectedAnalysis(first);
        QVERIFY(pane.browserView() && pane.browserView() != view);
        QCOMPARE(pane.browserView()->record().id, first.id);
        QTRY_VERIFY(!view);
        // Unpacked to the end, not stopped halfway by leaving the tab.
        QTRY_VERIFY_WITH_TIMEOUT(pane.browserView()->treePane(), unpackTimeout);

        // Leaving the tab drops the view; coming back reads the archive again. Nothing was unpacked, so
        // once the package is gone the view says so.
        view = pane.browserView();
        pane.setTab(DetailTab::info);
        QVERIFY(!pane.browserView());
        QTRY_VERIFY(!view);
        pane.setTab(DetailTab::browser);
        QTRY_VERIFY_WITH_TIMEOUT(pane.browserView()->treePane(), unpackTimeout);
        QCOMPARE(pane.browserView()->browser()->state(), IPABrowserModel::State::ready);
        pane.setTab(DetailTab::info);
        QVERIFY(QFile::remove(first.ipaPath));
        pane.setTab(DetailTab::browser);
        QTRY_VERIFY_WITH_TIMEOUT(pane.browserView()->failureView(), unpackTimeout);
        QCOMPARE(
            pane.browserView()->browser()->failure(),
            QStringLiteral("The IPA is no longer in the cache. Analyze the app again to browse its files."));
    }
};

QTEST_MAIN(TestBrowserView)
#include "tst_browserview.moc"
