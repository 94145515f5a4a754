/*
 * Builds the main window and its three-column content and ties both to the application model. The
 * content widget creates the columns, wires them to each other and mirrors the model's error
 * message in a single alert. Around it, the window adds the File menu, the title that follows the
 * detail column, and the drop target. Paths from the menu and from drops go through one
 * replaceable import handler, which by default passes each path to the model. Dropped URLs are
 * first filtered down to local package files.
 */
#include "ContentView.h"

#include "AnalysisIcon.h"
#include "AnalysisListPane.h"
#include "AnalysisPanes.h"
#include "IPABrowserView.h"
#include "ReportExport.h"
#include "Sidebar.h"
#include "StatusLogBar.h"

#include "model/AppModel.h"
#include "model/IconStore.h"
#include "previews/PreviewLog.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// With the sidebar's 300, the list's 240 and two one-pixel handles, 480 here makes the columns
// need at least 1022 pixels, more than the window's nominal 980.
constexpr int detailMinimum = 480;

// A column of the split view, held between its minimum and maximum width.
void constrain(QWidget *column, int minimum, int maximum)
{
    column->setMinimumWidth(minimum);
    column->setMaximumWidth(maximum);
}

} // namespace

ContentView::ContentView(AppModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    // The app icons inside the window come from the model's icon store.
    setProperty(AnalysisIcon::storeProperty, QVariant::fromValue<QObject *>(model->icons()));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    // Without this, dragging a handle past a column's minimum width would hide the column.
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setHandleWidth(1);
    m_sidebar = new Sidebar(model, m_splitter);
    constrain(m_sidebar, 300, 460);
    m_list = new AnalysisListPane(model, m_splitter);
    constrain(m_list, 240, 360);
    m_detail = new AnalysisDetailPane(model, m_splitter);
    // The browser tab lays its tree and preview side by side inside the detail column, so the column
    // is never narrower than both at their minimums.
    constrain(m_detail, std::max(detailMinimum, IPABrowserView::smallestWidth()), QWIDGETSIZE_MAX);
    // Lines up the two header rows, so the detail column has to exist before the list can take its
    // height.
    m_list->setTitleBarHeight(m_detail->tabBarHeight());
    m_splitter->addWidget(m_sidebar);
    connect(m_list, &AnalysisListPane::compareRequested, m_detail, &AnalysisDetailPane::showComparison);
    connect(m_list, &AnalysisListPane::comparisonDismissed, m_detail, &AnalysisDetailPane::endComparison);
    m_splitter->addWidget(m_list);
    m_splitter->addWidget(m_detail);
    // The detail column is the prominent one: it takes what the window gains or loses.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 0);
    m_splitter->setStretchFactor(2, 1);
    // These add up to 1360, more than the initial window width of 1180, so they act as
    // proportions: the splitter fits them to the space it has, within each column's limits.
    m_splitter->setSizes({360, 280, 720});
    column->addWidget(m_splitter, 1);

    m_status = new StatusLogBar(model, this);
    column->addWidget(m_status);

    // What previews report after the fact (an export ended) goes to the log.
    connect(PreviewLog::instance(), &PreviewLog::message, m_model, &AppModel::log);
    // Later changes arrive by signal; the direct call after it picks up a message the model
    // already held before this widget existed.
    connect(m_model, &AppModel::errorMessageChanged, this, &ContentView::followError);
    followError();
}

// Brings the alert in line with the model: no message closes an open alert, a new message replaces
// the text of the open one, and otherwise an alert is created. There is thus at most one alert at
// a time.
void ContentView::followError()
{
    const std::optional<QString> &message = m_model->errorMessage();
    if (!message) {
        if (m_alert)
            m_alert->done(QMessageBox::Cancel);
        return;
    }
    if (m_alert) {
        m_alert->setText(*message);
        return;
    }
    m_alert =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Error"), *message, QMessageBox::NoButton, this);
    m_alert->setObjectName(QStringLiteral("errorAlert"));
    m_alert->setWindowModality(Qt::WindowModal);
    QPushButton *ok = m_alert->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    m_alert->setDefaultButton(ok);
    // Escape and the window's close button then count as a press of OK.
    m_alert->setEscapeButton(ok);
    m_alert->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // However the alert is dismissed, the message is gone with it.
    connect(m_alert, &QDialog::finished, this, [this] {
        // The member is cleared before the model is told. If clearing the message calls
        // followError again, it finds neither message nor alert and returns, instead of closing
        // this dialog a second time. Deletion is deferred because the dialog is still emitting its
        // signal.
        QMessageBox *alert = m_alert;
        m_alert = nullptr;
        alert->deleteLater();
        m_model->setErrorMessage(std::nullopt);
    });
    // Returns at once, unlike exec, so the model's signals keep arriving and can update or close
    // the alert.
    m_alert->open();
}

