/*
 * Builds small trees of file nodes in memory and follows them through the folder preview: the
 * model sorts the entries by size, the delegate turns each share into a bar, and the list reports
 * the chosen node to a callback. That report may come after the click or key press, so the tests
 * poll for it. The icon test is the one that needs real files, because icons are worked out in the
 * background from what is on disk.
 */
#include "desktop/DesktopServices.h"
#include "previews/FileIcon.h"
#include "previews/folder/FolderEntryDelegate.h"
#include "previews/folder/FolderEntryModel.h"
#include "previews/folder/FolderPreview.h"
#include "widgets/Theme.h"

#include "PreviewTestSupport.h"
#include "TestSupport.h"

#include <QListView>
#include <QtTest/QtTest>

#include <sys/stat.h>

namespace {

// Only makes the node; nothing is written to disk, so the size is whatever the test says.
FileNodePtr file(const QString &root, const QString &id, std::int64_t size)
{
    return std::make_shared<FileNode>(root, id, false, false, size);
}

FileNodePtr folder(const QString &root, const QString &id, QList<FileNodePtr> children)
{
    // The folder's own size is passed as 0 and its total comes from the children: sample() adds up
    // to 300 + 100 + 300 + 0 + 0 + 200 = 900.
    auto node = std::make_shared<FileNode>(root, id, true, false, 0);
    node->setChildren(std::move(children));
    return node;
}

QStringList names(const QList<FileNodePtr> &nodes)
{
    QStringList result;
    for (const FileNodePtr &node : nodes)
        result << node->name();
    return result;
}

} // namespace

class TestFolderPreview : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;

    // The tree's order: folders first, then names. Sizes 300 (folder), 100, 300, 0, 0 and 200.
    FileNodePtr sample()
    {
        // The two pairs of equal sizes, 300 and 0, are there to show whether sorting keeps the
        // tree's order among equals.
        const QString root = m_root.path();
        return folder(root, QStringLiteral("App.app"),
                      {folder(root, QStringLiteral("App.app/Frameworks"),
                              {file(root, QStringLiteral("App.app/Frameworks/F"), 300)}),
                       file(root, QStringLiteral("App.app/a.png"), 100),
                       file(root, QStringLiteral("App.app/b.car"), 300),
                       file(root, QStringLiteral("App.app/c"), 0), file(root, QStringLiteral("App.app/d"), 0),
                       file(root, QStringLiteral("App.app/e.plist"), 200)});
    }

public:
    static void initMain() { isolatePreviewTest(); }

