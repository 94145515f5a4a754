// Two records of the history compared in the detail column.

#include "model/AppModel.h"
#include "ui/AnalysisListPane.h"
#include "ui/AnalysisPanes.h"
#include "ui/ComparisonPane.h"
#include "ui/ContentView.h"

#include "TestEnvironment.h"

#include <QAbstractButton>
#include <QAction>
#include <QListView>
#include <QMenu>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest/QtTest>

#include <memory>

namespace {

// Builds a record whose fields are fixed except for version, day and the random id. Two calls
// therefore differ in version and date alone, and any other difference a comparison shows must be
// set by the test itself.
AnalysisRecord record(const QString &version, int day)
{
    AnalysisRecord r;
    r.id = QUuid::createUuid();
    r.createdAt = QDateTime(QDate(2026, 3, day), QTime(9, 30), QTimeZone::utc());
    r.appName = QStringLiteral("Demo");
    r.bundleId = QStringLiteral("com.example.demo");
    r.version = version;
    r.build = "1";
    r.minimumOS = "15.0";
    r.stackLabel = "Native";
    r.sdkNames = {"Firebase", "Sentry"};
    r.permissions = {"NSCameraUsageDescription"};
    return r;
}

// The list must already be shown and laid out. visualRect gives viewport coordinates, so the click
// goes to the viewport rather than to the list widget.
void click(QListView *list, int row, Qt::KeyboardModifiers modifiers = {})
{
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, rect.center());
}

} // namespace

class TestComparison : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;

private slots:
    // Runs before each test function, so the data folder is in place before an AppModel is
    // constructed. The member keeps the folder alive during the test, and assigning a new one
    // deletes the previous one.
    void init() { m_home = TestEnvironment::freshDataFolder(); }

    void compareTwoRecords()
    {
        AppModel model;
        model.waitForBackgroundWork();
        AnalysisRecord older = record("4.1", 1);
        AnalysisRecord newer = record("4.2", 2);
        newer.permissions << "NSMicrophoneUsageDescription";
        model.addAnalysis(older);
        model.addAnalysis(newer); // the newest comes first in the list
        ContentView view(&model);
        view.resize(1180, 760);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        AnalysisListPane *pane = view.listPane();
        AnalysisDetailPane *detail = view.detailPane();
        QListView *list = pane->list();
        QAction *compare = pane->compareAction();

        // With a single record selected, the action is disabled and also left out of the context
        // menu.
        click(list, 0);
        QCOMPARE(model.selectedAnalysis()->id, newer.id);
        QVERIFY(!compare->isEnabled());
        QVERIFY(!pane->contextMenu(0)->actions().contains(compare));

        // Ctrl adds row 1 and keeps row 0 selected, which gives the two records a comparison
        // needs.
        click(list, 1, Qt::ControlModifier);
        QCOMPARE(pane->selectedRecords().size(), 2);
        QVERIFY(compare->isEnabled());
        QCOMPARE(model.selectedAnalysis()->id, older.id); // the current row stays the model's selection
        std::unique_ptr<QMenu> menu(pane->contextMenu(0));
        QVERIFY(menu->actions().contains(compare));

        QVERIFY(!detail->comparing());
        QTest::keyClick(list, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(detail->comparing());
        ComparisonPane *comparison = detail->comparisonPane();
        QVERIFY(comparison->isVisible());
        // The older record is on the left although it sits lower in the list and was clicked
        // second.
        QCOMPARE(comparison->left().id, older.id);
        QCOMPARE(comparison->right().id, newer.id);

        // Differences first, each under its heading, then the unchanged parts, one line each.
        ComparisonModel *lines = comparison->model();
        QStringList texts;
        for (int row = 0; row < lines->rowCount(); ++row)
            texts << lines->text(row);
        // indexOf gives -1 when the heading is missing and 0 when no difference precedes it, so
        // the check below rejects both.
        const qsizetype unchanged = texts.indexOf("Unchanged");
        QVERIFY(unchanged > 0);
        // Rows 0 and 2 are headings, rows 1 and 3 their differences. Both builds are 1, yet the
        // build is still shown beside the changed version.
        QCOMPARE(texts.mid(0, unchanged), (QStringList{"Version and build", "v4.1 (1) \u2192 v4.2 (1)", "Permissions",
                                                       "+ NSMicrophoneUsageDescription"}));
        QVERIFY(texts.contains("2 SDKs unchanged"));
        QVERIFY(texts.contains("Minimum OS unchanged"));
        for (int row = unchanged + 1; row < lines->rowCount(); ++row)
            QCOMPARE(lines->kind(row), ComparisonModel::Kind::unchanged);

        comparison->swapButton()->click();
        QCOMPARE(comparison->left().id, newer.id);
        QCOMPARE(comparison->right().id, older.id);
        QVERIFY(texts.size() > 3);
        // Read from the model again, since texts still holds the strings from before the swap.
        QCOMPARE(lines->text(1), QStringLiteral("v4.2 (1) \u2192 v4.1 (1)"));
        // The permission is now only on the left, so the added line turns into a removed one. Its
        // sign is U+2212, not an ASCII hyphen.
        QCOMPARE(lines->text(3), QStringLiteral("\u2212 NSMicrophoneUsageDescription"));
        QCOMPARE(lines->kind(3), ComparisonModel::Kind::removed);

        // A plain click on one of the two leaves the comparison for that record's page.
        click(list, 1);
        QCOMPARE(pane->selectedRecords().size(), 1);
        QVERIFY(!compare->isEnabled());
        QVERIFY(!detail->comparing());
        QVERIFY(detail->infoPage() && detail->infoPage()->isVisible());
        QCOMPARE(model.selectedAnalysis()->id, older.id);
    }
};

// The widgets need the application object that this macro creates. The moc include follows because
// the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestComparison)
#include "tst_comparison.moc"
