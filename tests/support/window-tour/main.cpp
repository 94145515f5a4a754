// A guided tour of the window for looking at it: it starts the application as a user would (on a real X
// display, e.g. Xvfb), walks it through its states against the stand-in download tool and catalogue
// service, and saves a screenshot of the screen at each state.
//
//   window-tour OUTPUT_DIR FIXTURES_DIR     (run by scripts/window-tour.sh, which sets up the display,
//                                            the stand-ins and a private data folder)

#include "browser/IPABrowserModel.h"
#include "model/AppModel.h"
#include "previews/BinaryPreview.h"
#include "previews/MachOSummary.h"
#include "previews/TextPreview.h"
#include "ui/AnalysisPanes.h"
#include "ui/ContentView.h"
#include "ui/FilePreviewPane.h"
#include "ui/FileTreePane.h"
#include "ui/IPABrowserView.h"
#include "ui/Sidebar.h"
#include "ui/StatusLogBar.h"
#include "ui/ZentropeApp.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <functional>

namespace {

QString g_output;
int g_failures = 0;

void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

bool waitUntil(const std::function<bool()> &ready, int timeoutMs, const char *what)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() > timeoutMs) {
            std::fprintf(stderr, "window-tour: gave up waiting for %s\n", what);
            ++g_failures;
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

void shoot(QWidget *window, const QString &name)
{
    settle(400);
    const QRect area = window->frameGeometry();
    const QPixmap shot = window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString path = g_output + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!shot.save(path)) {
        std::fprintf(stderr, "window-tour: cannot write %s\n", qPrintable(path));
        ++g_failures;
    }
    std::printf("%s\n", qPrintable(path));
    std::fflush(stdout);
}

void type(QLineEdit *field, const QString &text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
}

// The record with the most names in its chip sections.
int richestRecord(const AppModel *model)
{
    int richest = 0;
    qsizetype most = -1;
    for (int index = 0; index < model->analyses().size(); ++index) {
        const AnalysisRecord &r = model->analyses().at(index);
        const qsizetype chips = r.sdkNames.size() + r.frameworks.size() + r.hosts.size() +
                                r.permissions.size() + r.urlSchemes.size() + r.languages.size();
        if (chips > most) {
            most = chips;
            richest = index;
        }
    }
    return richest;
}

// For the browser's shots the window takes the whole screen and the log is folded away, so the tree and
// the preview have room; both come back afterwards.
class RoomForTheBrowser {
public:
    explicit RoomForTheBrowser(MainWindow *window)
        : m_window(window), m_size(window->size()), m_log(window->content()->statusBar()->showLog())
    {
        if (m_log)
            window->content()->statusBar()->logButton()->click();
        window->resize(window->screen()->availableSize() - QSize(0, 30));
        window->activateWindow();
    }
    ~RoomForTheBrowser()
    {
        if (m_log != m_window->content()->statusBar()->showLog())
            m_window->content()->statusBar()->logButton()->click();
        m_window->resize(m_size);
    }

private:
    MainWindow *m_window;
    QSize m_size;
    bool m_log;
};

// The first record analysed from the sample package named `fileName`, or -1.
int recordOf(const AppModel *model, const QString &fileName)
{
    for (int index = model->analyses().size() - 1; index >= 0; --index)
        if (QFileInfo(model->analyses().at(index).ipaPath).fileName().startsWith(fileName))
            return index;
    return -1;
}

// Shows the record's package in the browser tab and waits until its tree (or its failure) is on screen.
IPABrowserView *browse(MainWindow *window, AppModel *model, const AnalysisRecord &record)
{
    AnalysisDetailPane *detail = window->content()->detailPane();
    model->setSelectedAnalysis(record);
    detail->setTab(DetailTab::browser);
    IPABrowserView *view = detail->browserView();
    if (!view)
        return nullptr;
    waitUntil(
        [&] { return view->browser()->state() != IPABrowserModel::State::loading && !view->loadingView(); },
        60000, "the browser");
    return view;
}