MainWindow::MainWindow(AppModel *model, QWidget *parent) : QMainWindow(parent), m_model(model)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("IPA Quorval"));
    setAcceptDrops(true);
    m_content = new ContentView(model, this);
    setCentralWidget(m_content);

    // No command opens another window: the File menu opens a package, exports a report and quits.
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction *open = file->addAction(QStringLiteral("Open local IPA…"), this, &MainWindow::openPackage);
    open->setShortcut(QKeySequence::Open);
    // The action is the connection's context object, so the connection ends with it. The call that
    // follows sets the initial state.
    connect(model, &AppModel::busyChanged, open, [open, model] { open->setEnabled(!model->busy()); });
    open->setEnabled(!model->busy());
    QAction *exportReport = file->addAction(QStringLiteral("Export Report…"), this,
                                            [this] { ReportExport::exportSelected(m_model, this); });
    exportReport->setObjectName(QStringLiteral("exportReport"));
    const auto followSelection = [exportReport, model] {
        exportReport->setEnabled(model->selectedAnalysis().has_value());
    };
    connect(model, &AppModel::selectedAnalysisChanged, exportReport, followSelection);
    followSelection();
    file->addSeparator();
    // Quitting closes the windows, so each one still gets its close event.
    QAction *quit = file->addAction(QStringLiteral("Quit"), qApp, &QApplication::closeAllWindows);
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);

    connect(m_content->detailPane(), &AnalysisDetailPane::titleChanged, this, [this](const QString &title) {
        setWindowTitle(title.isEmpty() ? QStringLiteral("IPA Quorval") : title);
    });
    // The title signal reports only later changes, so a record already selected at startup sets
    // the title here.
    if (const auto &record = model->selectedAnalysis())
        setWindowTitle(record->appName.isEmpty() ? QStringLiteral("IPA Quorval") : record->appName);

    resize(initialSize);
    // The three columns' own minimums (and the dividers between them) ask for more than the window's
    // nominal minimum; the larger holds.
    setMinimumSize(smallestSize.expandedTo(minimumSizeHint()));
    // The default handler, used until setImportHandler replaces it. An empty replacement turns
    // importing off, since both callers test it first.
    m_import = [this](const QStringList &paths) {
        for (const QString &path : paths)
            m_model->importIPA(QUrl::fromLocalFile(path));
    };
}

void MainWindow::setImportHandler(std::function<void(const QStringList &)> handler)
{
    m_import = std::move(handler);
}

void MainWindow::bringForward()
{
    // Clears just the minimized bit, so a window that was maximized before it was minimized comes
    // back maximized.
    if (isMinimized())
        setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void MainWindow::openPackage()
{
    // An empty path means there is nothing to import.
    const QString path = chooseIpaFile(this);
    if (!path.isEmpty() && m_import)
        m_import({path});
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // One package among the dragged URLs is enough; the drop filters the list again and imports
    // just the packages.
    if (event->mimeData()->hasUrls() && !ipaPathsOf(event->mimeData()->urls()).isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent *event)
{
    const QStringList paths = ipaPathsOf(event->mimeData()->urls());
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    if (m_import)
        m_import(paths);
}

// Keeps the order of the URLs and any duplicates. The last suffix decides, in any letter case:
// "App.IPA" passes, "App.ipa.zip" does not, and neither does a folder named "App.ipa".
QStringList ipaPathsOf(const QList<QUrl> &urls)
{
    QStringList paths;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo info(url.toLocalFile());
        if (info.suffix().compare(QLatin1String("ipa"), Qt::CaseInsensitive) == 0 && info.isFile())
            paths.append(info.absoluteFilePath());
    }
    return paths;
}
