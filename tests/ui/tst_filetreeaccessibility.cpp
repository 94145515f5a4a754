#include "browser/IPABrowserModel.h"
#include "browser/IPAExtractor.h"
#include "ui/FileTreeModel.h"
#include "ui/FileTreePane.h"

#include "TestSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

namespace {

const QString bundle = QStringLiteral("Payload/Demo.app");

// The item's level as a screen reader counts it: 1 for the tree's own children.
int level(QAccessibleInterface *item)
{
    int steps = 0;
    for (QAccessibleInterface *up = item; up && up->role() == QAccessible::TreeItem; up = up->parent())
        ++steps;
    return steps;
}

// Every item beneath `parent` in reading order, checking on the way that each one is where its parent
// says it is.
void walk(QAccessibleInterface *parent, QList<QAccessibleInterface *> &items)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        QAccessibleInterface *item = parent->child(i);
        QVERIFY(item);
        QCOMPARE(item->role(), QAccessible::TreeItem);
        QCOMPARE(item->parent(), parent);
        QCOMPARE(parent->indexOfChild(item), i);
        items.append(item);
        walk(item, items);
    }
}

QAccessibleInterface *itemNamed(QAccessibleInterface *parent, const QString &name)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        if (parent->child(i)->text(QAccessible::Name) == name)
            return parent->child(i);
    }
    return nullptr;
}

} // namespace

class TestFileTreeAccessibility : public QObject {
    Q_OBJECT

    QTemporaryDir m_scratch;

    // A finished browse folder made by hand, so the tree is read without unpacking anything.
    AnalysisRecord folderRecord(const QStringList &files) const
    {
        AnalysisRecord record;
        record.id = QUuid::createUuid();
        record.ipaPath = m_scratch.filePath(QStringLiteral("never-there.ipa"));
        const QString folder = IPAExtractor::browseFolder(m_scratch.filePath(QStringLiteral("work")), record);
        for (const QString &file : files) {
            if (file.endsWith(u'/'))
                QDir().mkpath(folder + u'/' + file);
            else
                TestSupport::writeFile(folder + u'/' + file, QByteArray(1, 'x'));
        }
        TestSupport::writeFile(folder + QStringLiteral("/.ipa-quorval-complete"), QByteArray());
        return record;
    }

    std::unique_ptr<IPABrowserModel> loaded(const QStringList &files) const
    {
        auto browser = std::make_unique<IPABrowserModel>(m_scratch.filePath(QStringLiteral("work")));
        browser->load(folderRecord(files));
        if (!QTest::qWaitFor([&] { return browser->state() == IPABrowserModel::State::ready; }, 60000))
            return nullptr;
        return browser;
    }

    static QStringList rowIds(const FileTreeModel *rows)
    {
        QStringList ids;
        for (int row = 0; row < rows->rowCount(); ++row)
            ids.append(rows->index(row).data(FileTreeModel::IdRole).toString());
        return ids;
    }

