// A guided tour of the window for looking at it: it starts the application as a user would (on a real X
// display, e.g. Xvfb), walks it through its states against the stand-in download tool and catalogue
// service, and saves a screenshot of the screen at each state.
//
//   window-tour OUTPUT_DIR FIXTURES_DIR     (run by scripts/window-tour.sh, which sets up the display,
//                                            the stand-ins and a private data folder)

#include "SampleSecurityReport.h"
#include "browser/IPABrowserModel.h"
#include "model/AppModel.h"
#include "previews/catalog/AssetCatalogPreview.h"
#include "previews/catalog/CarImageDetail.h"
#include "previews/font/FontPreview.h"
#include "previews/image/ImagePreview.h"
#include "previews/lottie/LottieCanvas.h"
#include "previews/lottie/LottiePlayerView.h"
#include "previews/media/MediaPreview.h"
#include "previews/media/MediaTransportBar.h"
#include "previews/pdf/PDFPreview.h"
#include "previews/structured/StructuredPreview.h"
#include "previews/structured/TreeValueList.h"
#include "previews/text/BinaryPreview.h"
#include "previews/text/MachOSummary.h"
#include "previews/text/TextPreview.h"
#include "ui/AnalysisListPane.h"
#include "ui/AnalysisPanes.h"
#include "ui/ComparisonPane.h"
#include "ui/ContentView.h"
#include "ui/FilePreviewPane.h"
#include "ui/FileTreePane.h"
#include "ui/IPABrowserView.h"
#include "ui/Sidebar.h"
#include "ui/StatusLogBar.h"
#include "ui/ZentropeApp.h"
#include "widgets/Theme.h"

#include "MachOBuilder.h"
#include "ZipWriter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QAction>
#include <QListView>
#include <QMediaPlayer>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPdfWriter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <cstdio>
#include <functional>

namespace {

// Walks one live window through a fixed sequence of states, first in the palette it starts with
// and then in the dark one, and writes a numbered PNG for each. Everything runs on the GUI thread:
// the helpers pump events while they wait, so the application carries on between steps. A file
// preview is reached by browse(), then reveal(), then shown(), which wait for the tree, the pane
// and the content in turn. The tours share the model's list of analyses and build on each other,
// so their order in main() matters: tourFit() needs the gallery record that tourPreviews()
// imports. A step that fails adds to g_failures and the tour goes on.
QString g_output;
// Raised by waits that time out, by shots that cannot be saved and by samples or previews that are
// missing. main() turns any value above zero into exit status 1, after all the shots that could be
// taken.
int g_failures = 0;

// Lets the application run for at least `ms` milliseconds. A plain sleep would stop painting,
// timers and queued signals, and the next shot would show the state from before it.
void settle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        // Handles what is pending for up to 20 ms, then rests 10 ms so that the loop does not
        // spin. One slow event handler can therefore stretch the wait past `ms`.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

// The condition is tried before the clock, so one that holds already returns at once without
// handling a single event. It runs between event turns on the GUI thread and may read widgets
// freely. Most callers ignore the result on purpose: after a timeout they photograph what is
// there, and the failure is on the count.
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

// Takes the picture from the screen and not from the widget, so that whatever lies over the
// window, such as a menu, a sheet or a message box, is in it. Only the window's own rectangle is
// cut out; a part of a dialog that reaches beyond it is lost.
void shoot(QWidget *window, const QString &name)
{
    // Gives pending layouts and repaints time to reach the screen. Callers can change something
    // and shoot directly, without a wait of their own.
    settle(400);
    // The frame's rectangle takes in the title bar and borders where there are any. Window 0 below
    // means the whole screen, so these are positions on the screen.
    const QRect area = window->frameGeometry();
    const QPixmap shot = window->screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString path = g_output + QLatin1Char('/') + name + QStringLiteral(".png");
    // Saving also fails when the grab returned an empty pixmap, so a screen that cannot be read is
    // counted here too.
    if (!shot.save(path)) {
        std::fprintf(stderr, "window-tour: cannot write %s\n", qPrintable(path));
        ++g_failures;
    }
    std::printf("%s\n", qPrintable(path));
    // Standard output is buffered when it goes to a pipe; the flush makes each path appear as soon
    // as its picture exists.
    std::fflush(stdout);
}

// Enters text by key events, so that whatever the field does on a user's edit happens as well;
// setText() would not send textEdited.
void type(QLineEdit *field, const QString &text)
{
    field->setFocus();
    // With everything selected, the first key replaces the old text. An empty `text` presses no
    // key and so leaves the old content standing.
    field->selectAll();
    QTest::keyClicks(field, text);
}

// The record with the most names in its chip sections.
int richestRecord(const AppModel *model)
{
    int richest = 0;
    // Starts below zero so that a record without any names, with a count of 0, still wins over
    // nothing. For an empty list the result is 0, which is no valid index: callers make sure first
    // that there is a record.
    qsizetype most = -1;
    for (int index = 0; index < model->analyses().size(); ++index) {
        const AnalysisRecord &r = model->analyses().at(index);
        const qsizetype chips = r.sdkNames.size() + r.frameworks.size() + r.hosts.size() +
                                r.permissions.size() + r.urlSchemes.size() + r.languages.size();
        // Strictly greater, so the earliest of equals is kept: counts of 4, 9 and 9 give index 1.
        // The same list thus gives the same record on each call.
        if (chips > most) {
            most = chips;
            richest = index;
        }
    }
    return richest;
}

// The window's finer states, in the palette it has now (`suffix` names the palette in the file names): a
// status too long for two lines, the question before the Delete key removes an analysis, a row's menu, the
// sidebar scrolled at the window's smallest size, a busy window, and a record without architectures.
void tourWindowStates(MainWindow *window, AppModel *model, const QString &suffix)
{
    // Only the middle piece is repeated: 48 characters six times make 288, far more than two lines
    // of status hold.
    model->log(QStringLiteral("Error: unzip: cannot find or open ") +
               QStringLiteral("/home/jane/Downloads/Some Very Long Folder Name/").repeated(6) +
               QStringLiteral("Package.ipa, Package.ipa.zip or Package.ipa.ZIP."));
    shoot(window, QStringLiteral("40-status-long") + suffix);

    QListView *list = window->content()->findChild<QListView *>(QStringLiteral("analysisList"));
    auto *pane = window->content()->findChild<AnalysisListPane *>();
    if (list && pane && !model->analyses().isEmpty()) {
        // The question is modal: it is photographed and cancelled from inside its own event loop.
        QTimer::singleShot(0, window, [window, suffix] {
            // The timer is set before the key is pressed, because the key click below does not
            // return while the question is open. The wait covers the case that the timer fires
            // before the box is up; if no box comes, it gives up after ten seconds and counts a
            // failure.
            waitUntil([] { return QApplication::activeModalWidget() != nullptr; }, 10000, "the question");
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                shoot(window, QStringLiteral("41-delete-question") + suffix);
                // Rejecting answers no and ends the box's event loop, which lets the key click
                // return. The record has to survive, as its row is used for the menu next.
                box->reject();
            }
        });
        // Counted before the key, compared after it. The question has been cancelled by then, so a
        // different size means that the record went without the user's consent.
        const qsizetype before = model->analyses().size();
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Delete);
        if (model->analyses().size() != before) {
            std::fprintf(stderr, "window-tour: the Delete key removed an analysis without asking\n");
            ++g_failures;
        }
        // visualRect() answers in the viewport's coordinates, which is why the position is mapped
        // through the viewport and not through the list itself.
        const QRect row = list->visualRect(list->currentIndex());
        if (QMenu *menu = pane->contextMenu(list->currentIndex().row())) {
            // popup() returns at once, where exec() would block until the menu closes and leave no
            // chance to take the picture.
            menu->popup(list->viewport()->mapToGlobal(row.center()));
            shoot(window, QStringLiteral("42-row-menu") + suffix);
            menu->close();
            // Deleted later and not directly, so that events still queued from the closing find
            // the menu alive.
            menu->deleteLater();
        }
    }

    // Kept so that the smallest size lasts for one shot only; the shots that follow expect the
    // size the window had on entry.
    const QSize size = window->size();
    window->resize(window->minimumSize());
    shoot(window, QStringLiteral("43-sidebar-smallest") + suffix);
    window->resize(size);

    // Holds the busy state open for exactly as long as the shot takes. The work reads the flag
    // while this function writes it, hence the atomic.
    std::atomic<bool> release{false};
    model->runBusy(QStringLiteral("Working\u2026"),
                   [&release](const StopToken &) -> Expected<AppModel::UiStep> {
                       while (!release.load())
                           QThread::msleep(5);
                       return AppModel::UiStep();
                   });
    shoot(window, QStringLiteral("44-busy") + suffix);
    // The release must come before the wait, or the work would never end. The wait in turn comes
    // before the function returns, because the work holds a reference to this local flag.
    release = true;
    waitUntil([&] { return !model->busy(); }, 10000, "the end of the busy state");

    // Only the fields set here carry a value. The architectures and the name lists stay empty,
    // which is the state to be shown.
    AnalysisRecord bare;
    bare.id = QUuid::createUuid();
    bare.createdAt = QDateTime::currentDateTimeUtc();
    bare.appName = QStringLiteral("Resources Only");
    bare.bundleId = QStringLiteral("com.example.resources-only");
    bare.stackLabel = QStringLiteral("Native");
    bare.confidence = QStringLiteral("Low");
    model->addAnalysis(bare);
    model->setSelectedAnalysis(bare);
    shoot(window, QStringLiteral("45-info-no-architectures") + suffix);
    // Taken out again because later steps search the model's list by count and by package name,
    // and a made-up record should not be among the candidates.
    model->deleteAnalysis(bare);
}