private slots:
    void entriesLargestFirstStable()
    {
        const FileNodePtr app = sample();
        QCOMPARE(app->size(), 900);
        // Frameworks stays ahead of b.car at 300 and c ahead of d at 0. An unstable sort could
        // swap either pair, and the rows would then differ from the tree.
        QCOMPARE(names(FolderEntryModel::sortedEntries(*app)),
                 (QStringList{"Frameworks", "b.car", "e.plist", "a.png", "c", "d"}));
        FolderEntryModel model(app);
        QCOMPARE(model.rowCount(), 6);
        // Fractions are shares of the folder's total, not of its largest entry, so even the first
        // bar covers only a third of the column.
        QCOMPARE(model.fraction(0), 300.0 / 900.0);
        QCOMPARE(model.data(model.index(1)).toString(), QStringLiteral("b.car"));
    }

    void barsShowTheShareOfTheFolder_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<qreal>("width");
        // The widths belong to a column 400 wide: 0.5 gives 200, while 0.001 would give 0.4 and is
        // raised to 2 so that the bar stays visible.
        QTest::newRow("half") << 0.5 << qreal(200);
        QTest::newRow("whole") << 1.0 << qreal(400);
        QTest::newRow("nothing: the minimum") << 0.0 << qreal(2);
        QTest::newRow("a sliver: the minimum") << 0.001 << qreal(2);
        // An empty folder has a total of 0, so fraction() must cope with 0 of 0 without passing a
        // NaN on to the bar.
        QTest::newRow("empty folder") << FolderEntryModel::fraction(0, 0) << qreal(2);
    }

    void barsShowTheShareOfTheFolder()
    {
        QFETCH(double, fraction);
        QFETCH(qreal, width);
        const QRect column(50, 10, 400, 40);
        const QRectF bar = FolderEntryDelegate::barRect(column, fraction, 16);
        QCOMPARE(bar.width(), width);
        QCOMPARE(bar.left(), qreal(column.left()));
        QCOMPARE(bar.height(), qreal(FolderEntryDelegate::barHeight));
        // The 16 pixels handed to barRect() are kept free above the bar: with the column's top at
        // 10 it has to start below 26, and it must end by row 49, the column's last.
        QVERIFY(bar.top() > column.top() + 16 && bar.bottom() <= column.bottom());

        // The column leaves room for the icon and the 80-wide size box.
        const QRect row(0, 0, 600, 40);
        const QRect inner = FolderEntryDelegate::columnRect(row);
        QCOMPARE(inner.left(), FolderEntryDelegate::horizontalPadding + FolderEntryDelegate::iconSide +
                                   FolderEntryDelegate::spacing);
        // Both right() values are the last column inside their rectangle, so the difference is the
        // exact gap with no correction by one.
        QCOMPARE(row.right() - inner.right(), FolderEntryDelegate::horizontalPadding +
                                                  FolderEntryDelegate::sizeBoxWidth +
                                                  FolderEntryDelegate::spacing);
    }

    void clickAndKeysOpenTheEntry()
    {
        QList<FileNodePtr> opened;
        FolderPreview preview(sample(), [&](const FileNodePtr &node) { opened << node; });
        preview.resize(500, 400);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        QListView *list = preview.listView();
        QVERIFY(list);
        QVERIFY(!preview.emptyState());

        // Anywhere on the row: its trailing end, over the size.
        const QRect third = list->visualRect(list->model()->index(2, 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          QPoint(third.right() - 5, third.center().y()));
        QTRY_COMPARE(opened.size(), 1);
        QCOMPARE(opened.first()->id(), QStringLiteral("App.app/e.plist"));

        list->setFocus();
        // Makes Frameworks the current row. The key presses below build on each other: Return
        // opens row 0, Down moves to b.car in row 1, and Space opens that.
        list->setCurrentIndex(list->model()->index(0, 0));
        QTest::keyClick(list, Qt::Key_Return);
        QTRY_COMPARE(opened.size(), 2);
        QCOMPARE(opened.last()->id(), QStringLiteral("App.app/Frameworks"));
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Space);
        QTRY_COMPARE(opened.size(), 3);
        QCOMPARE(opened.last()->id(), QStringLiteral("App.app/b.car"));
    }

    void openingAfterThePreviewIsGoneDoesNothing()
    {
        int calls = 0;
        auto *preview = new FolderPreview(sample(), [&](const FileNodePtr &) { ++calls; });
        preview->resize(500, 400);
        preview->show();
        QVERIFY(QTest::qWaitForWindowExposed(preview));
        QListView *list = preview->listView();
        list->setFocus();
        list->setCurrentIndex(list->model()->index(0, 0));
        QTest::keyClick(list, Qt::Key_Return);
        // Deleted before the event loop runs again, so an opening that Return has queued is still
        // pending. The events processed next would deliver it, and the count has to stay 0.
        delete preview;
        QCoreApplication::processEvents();
        QCOMPARE(calls, 0);
    }

    void emptyFolderSaysSo()
    {
        FolderPreview preview(folder(m_root.path(), QStringLiteral("Empty"), {}), [](const FileNodePtr &) {});
        // An empty folder gets no list at all, so callers have to expect null from listView();
        // with entries it is emptyState() that is null.
        QVERIFY(!preview.listView());
        QVERIFY(preview.emptyState());
        QCOMPARE(preview.emptyState()->title(), QStringLiteral("Empty folder"));
    }

    // --- file icons

    void fileIconsArriveFromTheBackground()
    {
        const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a0000000d49484452");
        // Has to come before mkfifo(), which creates the pipe but not the icons folder it lies in.
        TestSupport::writeFile(m_root.filePath(QStringLiteral("icons/picture")), png);
        QVERIFY(::mkfifo(QFile::encodeName(m_root.filePath(QStringLiteral("icons/pipe.txt"))).constData(),
                         0644) == 0);
        const FileNode picture(m_root.path(), QStringLiteral("icons/picture"), false, false, png.size());
        const FileNode pipe(m_root.path(), QStringLiteral("icons/pipe.txt"), false, false, 0);
        const FileNode directory(m_root.path(), QStringLiteral("icons"), true, false, 0);

        // This object is shared by the whole process and remembers what it has looked up, so the
        // picture is unknown only as long as nothing has asked for it.
        FileIcon &icons = FileIcon::shared();
        QVERIFY(icons.isKnown(directory));
        // QIcon has no equality operator; equal cache keys mean that both share the same icon
        // data.
        QCOMPARE(icons.icon(directory).cacheKey(), DesktopServices::folderIcon().cacheKey());

        // Connected before the first request, so that no answer can arrive unnoticed.
        QSignalSpy ready(&icons, &FileIcon::iconReady);
        QVERIFY(!icons.isKnown(picture));
        // Asking for an unknown icon returns the generic one at once and starts the lookup, so
        // this line is a needed step as well as a check.
        QCOMPARE(icons.icon(picture).cacheKey(), DesktopServices::genericFileIcon().cacheKey());
        // The result is dropped; the call is made to start the lookup. Opening a pipe that has no
        // writer would block the worker, and the wait below would then time out.
        icons.icon(pipe);
        // The type comes from the bytes (the name has no extension); the pipe is never opened, so it
        // answers by its name instead of blocking.
        QTRY_VERIFY_WITH_TIMEOUT(icons.isKnown(picture) && icons.isKnown(pipe), 20000);
        QCOMPARE(icons.icon(picture).cacheKey(),
                 DesktopServices::iconForMimeType(QStringLiteral("image/png")).cacheKey());
        QCOMPARE(icons.icon(pipe).cacheKey(),
                 DesktopServices::iconForMimeType(QStringLiteral("text/plain")).cacheKey());
        // At least one signal for each of the two lookups; more are allowed, so the count isn't
        // compared exactly.
        QVERIFY(ready.count() >= 2);
    }
};

QTEST_MAIN(TestFolderPreview)
#include "tst_folderpreview.moc"