    static QStringList names(const QList<QAccessibleInterface *> &items)
    {
        QStringList texts;
        for (QAccessibleInterface *item : items)
            texts.append(item->text(QAccessible::Name));
        return texts;
    }

private slots:
    // The tree's items nest as the folders do: levels, positions, child counts and folder states match
    // the rows on screen, before and after a folder opens and closes, and while filtering.
    void readsTheRowsAsATree()
    {
        auto browser = loaded({bundle + "/Info.plist", bundle + "/Frameworks/Kit.framework/Kit",
                               bundle + "/en.lproj/", QStringLiteral("iTunesMetadata.plist")});
        QVERIFY(browser);
        FileTreePane pane(browser.get());
        pane.resize(320, 480);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        FileTreeModel *rows = pane.rows();

        QAccessibleInterface *tree = QAccessible::queryAccessibleInterface(pane.list());
        QVERIFY(tree);
        QCOMPARE(tree->role(), QAccessible::Tree);
        QCOMPARE(tree->text(QAccessible::Name), QStringLiteral("Files"));

        auto checkAgainstRows = [&] {
            QList<QAccessibleInterface *> items;
            walk(tree, items);
            if (QTest::currentTestFailed())
                return;
            // Reading the tree in order gives the rows in order, each at its row's depth.
            QCOMPARE(items.size(), rows->rowCount());
            for (int row = 0; row < rows->rowCount(); ++row) {
                const QModelIndex index = rows->index(row);
                QAccessibleInterface *item = items.at(row);
                QCOMPARE(item->text(QAccessible::Name), index.data().toString());
                QCOMPARE(level(item), index.data(FileTreeModel::DepthRole).toInt() + 1);
                const bool folder = index.data(FileTreeModel::DirectoryRole).toBool();
                const bool open = index.data(FileTreeModel::ExpandedRole).toBool();
                QCOMPARE(bool(item->state().expandable), folder);
                QCOMPARE(bool(item->state().expanded), folder && open);
                QCOMPARE(bool(item->state().collapsed), folder && !open);
                if (!open)
                    QCOMPARE(item->childCount(), 0);
            }
        };
        checkAgainstRows();

        QAccessibleInterface *payload = itemNamed(tree, QStringLiteral("Payload"));
        QVERIFY(payload);
        QCOMPARE(tree->childCount(), 2);
        QAccessibleInterface *app = itemNamed(payload, QStringLiteral("Demo.app"));
        QVERIFY(app);
        QVERIFY(app->state().selected);
        QCOMPARE(level(app), 2);
        QCOMPARE(app->childCount(), 3);
        QAccessibleInterface *frameworks = itemNamed(app, QStringLiteral("Frameworks"));
        QVERIFY(frameworks);
        QVERIFY(frameworks->state().collapsed);
        QCOMPARE(frameworks->childCount(), 0);
        QVERIFY(!itemNamed(app, QStringLiteral("Info.plist"))->state().expandable);

        // Opening a folder (here through its item's action) inserts its rows: the other items, the
        // selection and the current row stay.
        QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
        QAccessibleActionInterface *actions = frameworks->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::toggleAction()));
        actions->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(removed.size(), 0);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(itemNamed(app, QStringLiteral("Frameworks")), frameworks);
        QVERIFY(frameworks->state().expanded);
        QCOMPARE(frameworks->childCount(), 1);
        QAccessibleInterface *kit = frameworks->child(0);
        QCOMPARE(kit->text(QAccessible::Name), QStringLiteral("Kit.framework"));
        QCOMPARE(level(kit), 4);
        QVERIFY(kit->state().collapsed);
        QCOMPARE(pane.list()->currentIndex().data(FileTreeModel::IdRole).toString(), bundle);
        QVERIFY(app->state().selected);
        checkAgainstRows();

        // Closing it removes them, and their items go with them.
        const QAccessible::Id kitId = QAccessible::uniqueId(kit);
        browser->toggle(*browser->node(bundle + "/Frameworks"));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(reset.size(), 0);
        QVERIFY(!QAccessible::accessibleInterface(kitId));
        QVERIFY(frameworks->state().collapsed);
        checkAgainstRows();

        // Closing the bundle removes every row beneath it in one step.
        browser->toggle(*browser->node(bundle));
        QCOMPARE(removed.size(), 2);
        QCOMPARE(rowIds(rows), (QStringList{"Payload", bundle, "iTunesMetadata.plist"}));
        QCOMPARE(app->childCount(), 0);
        checkAgainstRows();

        // While filtering the matches are one level, none of them a folder to open, each with its path.
        browser->setFilter(QStringLiteral("plist"));
        QCOMPARE(tree->childCount(), 2);
        for (int i = 0; i < tree->childCount(); ++i) {
            QAccessibleInterface *match = tree->child(i);
            QCOMPARE(level(match), 1);
            QCOMPARE(match->childCount(), 0);
            QVERIFY(!match->state().expandable);
            QCOMPARE(match->text(QAccessible::Description), rows->index(i).data(FileTreeModel::IdRole));
        }
    }

    // Opening and closing a folder keeps the list where it was and the selected row selected; the focused
    // item is the nested one of the current row.
    void keepsScrollSelectionAndFocus()
    {
        QStringList files;
        for (int i = 0; i < 120; ++i)
            files.append(bundle + QStringLiteral("/file%1.txt").arg(i, 3, 10, QLatin1Char('0')));
        files.append(bundle + "/zz/inner.txt");
        auto browser = loaded(files);
        QVERIFY(browser);
        FileTreePane pane(browser.get());
        pane.resize(320, 480);
        pane.show();
        QVERIFY(QTest::qWaitForWindowActive(&pane));
        QListView *list = pane.list();
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());

        const QString chosen = bundle + "/file040.txt";
        browser->setSelection(chosen);
        QScrollBar *bar = list->verticalScrollBar();
        QVERIFY(bar->value() > 0);
        const int scrolled = bar->value();
        for (int round = 0; round < 2; ++round) {
            browser->toggle(*browser->node(bundle + "/zz"));
            QCOMPARE(bar->value(), scrolled);
            QCOMPARE(list->currentIndex().data(FileTreeModel::IdRole).toString(), chosen);
            QCOMPARE(browser->selection(), std::optional<QString>(chosen));
        }

        // Closing the folder of the selected row hides it without forgetting it; opening shows it again.
        browser->toggle(*browser->node(bundle));
        QCOMPARE(browser->selection(), std::optional<QString>(chosen));
        QVERIFY(list->selectionModel()->selectedIndexes().isEmpty());
        browser->toggle(*browser->node(bundle));
        QCOMPARE(list->selectionModel()->selectedIndexes().value(0).data(FileTreeModel::IdRole).toString(),
                 chosen);

        // What a screen reader asks when the cursor moves: the focused item, nested where it belongs.
        QTest::keyClick(list, Qt::Key_Down);
        const QString next = bundle + "/file041.txt";
        QCOMPARE(browser->selection(), std::optional<QString>(next));
        QAccessibleInterface *item = QAccessible::queryAccessibleInterface(list)->focusChild();
        QVERIFY(item);
        QCOMPARE(item->text(QAccessible::Name), QStringLiteral("file041.txt"));
        QCOMPARE(level(item), 3);
        QCOMPARE(item->parent()->text(QAccessible::Name), QStringLiteral("Demo.app"));
        QVERIFY(item->state().focused);
    }
};

QTEST_MAIN(TestFileTreeAccessibility)
#include "tst_filetreeaccessibility.moc"