// The Security tab of a record with a hand-built report, at the window's size as it is; in the light
// palette also a record analysed before reports existed.
void tourSecurity(MainWindow *window, AppModel *model, const QString &suffix)
{
    if (model->analyses().isEmpty())
        return;
    // A copy, not a reference: adding a record below changes the very list this one comes from.
    // Starting from the richest record fills the rest of the page with real content.
    AnalysisRecord record = model->analyses().at(richestRecord(model));
    // The fresh id keeps the copy apart from the record it was made from, which stays in the list
    // beside it.
    record.id = QUuid::createUuid();
    record.security = sampleSecurityReport();
    model->addAnalysis(record);
    model->setSelectedAnalysis(record);
    window->content()->detailPane()->setTab(DetailTab::security);
    shoot(window, QStringLiteral("60-security") + suffix);
    // The scroll area is looked up by its object name. Without it the first shot is still taken
    // and the section shots are left out, with no failure counted.
    if (auto *scroll =
            window->content()->detailPane()->findChild<QScrollArea *>(QStringLiteral("securityScroll"))) {
        // Each further shot starts at a section's title.
        const QList<std::pair<QString, QString>> stops = {{QStringLiteral("Entitlements"), QStringLiteral("61-security-entitlements")},
                                                          {QStringLiteral("Hardening"), QStringLiteral("62-security-hardening")},
                                                          {QStringLiteral("Privacy"), QStringLiteral("63-security-end")}};
        for (const auto &[section, name] : stops)
            if (QWidget *widget = scroll->widget()->findChild<QWidget *>(QStringLiteral("section:") + section)) {
                // The value is the section's offset inside the scrolled widget less a margin of 12
                // pixels: a section at 400 scrolls to 388. It holds as long as the sections are
                // direct children of that widget, as y() is relative to the parent. The scroll bar
                // limits the value to its range, so a section near the end may sit lower in the
                // picture.
                scroll->verticalScrollBar()->setValue(widget->y() - 12);
                shoot(window, name + suffix);
            }
        scroll->verticalScrollBar()->setValue(0);
    }
    // An empty suffix marks the first palette, so the shot without a report is made once and its
    // name needs no suffix.
    if (suffix.isEmpty()) {
        AnalysisRecord old = record;
        old.id = QUuid::createUuid();
        // Emptying the report is what makes the record look like one from before reports existed;
        // everything else equals the record shown above, so the pictures differ in the report
        // alone.
        old.security.reset();
        model->addAnalysis(old);
        model->setSelectedAnalysis(old);
        shoot(window, QStringLiteral("64-security-no-report"));
        model->deleteAnalysis(old);
    }
    model->deleteAnalysis(record);
    // The tab would otherwise stay on Security for the tours that follow.
    window->content()->detailPane()->setTab(DetailTab::info);
}

