/*
 * Exercises the main window, its panes and the application object together with the real model.
 * Most tests create an AppModel, wait for its background work and build a view on it. They then
 * change the model and read the widgets, or send clicks, keys and drops and read the model. The
 * last tests use ZentropeApp, which brings its own model, window and sound, to cover quitting and
 * a second start. init() gives each test a new home folder and empty settings, so stored state
 * does not pass from one to the next.
 */
#include "model/AppModel.h"
#include "ui/AnalysisListModel.h"
#include "ui/AnalysisListPane.h"
#include "ui/AnalysisPanes.h"
#include "ui/ContentView.h"
#include "ui/NotificationSound.h"
#include "ui/ZentropeApp.h"
#include "widgets/Theme.h"

#include "FakeIpatool.h"
#include "TestEnvironment.h"
#include "TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

namespace {

// Builds a record with fixed contents and a random id. Records share one creation time, so the id
// tells them apart and the list tests rely on the order of adding. The bundle id follows the name:
// "Middle" gives "com.example.middle".
AnalysisRecord record(const QString &name, const QString &version = "2.4.1", const QString &build = "817")
{
    AnalysisRecord r;
    r.id = QUuid::createUuid();
    r.createdAt = QDateTime(QDate(2026, 12, 1), QTime(9, 30), Qt::UTC);
    r.appName = name;
    r.bundleId = "com.example." + name.toLower();
    r.version = version;
    r.build = build;
    r.minimumOS = "15.0";
    r.stackLabel = "Native";
    r.confidence = "High";
    r.architectures = {"arm64"};
    r.rows = {{"bundle", "Bundle", r.bundleId}};
    return r;
}

// Collects the text of every label below root, at any depth and hidden ones included. A text
// missing from the result therefore means that no label holds it, not merely that it is out of
// sight.
QStringList labelTexts(QWidget *root)
{
    QStringList texts;
    for (QLabel *label : root->findChildren<QLabel *>())
        texts.append(label->text());
    return texts;
}

} // namespace

class TestWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;

