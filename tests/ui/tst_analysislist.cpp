#include "model/AppModel.h"
#include "model/IconStore.h"
#include "ui/AnalysisListModel.h"
#include "ui/AnalysisListPane.h"

#include "TestEnvironment.h"

#include <QImageWriter>
#include <QListView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

namespace {

AnalysisRecord record(int number)
{
    AnalysisRecord r;
    r.id = QUuid::createUuid();
    r.createdAt = QDateTime(QDate(2026, 12, 1), QTime(9, 30), Qt::UTC);
    r.appName = QStringLiteral("App %1").arg(number);
    r.bundleId = QStringLiteral("com.example.app%1").arg(number);
    r.version = "1.0";
    r.build = "1";
    r.stackLabel = "Native";
    return r;
}

} // namespace

// The history list as a model and a delegate: changes of the history reach the view as the smallest
// change (one row), so it keeps its place and repaints only what changed.
class TestAnalysisList : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;

private slots:
    void init() { m_home = TestEnvironment::freshDataFolder(); }

    void historyChangesAreSingleRows()
    {
        AppModel model;
        model.waitForBackgroundWork();
        for (int i = 0; i < 3; ++i)
            model.addAnalysis(record(i));
        AnalysisListModel rows(&model);
        QCOMPARE(rows.rowCount(), 3);
        QSignalSpy reset(&rows, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&rows, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&rows, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);

        const AnalysisRecord added = record(3);
        model.addAnalysis(added);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(inserted.first().at(2).toInt(), 0);
        QCOMPARE(rows.index(0).data().toString(), added.appName);

        model.deleteAnalysis(model.analyses().at(2));
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.first().at(1).toInt(), 2);
        QCOMPARE(rows.rowCount(), 3);
        QCOMPARE(rows.rowOf(added.id), 0);
        QCOMPARE(reset.count(), 0);
        QCOMPARE(changed.count(), 0);

        // An icon that arrives changes its own row and no other.
        const AnalysisRecord &withIcon = model.analyses().at(1);
        QImage picture(8, 8, QImage::Format_RGBA8888);
        picture.fill(Qt::red);
        QVERIFY(QImageWriter(model.icons()->filePath(withIcon.id), "png").write(picture));
        QVERIFY(!model.icons()->icon(withIcon, 40));
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex().row(), 1);
        QCOMPARE(changed.first().at(1).toModelIndex().row(), 1);
        QCOMPARE(reset.count(), 0);
    }

    // The view keeps its place while records come and go below or above what it shows, and while icons
    // arrive; it paints its rows with the icons the store has.
    void viewKeepsItsPlace()
    {
        AppModel model;
        model.waitForBackgroundWork();
        for (int i = 0; i < 200; ++i)
            model.addAnalysis(record(i));
        model.setSelectedAnalysis(model.analyses().at(100));
        QImage picture(8, 8, QImage::Format_RGBA8888);
        picture.fill(Qt::red);
        for (int i = 50; i <= 150; ++i)
            QVERIFY(QImageWriter(model.icons()->filePath(model.analyses().at(i).id), "png").write(picture));
        AnalysisListPane pane(&model);
        pane.resize(300, 500);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QScrollBar *scroll = pane.list()->verticalScrollBar();
        QTRY_VERIFY(scroll->value() > 0); // scrolled to the selected record
        const int place = scroll->value();
        const QModelIndex top = pane.list()->indexAt(QPoint(10, 10));
        QVERIFY(top.row() > 50);

        // The icons of the rows on screen are asked for and arrive; the list stays where it is.
        const AnalysisRecord shown = model.analyses().at(top.row());
        QTRY_VERIFY(model.icons()->icon(shown, 40 * pane.devicePixelRatio()).has_value());
        const QRect row = pane.list()->visualRect(top);
        QTRY_COMPARE(pane.list()
                         ->viewport()
                         ->grab(QRect(row.topLeft() + QPoint(30, 30), QSize(1, 1)))
                         .toImage()
                         .pixelColor(0, 0),
                     QColor(Qt::red));
        QCOMPARE(scroll->value(), place);

        // A record removed far below: the same record stays at the top.
        model.deleteAnalysis(model.analyses().at(190));
        QCOMPARE(scroll->value(), place);
        QCOMPARE(pane.list()->indexAt(QPoint(10, 10)).data().toString(), shown.appName);
        QCOMPARE(model.selectedAnalysis()->id, model.analyses().at(pane.currentRow()).id);
    }
};

QTEST_MAIN(TestAnalysisList)
#include "tst_analysislist.moc"