// For the browser's shots the window takes the whole screen and the log is folded away, so the tree and
// the preview have room; both come back afterwards.
class RoomForTheBrowser {
public:
    // The size and the log's state are read in the initialiser list, before the body changes
    // either of them.
    explicit RoomForTheBrowser(MainWindow *window)
        : m_window(window), m_size(window->size()), m_log(window->content()->statusBar()->showLog())
    {
        // The button toggles, so it is pressed only when the log is open; pressing it regardless
        // would unfold a folded log.
        if (m_log)
            window->content()->statusBar()->logButton()->click();
        // resize() counts without the window's frame. Of an available height of 1080 pixels the
        // content gets 1050, which leaves 30 for the frame.
        window->resize(window->screen()->availableSize() - QSize(0, 30));
        window->activateWindow();
    }
    ~RoomForTheBrowser()
    {
        // Compares with the log's state now instead of pressing whenever it was open at first, so
        // the result is right even if the log was toggled in between.
        if (m_log != m_window->content()->statusBar()->showLog())
            m_window->content()->statusBar()->logButton()->click();
        m_window->resize(m_size);
    }

private:
    // Not owned. The window has to outlive this object, whose destructor still uses it.
    MainWindow *m_window;
    QSize m_size;
    bool m_log;
};

// The first record analysed from the sample package named `fileName`, or -1.
int recordOf(const AppModel *model, const QString &fileName)
{
    // Goes from the end of the list, so of several records of one package the one with the highest
    // index is found. Names are compared by their beginning: "Gallery" finds "Gallery.ipa", and a
    // caller may leave out the ending where the rest is unique.
    for (int index = model->analyses().size() - 1; index >= 0; --index)
        if (QFileInfo(model->analyses().at(index).ipaPath).fileName().startsWith(fileName))
            return index;
    return -1;
}

// The comparison of the sample app's two sizes, picked in the list as Ctrl+click does, at the window's
// first size.
void tourCompare(MainWindow *window, AppModel *model, const QString &suffix)
{
    // The full name with its ending is needed here: "emerge_SizeTest" alone would match the
    // thinned package as well.
    const int whole = recordOf(model, QStringLiteral("emerge_SizeTest.ipa"));
    const int thinned = recordOf(model, QStringLiteral("emerge_SizeTest-thinned"));
    // Without both packages there is nothing to compare; the tour is skipped without counting a
    // failure.
    if (whole < 0 || thinned < 0)
        return;
    const QSize size = window->size();
    window->resize(MainWindow::initialSize);
    AnalysisListPane *pane = window->content()->listPane();
    QItemSelectionModel *selection = pane->list()->selectionModel();
    // Clears the selection and picks the first row; the second call adds to it. With
    // ClearAndSelect in both, only the thinned package would stay selected. The indexes come from
    // the model's analyses and are used as rows, so the list must show the records in that same
    // order.
    selection->setCurrentIndex(pane->list()->model()->index(whole, 0), QItemSelectionModel::ClearAndSelect);
    selection->setCurrentIndex(pane->list()->model()->index(thinned, 0), QItemSelectionModel::Select);
    // A disabled action ignores trigger(). If the pane does not accept the pair, nothing happens
    // here and the wait below reports it.
    pane->compareAction()->trigger();
    if (waitUntil([&] { return window->content()->detailPane()->comparing(); }, 5000, "the comparison"))
        shoot(window, QStringLiteral("70-compare") + suffix);
    // Puts a single record back as the selection, so that the next tour does not start from the
    // pair.
    model->setSelectedAnalysis(model->analyses().at(richestRecord(model)));
    window->resize(size);
}

// Shows the record's package in the browser tab and waits until its tree (or its failure) is on screen.
IPABrowserView *browse(MainWindow *window, AppModel *model, const AnalysisRecord &record)
{
    AnalysisDetailPane *detail = window->content()->detailPane();
    model->setSelectedAnalysis(record);
    detail->setTab(DetailTab::browser);
    // Asked for only after the record and the tab are set. It can be null, and callers check for
    // that.
    IPABrowserView *view = detail->browserView();
    if (!view)
        return nullptr;
    // A failure to open also ends the wait. Callers tell the two outcomes apart by treePane(),
    // which they test before using the tree.
    waitUntil(
        [&] { return view->browser()->state() != IPABrowserModel::State::loading && !view->loadingView(); },
        60000, "the browser");
    return view;
}

// Selects the node as a click in a folder preview would, and waits for its preview to be ready.
FilePreviewPane *reveal(IPABrowserView *view, const QString &id)
{
    // Ids are paths inside the package, such as "Payload/Gallery.app/Info.plist". An id that is
    // not there is reported and counted, and the caller gets null.
    const FileNodePtr node = view->browser()->node(id);
    if (!node) {
        std::fprintf(stderr, "window-tour: no entry %s\n", qPrintable(id));
        ++g_failures;
        return nullptr;
    }
    view->browser()->reveal(*node);
    // A known kind means that the pane has settled which preview to show. The preview may still be
    // reading its file, so callers wait again for its own sign of being loaded. After a timeout
    // the pane returned can be null.
    waitUntil([&] { return view->previewPane() && view->previewPane()->kind(); }, 30000, "the preview");
    return view->previewPane();
}