private slots:
    void init()
    {
        // The paths below are read from the new folder, so it has to be replaced first; the old
        // one is deleted with its contents.
        m_home = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath("data")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_home->path()));
        // Set again for each test, because quittingStopsTheRunningOperation() changes this
        // variable for the whole process.
        qputenv("ZENTROPE_IPATOOL", QFile::encodeName(TestEnvironment::root() + "/no-ipatool"));
        // Redirects the settings into the temporary home, which keeps the user's own untouched.
        // The organization and application names must be set before QSettings() is used, as its
        // default constructor takes its file from them.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home->filePath("config"));
        QCoreApplication::setOrganizationName("ZentropeTest");
        QCoreApplication::setApplicationName("ZentropeTest");
        QSettings().clear();
    }

    void windowSizeTitleAndMenu()
    {
        AppModel model;
        model.waitForBackgroundWork();
        MainWindow window(&model);
        // The title while no record is selected.
        QCOMPARE(window.windowTitle(), QString("IPA Quorval"));
        QCOMPARE(window.size(), QSize(1180, 760));
        QVERIFY(window.minimumWidth() >= 980);
        QCOMPARE(window.minimumHeight(), 640);
        window.show();
        // A request below the minimum is raised to the minimum size.
        window.resize(200, 200);
        QVERIFY(window.width() >= 980 && window.height() >= 640);

        // No command opens a second window.
        for (QAction *action : window.menuBar()->findChildren<QAction *>()) {
            // The ampersand marks a menu mnemonic and would split a word, as in "Ne&w", so it is
            // removed before the search.
            const QString text = action->text().remove('&').toLower();
            QVERIFY2(!text.contains("new") && !text.contains("window"), qPrintable(text));
        }

        // The columns keep their minimum and maximum widths. The detail column holds the browser's tree
        // and preview side by side (220 + divider + 320), more than its own 480.
        QSplitter *splitter = window.content()->splitter();
        QCOMPARE(splitter->count(), 3);
        // Column index, minimum width and maximum width. The minimums add up to 300 + 240 + 541 =
        // 1081, so with two dividers the window's minimum has to exceed the 980 checked above.
        const QList<std::tuple<int, int, int>> limits = {
            {0, 300, 460}, {1, 240, 360}, {2, 220 + 1 + 320, QWIDGETSIZE_MAX}};
        int columns = 0;
        for (const auto &[index, minimum, maximum] : limits) {
            QCOMPARE(splitter->widget(index)->minimumWidth(), minimum);
            QCOMPARE(splitter->widget(index)->maximumWidth(), maximum);
            columns += minimum;
        }
        // At its smallest the window still fits every column at its minimum, dividers included.
        QVERIFY2(window.minimumWidth() >= columns + 2 * splitter->handleWidth(),
                 qPrintable(QString::number(window.minimumWidth())));
        window.resize(window.minimumSize());
        // The window system may apply a resize later, so the size is waited for before the columns
        // are measured.
        QTRY_COMPARE(window.size(), window.minimumSize());
        for (int index = 0; index < splitter->count(); ++index)
            QVERIFY(splitter->widget(index)->width() >= std::get<1>(limits[index]));
        // The last column must end inside the splitter; a column pushed past the edge could still
        // have its full width.
        QVERIFY(splitter->widget(2)->geometry().right() < splitter->width());
        window.resize(1600, 900);
        // The first two columns take at most 460 + 360 = 820 of the 1600, which leaves the detail
        // column about 780 less the dividers.
        QTRY_VERIFY(splitter->widget(2)->width() > 720);
        QVERIFY(splitter->widget(0)->width() <= 460 && splitter->widget(1)->width() <= 360);
    }

    void errorAlertFollowsTheMessage()
    {
        AppModel model;
        model.waitForBackgroundWork();
        MainWindow window(&model);
        window.show();
        QVERIFY(!window.content()->errorAlert());
        model.setErrorMessage(QString("The package is not a ZIP archive."));
        QMessageBox *alert = window.content()->errorAlert();
        QVERIFY(alert);
        // The box exists as soon as the message is set, but it may take a turn of the event loop
        // to appear.
        QTRY_VERIFY(alert->isVisible());
        QCOMPARE(alert->windowTitle(), QString("Error"));
        QCOMPARE(alert->text(), QString("The package is not a ZIP archive."));
        QCOMPARE(alert->buttons().size(), 1);
        QCOMPARE(alert->buttons().first()->text(), QString("OK"));
        // Closing the alert also clears the model's message, and with it the content view's
        // pointer to the alert. The local pointer must not be used after this.
        alert->buttons().first()->click();
        QVERIFY(!model.errorMessage());
        QVERIFY(!window.content()->errorAlert());

        // Escape dismisses it the same way; a later failure brings it back.
        model.setErrorMessage(QString("second"));
        // The alert is fetched anew on each try and tested for null first, because the previous
        // one is gone.
        QTRY_VERIFY(window.content()->errorAlert() && window.content()->errorAlert()->isVisible());
        QTest::keyClick(window.content()->errorAlert(), Qt::Key_Escape);
        QVERIFY(!model.errorMessage());
    }

    void historyListRowsSelectionAndDelete()
    {
        AppModel model;
        model.waitForBackgroundWork();
        AnalysisListPane pane(&model);
        pane.show();
        QVERIFY(pane.emptyState()->isVisible());
        QVERIFY(labelTexts(pane.titleBar()).contains("Analyses"));
        QCOMPARE(pane.emptyState()->title(), QString("No analyses yet"));
        QCOMPARE(pane.emptyState()->description(), QString("Search an App Store app or open a local IPA."));

        const AnalysisRecord oldest = record("Oldest", "", ""); // no version line
        const AnalysisRecord middle = record("Middle");
        const AnalysisRecord newest = record("Newest");
        model.addAnalysis(oldest);
        model.addAnalysis(middle);
        model.addAnalysis(newest);
        QListView *list = pane.list();
        QVERIFY(list->isVisible());
        QCOMPARE(list->model()->rowCount(), 3);
        // Each added record goes to the top and becomes the selected one.
        QCOMPARE(pane.currentRow(), 0);
        QCOMPARE(list->model()->index(0, 0).data().toString(), QString("Newest"));
        // A row without a version line is one line shorter.
        const auto height = [&](int row) { return list->visualRect(list->model()->index(row, 0)).height(); };
        QVERIFY(height(2) < height(0));
        QCOMPARE(height(1), height(0));

        // Clicking anywhere on a row selects the record in the model, and the other way round.
        pane.resize(300, 600);
        const QRect middleRow = list->visualRect(list->model()->index(1, 0));
        // Four pixels in from the bottom right corner, to show that the whole row reacts and not
        // just its text.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, middleRow.bottomRight() - QPoint(4, 4));
        QCOMPARE(pane.currentRow(), 1);
        QCOMPARE(model.selectedAnalysis()->id, middle.id);
        model.setSelectedAnalysis(oldest);
        QCOMPARE(pane.currentRow(), 2);

        // Delete and Backspace ask first, naming the record; cancelled, nothing goes.
        list->setFocus();
        list->setCurrentIndex(list->model()->index(1, 0));
        QCOMPARE(model.selectedAnalysis()->id, middle.id);
        // The callback holds both variables by reference, so changing agree later changes its
        // answer without installing it again.
        QStringList asked;
        bool agree = false;
        pane.setDeleteConfirmation([&](const QString &question) {
            asked << question;
            return agree;
        });
        QTest::keyClick(list, Qt::Key_Delete);
        QTest::keyClick(list, Qt::Key_Backspace);
        QCOMPARE(asked, QStringList({"Delete \u201CMiddle\u201D?", "Delete \u201CMiddle\u201D?"}));
        QCOMPARE(model.analyses().size(), 3);

        // Agreed: the selected record goes; the newest remaining one is selected.
        agree = true;
        QTest::keyClick(list, Qt::Key_Backspace);
        QCOMPARE(model.analyses().size(), 2);
        // The selection moves to the newest record, not to a neighbour chosen by the deleted row's
        // position.
        QCOMPARE(model.selectedAnalysis()->id, newest.id);
        QCOMPARE(pane.currentRow(), 0);

        // The context menu's "Delete" removes its row's record at once, without asking.
        asked.clear();
        // The caller owns the returned menu. Rows are now Newest and Oldest, so row 1 stands for
        // Oldest, although Newest is the selected one.
        std::unique_ptr<QMenu> menu(pane.contextMenu(1));
        QVERIFY(menu);
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QString("Delete"));
        menu->actions().first()->trigger();
        QVERIFY(asked.isEmpty());
        QCOMPARE(model.analyses().size(), 1);
        QCOMPARE(model.analyses().first().id, newest.id);
        // One row is left, so index 1 gives a null pointer instead of an empty menu.
        QVERIFY(!pane.contextMenu(1)); // no row there

        // agree is still true, so a question would not stop this. Removing the last record brings
        // the empty state back.
        pane.deleteSelected();
        QVERIFY(model.analyses().isEmpty());
        QVERIFY(pane.emptyState()->isVisible());
    }

    void detailPaneShowsTheSelectedRecord()
    {
        AppModel model;
        model.waitForBackgroundWork();
        // Declared after the model and so destroyed before it, since the pane holds a pointer to
        // it.
        auto pane = std::make_unique<AnalysisDetailPane>(&model);
        pane->show();
        QVERIFY(pane->emptyState()->isVisible());
        QCOMPARE(pane->emptyState()->title(), QString("Select an analysis"));

        AnalysisRecord bare = record("bare");
        // An explicit false produces the "No FairPlay" text checked below.
        bare.fairPlay = false;
        bare.architectures.clear();
        model.addAnalysis(bare);
        QWidget *page = pane->infoPage();
        QVERIFY(page && page->isVisible());
        const QStringList texts = labelTexts(page);
        QVERIFY(texts.contains("No FairPlay"));
        // No architectures: no badge at all rather than a symbol without text.
        QVERIFY(page->findChild<QWidget *>("badge:lock"));
        QVERIFY(!page->findChild<QWidget *>("badge:cpu"));
        // The name and the bundle id sit 4 apart, each as tall as its text, whatever the height of the icon
        // beside them (labels stretched to it would show their text spread apart).
        auto *name = page->findChild<QLabel *>("appName");
        auto *bundle = page->findChild<QLabel *>("bundleId");
        QVERIFY(name && bundle);
        // Distance from the bottom edge of the name to the top edge of the bundle id, both mapped
        // to the page because the labels' own coordinates are relative to their parents.
        QTRY_COMPARE(bundle->mapTo(page, QPoint(0, 0)).y() - name->mapTo(page, QPoint(0, name->height())).y(),
                     4);
        QCOMPARE(name->height(), name->sizeHint().height());
        QCOMPARE(bundle->height(), bundle->sizeHint().height());
        QVERIFY(texts.contains("v2.4.1 (817) \u00B7 min iOS 15.0 \u00B7 High"));
        QVERIFY(texts.contains("Findings"));
        // Sections with nothing to list leave out their heading too. "Findings" is present because
        // record() fills in one row.
        for (const char *title :
             {"SDKs", "Frameworks", "Hosts", "Permissions", "URL schemes", "Languages", "URLs"})
            QVERIFY2(!texts.contains(title), title);

        AnalysisRecord rich = record("Rich");
        rich.fairPlay = true;
        rich.architectures = {"arm64", "armv7"};
        rich.sdkNames = {"Firebase", "Sentry"};
        rich.hosts = {"api.example.com"};
        rich.languages = {"en", "de"};
        // 300 characters without a break, to force the wrapping that is checked at the end.
        rich.urls = {"https://api.example.com/v1/" + QString(300, 'x')};
        model.addAnalysis(rich);
        // Fetched again after the selection changed; the earlier pointer is not reused.
        page = pane->infoPage();
        const QStringList richTexts = labelTexts(page);
        QVERIFY(richTexts.contains("FairPlay"));
        QVERIFY(richTexts.contains("arm64, armv7"));
        QVERIFY(page->findChild<QWidget *>("badge:cpu"));
        // Picks out the headings in the order in which the labels are found, so one comparison
        // covers both their presence and their sequence. "Frameworks" is among the candidates to
        // catch a heading for an empty section.
        QStringList titles;
        for (const QString &text : richTexts)
            if (QStringList{"SDKs", "Hosts", "Languages", "URLs", "Findings", "Frameworks"}.contains(text))
                titles.append(text);
        QCOMPARE(titles, QStringList({"SDKs", "Hosts", "Languages", "URLs", "Findings"}));
        const QList<FlowWrap *> wraps = page->findChildren<FlowWrap *>();
        QCOMPARE(wraps.size(), 3);
        QCOMPARE(wraps.first()->items(), QStringList({"Firebase", "Sentry"}));
        // A URL without spaces wraps instead of widening the page past the pane.
        pane->resize(600, 500);
        auto *scroll = pane->findChild<QScrollArea *>("infoScroll");
        // Equal widths mean that nothing reaches past the viewport, so no sideways scrolling is
        // needed.
        QTRY_COMPARE(page->width(), scroll->viewport()->width());
    }

    void detailTabSurvivesARestart()
    {
        AppModel model;
        model.waitForBackgroundWork();
        model.addAnalysis(record("Tabbed"));
        {
            // Starts on the info tab because init() cleared the settings. The scope destroys this
            // pane before the second one is built, so the tab can reach that one only through the
            // settings.
            AnalysisDetailPane pane(&model);
            QCOMPARE(pane.tab(), DetailTab::info);
            pane.tabButton(DetailTab::browser)->click();
            QCOMPARE(pane.tab(), DetailTab::browser);
            QVERIFY(pane.tabButton(DetailTab::browser)->isChecked());
            QVERIFY(!pane.tabButton(DetailTab::info)->isChecked());
        }
        QCOMPARE(QSettings().value("detailTab").toString(), QString("Browser"));
        AnalysisDetailPane again(&model);
        QCOMPARE(again.tab(), DetailTab::browser);
        QVERIFY(again.tabButton(DetailTab::browser)->isChecked());
    }

    void windowTitleFollowsTheRecord()
    {
        AppModel model;
        model.waitForBackgroundWork();
        MainWindow window(&model);
        model.addAnalysis(record("Notes"));
        QCOMPARE(window.windowTitle(), QString("Notes"));
        model.deleteAnalysis(*model.selectedAnalysis());
        // With its only record deleted, the window returns to the application's title.
        QCOMPARE(window.windowTitle(), QString("IPA Quorval"));
    }

    void droppedPackagesAreImported()
    {
        // One byte is enough, as the filter goes by the name and the kind of entry and not by the
        // contents.
        QVERIFY(TestSupport::writeFile(m_home->filePath("a.ipa"), "x"));
        QVERIFY(TestSupport::writeFile(m_home->filePath("b.IPA"), "x"));
        QVERIFY(TestSupport::writeFile(m_home->filePath("notes.txt"), "x"));
        // A folder whose name ends like a package must be left out.
        QVERIFY(QDir().mkpath(m_home->filePath("folder.ipa")));
        const QList<QUrl> urls = {
            QUrl::fromLocalFile(m_home->filePath("a.ipa")), QUrl::fromLocalFile(m_home->filePath("b.IPA")),
            QUrl::fromLocalFile(m_home->filePath("notes.txt")),
            QUrl::fromLocalFile(m_home->filePath("folder.ipa")), QUrl("https://example.com/remote.ipa")};
        // The extension matches in either case. The text file, the folder and the remote address
        // drop out, and the order of the rest is kept.
        QCOMPARE(ipaPathsOf(urls), QStringList({m_home->filePath("a.ipa"), m_home->filePath("b.IPA")}));

        AppModel model;
        model.waitForBackgroundWork();
        MainWindow window(&model);
        QStringList imported;
        // Takes the place of the real import, so the paths are only recorded and the one-byte
        // files are not analyzed.
        window.setImportHandler([&](const QStringList &paths) { imported += paths; });
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QMimeData data;
        data.setUrls(urls);
        // A drop follows only an accepted enter event in a real drag, so acceptance is checked
        // first. sendEvent() delivers both events directly, and the results can be read at once.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&window, &drop);
        QCOMPARE(imported, QStringList({m_home->filePath("a.ipa"), m_home->filePath("b.IPA")}));
    }

    // Quitting during a sign-in stops the tool and returns at once, whatever the tool would do.
    void quittingStopsTheRunningOperation()
    {
        FakeIpatool fake;
        // The sign-in command hangs, so the operation is still running when the application is
        // destroyed.
        QVERIFY(fake.writeScenario(
            {{"commands", QJsonObject{{"auth login", QJsonObject{{"outcome", "hang"}}}}}}));
        fake.apply();
        // The variable must point to the fake before ZentropeApp is created, because the session
        // check runs at start.
        qputenv("ZENTROPE_IPATOOL", QFile::encodeName(FakeIpatool::executable()));
        QElapsedTimer clock;
        {
            ZentropeApp app;
            app.model()->waitForBackgroundWork(); // the session check at start
            app.model()->setEmail("ada@example.com");
            app.model()->setPassword("secret");
            app.model()->login();
            QVERIFY(app.model()->busy());
            // Two recorded calls: the session check, then the sign-in. Leaving earlier might test
            // quitting before the tool had started.
            QTRY_VERIFY_WITH_TIMEOUT(fake.records().size() == 2, 30000); // the tool is signing in
            // Started as the last step of the scope, so the time measured is that of destroying
            // the application. The limit below is two seconds.
            clock.start();
        }
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed < 2000, qPrintable(QString::number(elapsed)));
    }

    // The model announces a finished download; the window's sound answers.
    void finishedDownloadSounds()
    {
        ZentropeApp app;
        QSignalSpy played(app.sound(), &NotificationSound::played);
        // Emitted by hand, so no download is needed; the count is read directly afterwards,
        // without waiting.
        emit app.model()->downloadFinished();
        QCOMPARE(played.count(), 1);
    }

    void secondStartHandsOverAndImportsInTurn()
    {
        ZT_REQUIRE_FIXTURE(sentry, "ipa/sentry_ipa.ipa");
        ZT_REQUIRE_FIXTURE(cordova, "ipa/cordova-examples_test.ipa");
        ZentropeApp app;
        QVERIFY(app.listen());
        // The temporary object fails because app is already listening, and it is gone again before
        // the hand-over.
        QVERIFY(!ZentropeApp().listen()); // a second copy finds the first

        // The second start runs in another thread here: the hand-over blocks until the first answers.
        bool handedOver = false;
        std::unique_ptr<QThread> second(QThread::create([&] {
            handedOver = ZentropeApp::handOver({sentry, cordova});
        }));
        second->start();
        // The wait has to run the event loop, because app answers on this thread. A blocking
        // QThread::wait() would leave both sides waiting for each other. handedOver is read only
        // once the thread has finished, so it needs no lock.
        QTRY_VERIFY(second->isFinished());
        QVERIFY(handedOver);
        QTRY_VERIFY(app.window()->isVisible());

        // One import at a time, each when the one before has finished.
        QTRY_COMPARE_WITH_TIMEOUT(app.model()->analyses().size(), 2, 60000);
        // The second record can appear before its operation has ended, so the end is waited for
        // separately.
        QTRY_VERIFY(!app.model()->busy());
        QVERIFY(app.pendingImports().isEmpty());
        // The newest record comes first, so index 1 is the package imported first: the paths were
        // taken in the order given.
        QCOMPARE(app.model()->analyses().at(1).ipaPath.section('/', -1), QString("sentry_ipa.ipa"));
        QCOMPARE(app.window()->content()->listPane()->list()->model()->rowCount(), 2);
        QVERIFY(!app.model()->errorMessage());
    }
};

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