// Selects the node as a click in a folder preview would, and waits for its preview to be ready.
FilePreviewPane *reveal(IPABrowserView *view, const QString &id)
{
    const FileNodePtr node = view->browser()->node(id);
    if (!node) {
        std::fprintf(stderr, "window-tour: no entry %s\n", qPrintable(id));
        ++g_failures;
        return nullptr;
    }
    view->browser()->reveal(*node);
    waitUntil([&] { return view->previewPane() && view->previewPane()->kind(); }, 30000, "the preview");
    return view->previewPane();
}

// The browser steps: a package's bundle, a filter, a text file, a program's hex dump with its Mach-O
// summary, and a package that is gone.
void tourBrowser(MainWindow *window, AppModel *model)
{
    const int sentry = recordOf(model, QStringLiteral("sentry_ipa_with_asset"));
    const int cordova = recordOf(model, QStringLiteral("cordova-examples_HelloCordova"));
    if (sentry < 0 || cordova < 0) {
        std::fprintf(stderr, "window-tour: the sample packages for the browser are missing\n");
        ++g_failures;
        return;
    }
    const RoomForTheBrowser room(window);
    IPABrowserView *view = browse(window, model, model->analyses().at(sentry));
    if (!view || !view->treePane())
        return;
    view->treePane()->list()->setFocus();
    waitUntil([&] { return view->previewPane() && view->previewPane()->kind(); }, 30000, "the bundle");
    shoot(window, QStringLiteral("08-browser-bundle"));

    type(view->treePane()->filterField(), QStringLiteral("fmwk"));
    shoot(window, QStringLiteral("09-browser-filter"));

    // The main program: the bundle's entry named like the bundle.
    view->browser()->setFilter(QString());
    const FileNodePtr bundle = view->browser()->selectedNode();
    if (bundle) {
        const QString program = bundle->id() + QLatin1Char('/') + bundle->name().chopped(4);
        if (FilePreviewPane *pane = reveal(view, program)) {
            auto *binary = qobject_cast<BinaryPreview *>(pane->preview());
            waitUntil([&] { return binary && binary->isLoaded(); }, 30000, "the hex dump");
            if (binary && binary->summary())
                binary->summary()->setExpanded(true);
            view->treePane()->list()->setFocus();
            shoot(window, QStringLiteral("11-browser-macho"));
        }
    }

    view = browse(window, model, model->analyses().at(cordova));
    if (!view || !view->treePane())
        return;
    view->browser()->setFilter(QStringLiteral("index.html"));
    const QList<IPABrowserModel::Row> rows = view->browser()->rows();
    if (FilePreviewPane *pane = rows.isEmpty() ? nullptr : reveal(view, rows.first().node->id())) {
        auto *text = qobject_cast<TextPreview *>(pane->preview());
        waitUntil([&] { return text && text->isLoaded(); }, 30000, "the text");
        view->treePane()->list()->setFocus();
        shoot(window, QStringLiteral("10-browser-text"));
    }

    // A package that left the cache before it was ever browsed.
    AnalysisRecord gone = model->analyses().at(cordova);
    gone.id = QUuid::createUuid();
    gone.appName = QStringLiteral("Gone");
    gone.ipaPath += QStringLiteral(".gone");
    model->addAnalysis(gone);
    if ((view = browse(window, model, gone)))
        shoot(window, QStringLiteral("12-browser-cant-open"));
    model->deleteAnalysis(gone);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    ZentropeApp::configure();
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: window-tour OUTPUT_DIR FIXTURES_DIR\n");
        return 2;
    }
    g_output = arguments.at(1);
    const QDir fixtures(arguments.at(2));
    QDir().mkpath(g_output);

    ZentropeApp app;
    app.listen();
    MainWindow *window = app.window();
    AppModel *model = app.model();
    window->move(0, 0);
    window->show();
    waitUntil([&] { return window->isVisible() && !model->busy(); }, 10000, "the window");
    shoot(window, QStringLiteral("01-empty"));

    // The history: every sample package, as if dropped on the window.
    QStringList packages;
    for (const QString &name : fixtures.entryList({QStringLiteral("*.ipa")}, QDir::Files, QDir::Name))
        packages.append(fixtures.filePath(name));
    app.enqueueImports(packages);
    waitUntil([&] { return app.pendingImports().isEmpty() && !model->busy(); }, 240000, "the imports");
    if (model->errorMessage())
        model->setErrorMessage(std::nullopt); // the broken samples are meant to fail
    settle(300);
    if (!model->analyses().isEmpty())
        model->setSelectedAnalysis(model->analyses().at(richestRecord(model)));
    shoot(window, QStringLiteral("02-history-signed-out"));

    // Sign-in with the two-factor step.
    AccountPane *account = window->content()->sidebar()->accountPane();
    type(account->emailField()->lineEdit(), QStringLiteral("jane@example.com"));
    type(account->passwordField()->lineEdit(), QStringLiteral("correct horse"));
    account->signInButton()->click();
    waitUntil([&] { return model->needs2FA() && !model->busy(); }, 30000, "the code request");
    shoot(window, QStringLiteral("03-two-factor"));
    type(account->codeField()->lineEdit(), QStringLiteral("123456"));
    account->signInButton()->click();
    waitUntil([&] { return model->loggedIn() && !model->busy(); }, 30000, "the sign-in");

    // A search, and a result chosen.
    SearchPane *search = window->content()->sidebar()->searchPane();
    type(search->queryField(), QStringLiteral("a"));
    QTest::keyClick(search->queryField(), Qt::Key_Return);
    waitUntil([&] { return !model->results().isEmpty() && !model->busy(); }, 30000, "the results");
    if (search->rows().size() > 1)
        search->rows().at(1)->click();
    settle(1500); // the icons arrive
    shoot(window, QStringLiteral("04-signed-in-results"));

    // A download in progress.
    window->content()->sidebar()->actions()->analyzeButton()->click();
    waitUntil([&] { return model->downloadedBytes() && *model->downloadedBytes() > 0; }, 30000,
              "the download");
    settle(1200);
    shoot(window, QStringLiteral("05-downloading"));
    waitUntil([&] { return !model->busy(); }, 120000, "the downloaded analysis");

    // The error alert.
    const QString broken = fixtures.filePath(QStringLiteral("fastlane_not-an-ipa.ipa"));
    if (QFileInfo::exists(broken)) {
        app.enqueueImports({broken});
        waitUntil([&] { return window->content()->errorAlert() != nullptr; }, 30000, "the error");
        shoot(window, QStringLiteral("06-error"));
        if (QMessageBox *alert = window->content()->errorAlert())
            alert->buttons().first()->click();
    }

    // The info page of the richest record, in a dark palette too.
    if (!model->analyses().isEmpty())
        model->setSelectedAnalysis(model->analyses().at(richestRecord(model)));
    shoot(window, QStringLiteral("07-info-page"));
    if (auto *scroll =
            window->content()->detailPane()->findChild<QScrollArea *>(QStringLiteral("infoScroll"))) {
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        shoot(window, QStringLiteral("07-info-page-findings"));
        scroll->verticalScrollBar()->setValue(0);
    }
    tourBrowser(window, model);

    window->content()->detailPane()->setTab(DetailTab::info);
    if (!model->analyses().isEmpty())
        model->setSelectedAnalysis(model->analyses().at(richestRecord(model)));
    QApplication::setPalette(ZentropeApp::darkPalette());
    shoot(window, QStringLiteral("13-info-page-dark"));
    const int sentry = recordOf(model, QStringLiteral("sentry_ipa_with_asset"));
    if (sentry >= 0) {
        const RoomForTheBrowser room(window);
        if (IPABrowserView *view = browse(window, model, model->analyses().at(sentry))) {
            if (view->treePane())
                view->treePane()->list()->setFocus();
            shoot(window, QStringLiteral("14-browser-dark"));
        }
    }
    window->content()->detailPane()->setTab(DetailTab::info);

    window->close();
    return g_failures == 0 ? 0 : 1;
}