// The browser steps: a package's bundle, a filter, a text file, a program's hex dump with its Mach-O
// summary, and a package that is gone.
void tourBrowser(MainWindow *window, AppModel *model)
{
    const int sentry = recordOf(model, QStringLiteral("sentry_ipa_with_asset"));
    const int cordova = recordOf(model, QStringLiteral("cordova-examples_HelloCordova"));
    // Unlike in the comparison, missing samples count as a failure here.
    if (sentry < 0 || cordova < 0) {
        std::fprintf(stderr, "window-tour: the sample packages for the browser are missing\n");
        ++g_failures;
        return;
    }
    // Made after the checks, so an early return leaves the window untouched; from here on its
    // destructor restores the window on each way out. It needs a name: an unnamed temporary would
    // be destroyed, and the window shrunk again, at the end of this very line.
    const RoomForTheBrowser room(window);
    IPABrowserView *view = browse(window, model, model->analyses().at(sentry));
    if (!view || !view->treePane())
        return;
    view->treePane()->list()->setFocus();
    // Nothing has been selected by this tour yet: the wait is for the preview of the entry the
    // browser picks itself.
    waitUntil([&] { return view->previewPane() && view->previewPane()->kind(); }, 30000, "the bundle");
    shoot(window, QStringLiteral("08-browser-bundle"));

    // Typed into the field as a user would; the filter is taken off again through the model before
    // the next step, since it would hide other entries.
    type(view->treePane()->filterField(), QStringLiteral("fmwk"));
    shoot(window, QStringLiteral("09-browser-filter"));

    // The main program: the bundle's entry named like the bundle.
    view->browser()->setFilter(QString());
    // Only the filter has changed since the package was opened, so the selection is still expected
    // to be the bundle. The path of the program is built from it.
    const FileNodePtr bundle = view->browser()->selectedNode();
    if (bundle) {
        // Cuts ".app" off the name: the bundle "Payload/Sample.app" gives
        // "Payload/Sample.app/Sample".
        const QString program = bundle->id() + QLatin1Char('/') + bundle->name().chopped(4);
        if (FilePreviewPane *pane = reveal(view, program)) {
            auto *binary = qobject_cast<BinaryPreview *>(pane->preview());
            // If the entry came up in another kind of preview, the cast gave null, the condition
            // never holds and the wait ends as a counted failure.
            waitUntil([&] { return binary && binary->isLoaded(); }, 30000, "the hex dump");
            if (binary && binary->summary())
                binary->summary()->setExpanded(true);
            view->treePane()->list()->setFocus();
            shoot(window, QStringLiteral("11-browser-macho"));
        }
    }

    // The view is fetched anew for the other package, and the pane and preview pointers from above
    // are not used past this point.
    view = browse(window, model, model->analyses().at(cordova));
    if (!view || !view->treePane())
        return;
    view->browser()->setFilter(QStringLiteral("index.html"));
    const QList<IPABrowserModel::Row> rows = view->browser()->rows();
    // With no row left by the filter there is nothing to reveal, and the shot is skipped.
    if (FilePreviewPane *pane = rows.isEmpty() ? nullptr : reveal(view, rows.first().node->id())) {
        auto *text = qobject_cast<TextPreview *>(pane->preview());
        waitUntil([&] { return text && text->isLoaded(); }, 30000, "the text");
        view->treePane()->list()->setFocus();
        shoot(window, QStringLiteral("10-browser-text"));
    }

    // A package that left the cache before it was ever browsed.
    AnalysisRecord gone = model->analyses().at(cordova);
    // The copy gets its own id, and below a path with ".gone" added, which names no file. The
    // browser therefore has to show its failure page.
    gone.id = QUuid::createUuid();
    gone.appName = QStringLiteral("Gone");
    gone.ipaPath += QStringLiteral(".gone");
    model->addAnalysis(gone);
    // treePane() is left unchecked here on purpose: the page without a tree is the one wanted.
    if ((view = browse(window, model, gone)))
        shoot(window, QStringLiteral("12-browser-cant-open"));
    // Removed at once, also because its path still begins with the sample's name and recordOf()
    // would accept it.
    model->deleteAnalysis(gone);
}

// A short manual of three pages, written here so that the PDF shot has something to read.
QByteArray manual()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    // Set before the painter starts, because a later change would reach only the pages after the
    // next newPage().
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setTitle(QStringLiteral("Gallery manual"));
    QPainter painter(&writer);
    // The page in the writer's own units. The layout below uses fractions of it, so it does not
    // depend on the resolution.
    const QRect page = painter.viewport();
    for (int number = 1; number <= 3; ++number) {
        // The painter begins on the first page by itself; a newPage() for it would leave a blank
        // sheet in front.
        if (number > 1)
            writer.newPage();
        // From the second page on, the painter's font is the body font of the page before, so the
        // size and weight are set again each time.
        QFont title = painter.font();
        title.setPointSize(20);
        title.setBold(true);
        painter.setFont(title);
        // The title stands at the bottom of the top fifth and the text starts at a quarter: on a
        // page 1000 units high, at 200 and 250.
        painter.drawText(page.adjusted(0, 0, 0, -page.height() * 4 / 5), Qt::AlignLeft | Qt::AlignBottom,
                         QStringLiteral("Chapter %1").arg(number));
        QFont body = title;
        body.setPointSize(11);
        body.setBold(false);
        painter.setFont(body);
        painter.drawText(page.adjusted(0, page.height() / 4, 0, 0), Qt::TextWordWrap,
                         QStringLiteral("Gallery shows one sample of every kind of file a package can hold: "
                                        "property lists, JSON, animations, asset catalogs, images, fonts, "
                                        "documents and films. This is page %1 of 3.")
                             .arg(number));
    }
    // Ending the painter completes the PDF in the buffer. It has to happen before the bytes are
    // returned, or the document would lack its end.
    painter.end();
    return bytes;
}

// A package made for the tour from sample files of every kind the previews show.
QString writeGallery(const QDir &fixtures, const QString &folder)
{
    // The other samples lie in folders beside the packages' folder, hence one level up.
    const QDir samples(fixtures.filePath(QStringLiteral("..")));
    // A sample that cannot be read gives empty content. Its entry is added all the same, so the
    // package's list of paths does not depend on the samples.
    const auto sample = [&](const QString &path) {
        QFile file(samples.filePath(path));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QString app = QStringLiteral("Payload/Gallery.app/");
    ZipWriter zip;
    zip.addFile(app + QStringLiteral("Info.plist"),
                sample(QStringLiteral("plist/very-capable-app_Info.plist")));
    // Holds a string, whole and decimal numbers, both booleans, a null, an array and a nested
    // object, so that the tree shows a row of each type.
    zip.addFile(app + QStringLiteral("settings.json"),
                R"({"endpoint": "https://api.example.com/v2", "retries": 3, "features": {"search": true,)"
                R"( "offline": false, "beta": null}, "locales": ["en", "de", "ja"], "timeout": 12.5})");
    zip.addFile(app + QStringLiteral("Animations/LottieLogo1.json"),
                sample(QStringLiteral("lottie/LottieLogo1.json")));
    zip.addFile(app + QStringLiteral("Animations/animation.lottie"),
                sample(QStringLiteral("lottie/animation.lottie")));
    // Begins with the two letters a ZIP archive starts with but contains no archive, so opening it
    // must fail; shot 20 shows how.
    zip.addFile(app + QStringLiteral("Animations/broken.lottie"), QByteArrayLiteral("PK not really"));
    zip.addFile(app + QStringLiteral("Assets.car"), sample(QStringLiteral("car/acextract_assets_ios.car")));
    zip.addFile(app + QStringLiteral("Images/hopper.webp"),
                sample(QStringLiteral("images/pillow_hopper.webp")));
    zip.addFile(app + QStringLiteral("Images/spinner.gif"),
                sample(QStringLiteral("images/pillow_iss634_animated.gif")));
    zip.addFile(app + QStringLiteral("Fonts/NotoSans.ttc"), sample(QStringLiteral("fonts/NotoSans.ttc")));
    zip.addFile(app + QStringLiteral("Manual.pdf"), manual());
    zip.addFile(app + QStringLiteral("Intro.mp4"), sample(QStringLiteral("video/thumbbot_video.mp4")));
    // For the fit shots: a program, a text, a profile with dates and data, and sounds.
    zip.addFile(app + QStringLiteral("Gallery"),
                MachOBuilder::arm64({MachOBuilder::dylib("/usr/lib/libSystem.B.dylib"),
                                     MachOBuilder::dylib("/System/Library/Frameworks/AuthenticationServices."
                                                         "framework/AuthenticationServices"),
                                     MachOBuilder::dylib("@rpath/GalleryKit.framework/GalleryKit")}),
                0755);
    zip.addFile(app + QStringLiteral("README.txt"),
                QByteArray("Gallery shows one sample of every kind of file a package can hold, each in the "
                           "preview made for it.\n\tIndented by a tab\n\t\tand by two tabs, with a line "
                           "long enough to wrap in a narrow column.\n")
                    .repeated(3));
    zip.addFile(app + QStringLiteral("embedded.mobileprovision"),
                sample(QStringLiteral("provisioning/fastlane_very-capable-app_embedded.mobileprovision")));
    zip.addFile(app + QStringLiteral("Sounds/tags.m4a"),
                sample(QStringLiteral("audio/mutagen_has-tags.m4a")));
    zip.addFile(app + QStringLiteral("Sounds/beep.caf"),
                sample(QStringLiteral("audio/cordova-sound_beep.caf")));
    // What is not read or not played: a link out of the package, a manifest named like a movie.
    zip.addSymlink(app + QStringLiteral("Passwd.txt"), QStringLiteral("/etc/passwd"));
    zip.addFile(app + QStringLiteral("Trailer.mp4"),
                "<?xml version=\"1.0\"?><MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\"><Period/></MPD>");
    // A document past the size shown as a tree: 40 MB of numbers, a few kilobytes once compressed.
    zip.addFile(app + QStringLiteral("Data/readings.json"),
                "[" + QByteArray("1024, ").repeated((40 << 20) / 6) + "0]");
    // recordOf() finds the package again by this file name, so it must go on starting with
    // "Gallery". An empty result tells the caller that writing failed.
    const QString path = folder + QStringLiteral("/Gallery.ipa");
    return zip.writeTo(path) ? path : QString();
}

// Waits until the object's flag holds, for previews that read in the background.
template <typename Preview>
Preview *shown(FilePreviewPane *pane, const std::function<bool(Preview *)> &ready, const char *what)
{
    // A null pane and a preview of another class end alike, as a counted failure and null, so
    // callers can pass the result of reveal() on unchecked. A timeout is different: the preview is
    // still returned, and the shot shows how far it got.
    auto *preview = pane ? qobject_cast<Preview *>(pane->preview()) : nullptr;
    if (!preview) {
        std::fprintf(stderr, "window-tour: %s is not in its preview\n", what);
        ++g_failures;
        return nullptr;
    }
    waitUntil([&] { return ready(preview); }, 30000, what);
    return preview;
}

// The file previews, on a package holding one sample of each kind.
void tourPreviews(MainWindow *window, ZentropeApp *app, AppModel *model, const QDir &fixtures)
{
    // The folder and the package in it go when this function returns, yet tourFit() browses the
    // record later. It depends on the import keeping a copy of its own.
    QTemporaryDir folder;
    const QString gallery = writeGallery(fixtures, folder.path());
    if (gallery.isEmpty()) {
        std::fprintf(stderr, "window-tour: cannot write the gallery package\n");
        ++g_failures;
        return;
    }
    app->enqueueImports({gallery});
    // Both conditions are needed: an empty queue alone does not tell that the last package has
    // been analysed.
    waitUntil([&] { return app->pendingImports().isEmpty() && !model->busy(); }, 60000, "the gallery");
    const int record = recordOf(model, QStringLiteral("Gallery"));
    if (record < 0) {
        std::fprintf(stderr, "window-tour: the gallery package was not analysed\n");
        ++g_failures;
        return;
    }
    const RoomForTheBrowser room(window);
    IPABrowserView *view = browse(window, model, model->analyses().at(record));
    if (!view || !view->treePane())
        return;
    const QString app_ = QStringLiteral("Payload/Gallery.app/");
    // Opening an entry ends with the focus in the tree, so that it looks alike in each shot. The
    // pane may be null, which shown() accepts.
    const auto open = [&](const QString &name) {
        FilePreviewPane *pane = reveal(view, app_ + name);
        view->treePane()->list()->setFocus();
        return pane;
    };

    if (auto *plist = shown<StructuredPreview>(
            open(QStringLiteral("Info.plist")), [](StructuredPreview *p) { return p->isLoaded(); },
            "the plist")) {
        if (plist->treeView())
            plist->treeView()->expandAll();
        shoot(window, QStringLiteral("15-preview-plist-tree"));
        // Switches the preview that is already loaded, so no new wait is needed; shoot() allows
        // for the repaint.
        plist->setMode(StructuredPreview::Mode::source);
        shoot(window, QStringLiteral("16-preview-plist-source"));
    }
    if (auto *json = shown<StructuredPreview>(
            open(QStringLiteral("settings.json")), [](StructuredPreview *p) { return p->isLoaded(); },
            "the JSON")) {
        if (json->treeView())
            json->treeView()->expandAll();
        shoot(window, QStringLiteral("17-preview-json-tree"));
    }
    if (auto *lottie = shown<StructuredPreview>(
            open(QStringLiteral("Animations/LottieLogo1.json")),
            [](StructuredPreview *p) { return p->isLoaded() && p->player(); }, "the Lottie JSON")) {
        // The canvas has no frame until the first one is drawn. A loaded file with a player is not
        // enough for a picture.
        waitUntil([&] { return !lottie->player()->canvas()->currentFrame().isNull(); }, 30000,
                  "the first frame");
        settle(800); // a moment into the animation
        shoot(window, QStringLiteral("18-preview-lottie-json"));
    }
    if (auto *player = shown<LottiePlayerView>(
            open(QStringLiteral("Animations/animation.lottie")),
            [](LottiePlayerView *p) { return !p->canvas()->currentFrame().isNull(); }, "the dotLottie")) {
        settle(800);
        (void)player;
        shoot(window, QStringLiteral("19-preview-dotlottie"));
    }
    if (shown<LottiePlayerView>(
            open(QStringLiteral("Animations/broken.lottie")),
            [](LottiePlayerView *p) { return p->showsFailure(); }, "the failed animation"))
        shoot(window, QStringLiteral("20-preview-lottie-failed"));

    // The groups and the assets are separate results, and both must have arrived. An empty list
    // counts as arrived, so a catalog without images does not hold the tour up.
    if (auto *catalog = shown<AssetCatalogPreview>(
            open(QStringLiteral("Assets.car")),
            [](AssetCatalogPreview *p) { return p->groups().has_value() && p->assets().has_value(); },
            "the asset catalog")) {
        settle(1500); // thumbnails
        shoot(window, QStringLiteral("21-catalog-grid"));
        const QList<CarImageGroup> groups = catalog->filtered();
        if (!groups.isEmpty()) {
            // The filter is the start of a name that is in the catalog, so the filtered grid
            // should keep at least that group. A fixed word could leave it empty with another
            // sample.
            catalog->setFilter(groups.first().name.left(3));
            settle(800);
            shoot(window, QStringLiteral("22-catalog-filtered"));
            // The filter goes before the detail is opened, so that index 0 counts in the full
            // grid.
            catalog->setFilter(QString());
            catalog->openDetail(0);
            settle(1500);
            shoot(window, QStringLiteral("23-catalog-detail"));
            if (CarImageDetail *sheet = catalog->detail())
                sheet->reject();
            // The sheet lies over the window; were it still open, it would cover the table and raw
            // shots.
            waitUntil([&] { return catalog->detail() == nullptr; }, 5000, "the sheet to close");
        }
        catalog->setMode(AssetCatalogPreview::Mode::table);
        shoot(window, QStringLiteral("24-catalog-table"));
        catalog->setMode(AssetCatalogPreview::Mode::raw);
        shoot(window, QStringLiteral("25-catalog-raw"));
    }

    // Any state but loading ends the wait, a failed one too; the picture then shows the failure.
    if (shown<ImagePreview>(
            open(QStringLiteral("Images/hopper.webp")),
            [](ImagePreview *p) { return p->state() != ImagePreview::State::loading; }, "the image"))
        shoot(window, QStringLiteral("26-preview-image"));
    if (shown<ImagePreview>(
            open(QStringLiteral("Images/spinner.gif")),
            [](ImagePreview *p) { return p->state() != ImagePreview::State::loading; }, "the animated image"))
        shoot(window, QStringLiteral("27-preview-animated-image"));
    if (shown<FontPreview>(
            open(QStringLiteral("Fonts/NotoSans.ttc")), [](FontPreview *p) { return p->isLoaded(); },
            "the font collection"))
        shoot(window, QStringLiteral("28-preview-font-collection"));
    if (auto *pdf = shown<PDFPreview>(
            open(QStringLiteral("Manual.pdf")),
            [](PDFPreview *p) { return p->isLoaded() && !p->pageImage(0).isNull(); }, "the PDF")) {
        (void)pdf;
        shoot(window, QStringLiteral("29-preview-pdf"));
    }
    if (auto *media = shown<MediaPreview>(
            open(QStringLiteral("Intro.mp4")), [](MediaPreview *p) { return p->player() != nullptr; },
            "the video")) {
        // The spy is set up before play(), or a frame shown right away would be missed.
        QSignalSpy frame(media, &MediaPreview::frameShown);
        media->player()->play();
        // wait() looks only for a new signal, so it is skipped when a frame has already come.
        if (frame.isEmpty())
            frame.wait(20000);
        settle(1500);
        // Paused so that the picture and the transport bar stand still while the shot is taken.
        media->player()->pause();
        shoot(window, QStringLiteral("30-preview-video"));
    }
    // The kind of preview is itself the test: a link out of the package has to end in the empty
    // state. Nothing loads there, so it is ready at once.
    if (shown<EmptyStateView>(
            open(QStringLiteral("Passwd.txt")), [](EmptyStateView *) { return true; }, "the unreadable link"))
        shoot(window, QStringLiteral("31-preview-unreadable"));
    // The disabled play button is the sign that the file was refused, which is known only some
    // time after the preview appears.
    if (auto *refused = shown<MediaPreview>(
            open(QStringLiteral("Trailer.mp4")),
            [](MediaPreview *p) { return !p->transportBar()->playButton()->isEnabled(); },
            "the refused movie")) {
        (void)refused;
        shoot(window, QStringLiteral("32-preview-media-refused"));
    }
    // The file is "[", 6,990,506 times "1024, " and "0]", 41,943,039 bytes in all. The closing 0
    // follows the last comma, so the JSON is valid and its size is what keeps it from being shown
    // as a tree. The preview must still report itself loaded.
    if (shown<StructuredPreview>(
            open(QStringLiteral("Data/readings.json")), [](StructuredPreview *p) { return p->isLoaded(); },
            "the JSON too large for a tree"))
        shoot(window, QStringLiteral("33-preview-json-too-large"));
}

// One preview of the fit shots: the entry, when it is ready to be photographed, and what is done to it
// first (a mode chosen, a filter typed).
struct FitStep {
    // Becomes the last part of the picture's file name, so it must be unique among the steps, or a
    // later shot would overwrite an earlier one.
    QString name;
    QString id;
    // Takes a plain widget because the steps share one list while their previews are of different
    // classes; readyWhen() builds it from a typed test.
    std::function<bool(QWidget *)> ready;
    // May be empty, and then the preview is photographed as it opens. It runs after the wait for
    // `ready`.
    std::function<void(QWidget *)> prepare;
};

// Wraps a test for one preview class into one for any widget. A null or a preview of another class
// answers false, so a file opened in the wrong preview ends as a timeout and not as a crash.
template <typename Preview> std::function<bool(QWidget *)> readyWhen(std::function<bool(Preview *)> ready)
{
    // Captures the test by value, because the returned function outlives this call.
    return [ready](QWidget *preview) {
        auto *typed = qobject_cast<Preview *>(preview);
        return typed && ready(typed);
    };
}

QList<FitStep> fitSteps()
{
    // Without a slash at the end, unlike in tourPreviews(): the bundle's own id is used for the
    // folder step, and the others add "/" and the file.
    const QString app = QStringLiteral("Payload/Gallery.app");
    const auto structured = readyWhen<StructuredPreview>([](StructuredPreview *p) { return p->isLoaded(); });
    const auto catalog = readyWhen<AssetCatalogPreview>([](AssetCatalogPreview *p) {
        // Also asks for the decoded images, where tourPreviews() simply gives the thumbnails a
        // fixed time.
        return p->groups().has_value() && p->assets().has_value() && p->isDecoded();
    });
    const auto image =
        readyWhen<ImagePreview>([](ImagePreview *p) { return p->state() != ImagePreview::State::loading; });
    const auto media = readyWhen<MediaPreview>([](MediaPreview *p) {
        // Done when the player has left the states "none" and "loading". Media that turned out
        // invalid counts as well, so a missing codec gives a picture and not a timeout.
        const QMediaPlayer::MediaStatus status = p->player()->mediaStatus();
        return status != QMediaPlayer::NoMedia && status != QMediaPlayer::LoadingMedia;
    });
    const auto expand = [](QWidget *preview) {
        if (TreeValueList *tree = qobject_cast<StructuredPreview *>(preview)->treeView())
            tree->expandAll();
    };
    // Returns a function with the mode stored in it, since `prepare` receives nothing but the
    // widget.
    const auto catalogMode = [](AssetCatalogPreview::Mode mode) {
        return [mode](QWidget *preview) { qobject_cast<AssetCatalogPreview *>(preview)->setMode(mode); };
    };
    return {
        {QStringLiteral("folder"), app, [](QWidget *) { return true; }, {}},
        {QStringLiteral("text"),
         app + QStringLiteral("/README.txt"),
         readyWhen<TextPreview>([](TextPreview *p) { return p->isLoaded(); }),
         {}},
        {QStringLiteral("hex-macho"), app + QStringLiteral("/Gallery"),
         readyWhen<BinaryPreview>([](BinaryPreview *p) { return p->isLoaded(); }),
         [](QWidget *preview) {
             if (MachOSummary *summary = qobject_cast<BinaryPreview *>(preview)->summary())
                 summary->setExpanded(true);
         }},
        {QStringLiteral("plist-tree"), app + QStringLiteral("/embedded.mobileprovision"), structured, expand},
        {QStringLiteral("plist-source"), app + QStringLiteral("/embedded.mobileprovision"), structured,
         [](QWidget *preview) {
             qobject_cast<StructuredPreview *>(preview)->setMode(StructuredPreview::Mode::source);
         }},
        {QStringLiteral("info-plist-tree"), app + QStringLiteral("/Info.plist"), structured, expand},
        {QStringLiteral("json-tree"), app + QStringLiteral("/settings.json"), structured, expand},
        {QStringLiteral("lottie-json"),
         app + QStringLiteral("/Animations/LottieLogo1.json"),
         readyWhen<StructuredPreview>([](StructuredPreview *p) {
             return p->isLoaded() && p->player() && !p->player()->canvas()->currentFrame().isNull();
         }),
         {}},
        {QStringLiteral("dotlottie"),
         app + QStringLiteral("/Animations/animation.lottie"),
         readyWhen<LottiePlayerView>(
             [](LottiePlayerView *p) { return !p->canvas()->currentFrame().isNull(); }),
         {}},
        {QStringLiteral("catalog-grid"), app + QStringLiteral("/Assets.car"), catalog, {}},
        {QStringLiteral("catalog-filtered"), app + QStringLiteral("/Assets.car"), catalog,
         [](QWidget *preview) {
             qobject_cast<AssetCatalogPreview *>(preview)->setFilter(QStringLiteral("a"));
         }},
        {QStringLiteral("catalog-table"), app + QStringLiteral("/Assets.car"), catalog,
         catalogMode(AssetCatalogPreview::Mode::table)},
        {QStringLiteral("catalog-raw"), app + QStringLiteral("/Assets.car"), catalog,
         catalogMode(AssetCatalogPreview::Mode::raw)},
        {QStringLiteral("image"), app + QStringLiteral("/Images/hopper.webp"), image, {}},
        {QStringLiteral("animated-image"), app + QStringLiteral("/Images/spinner.gif"), image, {}},
        {QStringLiteral("font"),
         app + QStringLiteral("/Fonts/NotoSans.ttc"),
         readyWhen<FontPreview>([](FontPreview *p) { return p->isLoaded(); }),
         {}},
        {QStringLiteral("pdf"),
         app + QStringLiteral("/Manual.pdf"),
         readyWhen<PDFPreview>([](PDFPreview *p) { return p->isLoaded() && !p->pageImage(0).isNull(); }),
         {}},
        {QStringLiteral("audio"), app + QStringLiteral("/Sounds/tags.m4a"), media, {}},
        {QStringLiteral("audio-caf"), app + QStringLiteral("/Sounds/beep.caf"), media, {}},
        {QStringLiteral("video"), app + QStringLiteral("/Intro.mp4"), media, {}},
    };
}

// Every preview kind at the window's default size and at its minimum, in the palette it has now
// (`palette` names it in the file names): "50-fit-default-light-plist-tree", "51-fit-minimum-dark-pdf".
void tourFit(MainWindow *window, AppModel *model, const QString &palette)
{
    const int gallery = recordOf(model, QStringLiteral("Gallery"));
    // Skipped quietly: when the gallery is missing, tourPreviews() has already counted the
    // failure.
    if (gallery < 0)
        return;
    const QSize size = window->size();
    // The log folded away, so that the preview has the window's height; it comes back afterwards.
    const bool log = window->content()->statusBar()->showLog();
    if (log)
        window->content()->statusBar()->logButton()->click();
    const QList<std::pair<QString, QSize>> sizes = {
        {QStringLiteral("50-fit-default-"), MainWindow::initialSize},
        {QStringLiteral("51-fit-minimum-"), window->minimumSize()}};
    for (const auto &[prefix, windowSize] : sizes) {
        // Resized before the entries are opened, so that each pane is laid out for this size from
        // the start.
        window->resize(windowSize);
        IPABrowserView *view = browse(window, model, model->analyses().at(gallery));
        if (!view || !view->treePane())
            continue;
        for (const FitStep &step : fitSteps()) {
            // Another entry first, so that the pane is new and keeps no mode or filter of the last step.
            const QString other = step.id.endsWith(QLatin1String(".app"))
                                      ? step.id + QStringLiteral("/README.txt")
                                      : step.id.section(QLatin1Char('/'), 0, 1);
            // The detour depends on the step. "Payload/Gallery.app/Manual.pdf" is cut to its first
            // two parts, the bundle; the step that shows the bundle goes by way of README.txt.
            // Without it, steps on the same file, such as plist-tree and plist-source, would meet
            // the pane the one before left.
            reveal(view, other);
            FilePreviewPane *pane = reveal(view, step.id);
            if (!pane || !pane->preview())
                continue;
            // Kept in a variable because waitUntil() gets only a pointer to the characters, which
            // must stay valid until it returns.
            const std::string what = "the fit shot of " + step.name.toStdString();
            waitUntil([&] { return step.ready(pane->preview()); }, 30000, what.c_str());
            // Calling an empty std::function throws, so steps without a preparation are passed
            // over.
            if (step.prepare)
                step.prepare(pane->preview());
            view->treePane()->list()->setFocus();
            shoot(window, prefix + palette + QLatin1Char('-') + step.name);
        }
    }
    if (log != window->content()->statusBar()->showLog())
        window->content()->statusBar()->logButton()->click();
    window->resize(size);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    ZentropeApp::configure();
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: window-tour OUTPUT_DIR FIXTURES_DIR\n");
        // Status 2 stands for a wrong call and keeps it apart from 1, a tour with failures.
        return 2;
    }
    g_output = arguments.at(1);
    const QDir fixtures(arguments.at(2));
    // Creates missing parent folders too and accepts a folder that exists; pictures of the same
    // name in it are overwritten.
    QDir().mkpath(g_output);

    ZentropeApp app;
    app.listen();
    MainWindow *window = app.window();
    AppModel *model = app.model();
    // In the corner of the screen the window has the most room to grow when the browser tours
    // enlarge it.
    window->move(0, 0);
    window->show();
    waitUntil([&] { return window->isVisible() && !model->busy(); }, 10000, "the window");
    shoot(window, QStringLiteral("01-empty"));

    // The history: every sample package, as if dropped on the window.
    QStringList packages;
    // Sorted by name, so that the packages are imported, and the history is built, in the same
    // order on each run.
    for (const QString &name : fixtures.entryList({QStringLiteral("*.ipa")}, QDir::Files, QDir::Name))
        packages.append(fixtures.filePath(name));
    app.enqueueImports(packages);
    // One limit of four minutes for all packages together, not for each.
    waitUntil([&] { return app.pendingImports().isEmpty() && !model->busy(); }, 240000, "the imports");
    if (model->errorMessage())
        model->setErrorMessage(std::nullopt); // the broken samples are meant to fail
    settle(300);
    // The guard is needed since richestRecord() returns 0 for an empty list as well.
    if (!model->analyses().isEmpty())
        model->setSelectedAnalysis(model->analyses().at(richestRecord(model)));
    shoot(window, QStringLiteral("02-history-signed-out"));

    // Sign-in with the two-factor step.
    AccountPane *account = window->content()->sidebar()->accountPane();
    type(account->emailField()->lineEdit(), QStringLiteral("jane@example.com"));
    type(account->passwordField()->lineEdit(), QStringLiteral("correct horse"));
    account->signInButton()->click();
    // The first click must have led to the request for a code before the code is typed; the same
    // button then sends it.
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
    // The count is optional and read only once it exists. More than zero bytes means that the
    // progress shown belongs to a running transfer.
    waitUntil([&] { return model->downloadedBytes() && *model->downloadedBytes() > 0; }, 30000,
              "the download");
    settle(1200);
    shoot(window, QStringLiteral("05-downloading"));
    // The download and its analysis have to be over before the next import, or the error shot
    // would mix with the busy state.
    waitUntil([&] { return !model->busy(); }, 120000, "the downloaded analysis");

    // The error alert.
    const QString broken = fixtures.filePath(QStringLiteral("fastlane_not-an-ipa.ipa"));
    if (QFileInfo::exists(broken)) {
        app.enqueueImports({broken});
        waitUntil([&] { return window->content()->errorAlert() != nullptr; }, 30000, "the error");
        shoot(window, QStringLiteral("06-error"));
        // The alert is closed by its button so that it is not in the way of later shots. It is
        // looked up again, since the wait may have ended without one.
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
        // Back to the top, as the next shots show the same page.
        scroll->verticalScrollBar()->setValue(0);
    }
    tourWindowStates(window, model, QString());
    tourSecurity(window, model, QString());
    tourCompare(window, model, QString());
    tourBrowser(window, model);
    // Has to come before both runs of tourFit() and the dark previews below, which all use the
    // record it imports.
    tourPreviews(window, &app, model, fixtures);
    tourFit(window, model, QStringLiteral("light"));

    window->content()->detailPane()->setTab(DetailTab::info);
    if (!model->analyses().isEmpty())
        model->setSelectedAnalysis(model->analyses().at(richestRecord(model)));
    // Applied to the running application, so the same window and records are repainted. From here
    // on the shots' names say "dark".
    QApplication::setPalette(ZentropeApp::darkPalette());
    shoot(window, QStringLiteral("13-info-page-dark"));
    const int sentry = recordOf(model, QStringLiteral("sentry_ipa_with_asset"));
    if (sentry >= 0) {
        // Limited to this block, so the window gets its size and log back before the next step.
        const RoomForTheBrowser room(window);
        if (IPABrowserView *view = browse(window, model, model->analyses().at(sentry))) {
            if (view->treePane())
                view->treePane()->list()->setFocus();
            shoot(window, QStringLiteral("14-browser-dark"));
        }
    }
    // Two previews in the dark palette: a property list's tree and a catalog's grid.
    const int gallery = recordOf(model, QStringLiteral("Gallery"));
    // The browser and preview tours are not repeated in full: one browser shot and these two stand
    // for them, and tourFit() covers the other kinds.
    if (gallery >= 0) {
        const RoomForTheBrowser room(window);
        if (IPABrowserView *view = browse(window, model, model->analyses().at(gallery))) {
            if (shown<StructuredPreview>(
                    reveal(view, QStringLiteral("Payload/Gallery.app/Info.plist")),
                    [](StructuredPreview *p) { return p->isLoaded(); }, "the dark plist"))
                shoot(window, QStringLiteral("15-preview-plist-tree-dark"));
            if (shown<AssetCatalogPreview>(
                    reveal(view, QStringLiteral("Payload/Gallery.app/Assets.car")),
                    [](AssetCatalogPreview *p) { return p->groups().has_value() && p->assets().has_value(); },
                    "the dark catalog"))
                shoot(window, QStringLiteral("21-catalog-grid-dark"));
        }
    }
    tourFit(window, model, QStringLiteral("dark"));
    window->content()->detailPane()->setTab(DetailTab::info);
    if (!model->analyses().isEmpty())
        model->setSelectedAnalysis(model->analyses().at(richestRecord(model)));
    // The suffix keeps these files apart from the first round's, and also tells tourSecurity() to
    // leave out the shot without a report.
    tourWindowStates(window, model, QStringLiteral("-dark"));
    tourSecurity(window, model, QStringLiteral("-dark"));
    tourCompare(window, model, QStringLiteral("-dark"));

    window->close();
    // Zero only if nothing was counted on the whole way, so a script can rely on the status
    // without reading the messages.
    return g_failures == 0 ? 0 : 1;
}
