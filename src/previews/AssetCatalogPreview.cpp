/*
 * Turns one asset catalog into a grid of images, a table and raw text, and writes its renditions
 * out as PNG files. Construction builds the header and body and connects the future watchers; the
 * first show event then starts two background tasks, and readingFinished stores both results and
 * fills the models. From then on m_groups feeds the header text, the choice of images page and the
 * exports, while the grid works from its own filtered model. Worker lambdas take copies of what
 * they need and share just two atomics with the widget: the stop flag and the export counter.
 * Watcher signals bring results back to the UI thread, where the widgets are updated.
 */
#include "AssetCatalogPreview.h"

#include "AssetTableModel.h"
#include "CarImageCell.h"
#include "CarImageDetail.h"
#include "CarImageGrid.h"
#include "CarImageGridModel.h"
#include "CodeTextView.h"
#include "LoadingView.h"
#include "Look.h"
#include "PreviewThreads.h"
#include "PreviewToolbar.h"
#include "SegmentedControl.h"
#include "Symbols.h"
#include "platform/DesktopServices.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace {

// Long background work that is not the UI's own: waiting for the listing tool, writing an export. Kept
// off the shared pool so that it never holds up the other previews' reading.
QString count(qint64 value)
{
    // Groups digits by the default locale, so 3000 reads "3,000" in an English one.
    return QLocale().toString(value);
}

} // namespace

QString AssetCatalogPreview::modeName(Mode mode)
{
    switch (mode) {
    case Mode::images:
        return QStringLiteral("Images");
    case Mode::table:
        return QStringLiteral("Table");
    case Mode::raw:
        return QStringLiteral("Raw");
    }
    // Reached only by a value outside the enum, since the switch covers each mode; it gives a null
    // string.
    return {};
}

AssetCatalogPreview::AssetCatalogPreview(const PackageFile &file, const QString &tool, QWidget *parent)
    : QWidget(parent), m_file(file), m_tool(tool.isEmpty() ? AssetCatalogReading::defaultToolPath() : tool),
      m_reveal(&DesktopServices::showInFileManager)
{
    // The order matters: buildHeader creates m_toolbar and buildBody creates m_body, and each is
    // added to the column right after it exists.
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader();
    column->addWidget(m_toolbar);
    buildBody();
    column->addWidget(m_body, 1);

    // Either reading may end last, so both signals lead to the same slot, which does nothing until
    // it finds both finished.
    connect(&m_reading, &QFutureWatcherBase::finished, this, &AssetCatalogPreview::readingFinished);
    connect(&m_listing, &QFutureWatcherBase::finished, this, &AssetCatalogPreview::readingFinished);
    // m_exporting is cleared before updateHeader, so the header returns to the catalog's counts
    // and the export button is enabled again. The folder comes from the property that exportTo put
    // on the watcher.
    connect(&m_export, &QFutureWatcherBase::finished, this, [this] {
        m_exporting = false;
        m_exportTicker->stop();
        updateHeader();
        const int written = m_export.result();
        m_reveal(m_export.property("folder").toString());
        emit exportFinished(written);
    });
    // Comes last because setMode touches widgets from both the header and the body. With no groups
    // stored yet, the header reads "Reading images…".
    setMode(Mode::images);
}

// Only sets the flag and does not wait for the workers. They hold their own shared pointer to it,
// so it is still valid for a task that outlives the widget.
AssetCatalogPreview::~AssetCatalogPreview()
{
    // Ends the readings, the listing tool and a running export; their results go nowhere.
    m_stop->store(true);
}

void AssetCatalogPreview::buildHeader()
{
    m_toolbar = new PreviewToolbar(QString(), this);

    m_filterField = new QLineEdit(m_toolbar);
    m_filterField->setPlaceholderText(QStringLiteral("Filter"));
    m_filterField->setClearButtonEnabled(true);
    m_filterField->setMaximumWidth(160);
    // m_gridModel is created later, in buildBody; the lambda reads the member when the text
    // changes, not now. The model is filtered first because updateImagesPage looks at its row
    // count.
    connect(m_filterField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_gridModel->setFilter(text);
        updateImagesPage();
    });
    m_toolbar->addTrailing(m_filterField);

    m_exportButton = new QPushButton(QStringLiteral("Export All\u2026"), m_toolbar);
    Look::follow(m_exportButton, [button = m_exportButton] {
        button->setIcon(Symbols::tinted(QStringLiteral("square.and.arrow.down"),
                                        button->palette().color(QPalette::ButtonText)));
    });
    m_exportButton->setEnabled(false);
    connect(m_exportButton, &QPushButton::clicked, this, &AssetCatalogPreview::exportAll);
    m_toolbar->addTrailing(m_exportButton);

    // The labels stand in the order of the Mode enum, because a segment's index is cast straight
    // to a Mode and back. A new mode needs the same position here, in the enum and among the pages
    // of m_body.
    m_modes =
        new SegmentedControl({modeName(Mode::images), modeName(Mode::table), modeName(Mode::raw)}, m_toolbar);
    connect(m_modes, &SegmentedControl::currentChanged, this, [this](int index) { setMode(Mode(index)); });
    m_toolbar->addTrailing(m_modes);

    // Polls the export counter ten times a second while an export runs, so the worker has no need
    // to signal each file or touch a widget.
    m_exportTicker = new QTimer(this);
    m_exportTicker->setInterval(100);
    connect(m_exportTicker, &QTimer::timeout, this, &AssetCatalogPreview::updateHeader);
}

void AssetCatalogPreview::buildBody()
{
    // Pages are selected by int(mode), so they must be added in enum order: images 0, table 1, raw
    // 2.
    m_body = new QStackedWidget(this);

    // Images: a spinner, the empty catalog, or the grid with the no-results panel in front of it.
    m_imagesPages = new QStackedWidget(m_body);
    m_imagesSpinner = new LoadingView(m_imagesPages);
    m_imagesPages->addWidget(m_imagesSpinner);
    m_noImages = new EmptyStateView(QStringLiteral("photo.on.rectangle"), QStringLiteral("No bitmap images"),
                                    QStringLiteral("This catalog has no images IPA Quorval can render. "
                                                   "See the Table tab."),
                                    m_imagesPages);
    m_imagesPages->addWidget(m_noImages);
    m_gridArea = new QWidget(m_imagesPages);
    auto *gridLayout = new QGridLayout(m_gridArea);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    m_gridModel = new CarImageGridModel(this);
    m_grid = new CarImageGrid(m_gridModel, m_gridArea);
    gridLayout->addWidget(m_grid, 0, 0);
    connect(m_grid, &CarImageGrid::groupActivated, this, &AssetCatalogPreview::openDetail);
    connect(m_grid, &CarImageGrid::contextMenuRequested, this, &AssetCatalogPreview::showContextMenu);
    m_imagesPages->addWidget(m_gridArea);
    m_body->addWidget(m_imagesPages);

    // Table: a spinner until the listing is in.
    m_tablePages = new QStackedWidget(m_body);
    m_tableSpinner = new LoadingView(m_tablePages);
    m_tablePages->addWidget(m_tableSpinner);
    m_tableModel = new AssetTableModel(this);
    m_table = new QTableView(m_tablePages);
    // The model has to be set before the header is configured below, as resize modes for single
    // columns need those columns to exist.
    m_table->setModel(m_tableModel);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSortingEnabled(false);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideMiddle);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Every row gets the same height, taken once from the font: a font 16 pixels high gives rows
    // of 24.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    QHeaderView *header = m_table->horizontalHeader();
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setMinimumSectionSize(50);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(AssetTableModel::name, QHeaderView::Stretch);
    // Type, Size and Idiom start at their ideal width and may be dragged down to their minimum; Scale is
    // fixed.
    struct Width {
        int column, ideal, minimum;
    };
    static constexpr Width widths[] = {{AssetTableModel::type, 110, 80},
                                       {AssetTableModel::size, 90, 70},
                                       {AssetTableModel::scale, 50, 50},
                                       {AssetTableModel::idiom, 70, 50}};
    for (const Width &width : widths) {
        header->setSectionResizeMode(width.column, width.column == AssetTableModel::scale
                                                       ? QHeaderView::Fixed
                                                       : QHeaderView::Interactive);
        header->resizeSection(width.column, width.ideal);
    }
    // A header has one minimum for all its sections (50 here), so the larger ones are enforced by
    // hand. Dragging Type to 60 sets it back to 80; that emits the signal again with 80, which is
    // not below 80, so the recursion ends there. The stretched name column is not in the list and
    // passes through untouched.
    connect(header, &QHeaderView::sectionResized, this, [header](int column, int, int size) {
        for (const Width &width : widths)
            if (width.column == column && size < width.minimum)
                header->resizeSection(column, width.minimum);
    });
    m_tablePages->addWidget(m_table);
    m_body->addWidget(m_tablePages);

    m_rawView = new CodeTextView(QString(), true, m_body);
    m_body->addWidget(m_rawView);
}

void AssetCatalogPreview::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Show events come again whenever the widget is hidden and shown, so the flag keeps the
    // readings to one start.
    if (!m_started) {
        m_started = true;
        startLoading();
    }
}

void AssetCatalogPreview::startLoading()
{
    // The grid keeps each group's best image only at the size of its cell on this screen.
    const int side =
        int(std::ceil((CarImageCell::square - 2 * CarImageCell::imageInset) * devicePixelRatioF()));
    // Local copies let the lambdas below run without capturing this, since the preview may be
    // destroyed while they work.
    const PackageFile file = m_file;
    const QString tool = m_tool;
    const std::shared_ptr<std::atomic_bool> stop = m_stop;
    const AssetCatalogReading::Stop stopped = [stop] { return stop->load(); };
    m_reading.setFuture(QtConcurrent::run(PreviewThreads::pool(), [file, side, stopped] {
        return AssetCatalogReading::images(file, side, stopped);
    }));
    m_listing.setFuture(QtConcurrent::run(PreviewThreads::pool(), [file, tool, stopped] {
        return AssetCatalogReading::list(file, tool, stopped);
    }));
}

void AssetCatalogPreview::readingFinished()
{
    // The two readings are stored together, once both are in.
    if (!m_reading.isFinished() || !m_listing.isFinished() || m_assets)
        return;
    const std::optional<QList<CarImageGroup>> images = m_reading.result();
    const AssetCatalogReading::Listing listing = m_listing.result();
    // A reading without a result is stored as an empty list, not left absent. An absent m_groups
    // means "still reading" and would keep the spinner up.
    m_groups = images.value_or(QList<CarImageGroup>());
    m_assets = listing.entries;
    m_raw = listing.raw;
    // The models are filled before the pages are updated, because updateImagesPage takes an empty
    // grid model beside non-empty groups as a filter without matches.
    m_gridModel->setGroups(*m_groups);
    m_tableModel->setEntries(*m_assets);
    m_rawView->setText(m_raw);
    m_exportButton->setEnabled(!m_groups->isEmpty());
    updateImagesPage();
    updateTablePage();
    if (m_groups->isEmpty())
        setMode(Mode::table);
    updateHeader();
    // Emitted last, so listeners find the groups, the models, the mode and the header already in
    // place.
    emit loaded();
}

void AssetCatalogPreview::setMode(Mode mode)
{
    m_mode = mode;
    // The enum value serves both as the segment index and as the page index.
    m_modes->setCurrent(int(mode));
    m_filterField->setVisible(mode == Mode::images);
    m_exportButton->setVisible(mode == Mode::images);
    m_body->setCurrentIndex(int(mode));
    updateHeader();
}

QString AssetCatalogPreview::filter() const
{
    return m_filterField->text();
}

void AssetCatalogPreview::setFilter(const QString &filter)
{
    m_filterField->setText(filter);
}

QList<CarImageGroup> AssetCatalogPreview::filtered() const
{
    // Computed afresh from the stored groups and the field's text, not read from the grid model;
    // empty until the images are in.
    return CarImageGridModel::filtered(m_groups.value_or(QList<CarImageGroup>()), filter());
}

QString AssetCatalogPreview::info(Mode mode, const std::optional<QList<CarImageGroup>> &groups,
                                  const std::optional<QList<AssetEntry>> &assets)
{
    if (mode == Mode::images) {
        if (!groups)
            return QStringLiteral("Reading images\u2026");
        // Sums over all groups, whatever the filter: two groups with 3 and 1 renditions give "2
        // images · 4 renditions".
        qint64 renditions = 0;
        for (const CarImageGroup &group : *groups)
            renditions += group.renditions.size();
        return count(groups->size()) + QStringLiteral(" images · ") + count(renditions) +
               QStringLiteral(" renditions");
    }
    // The table and raw modes share this text, as both show the listing.
    if (!assets)
        return QStringLiteral("Reading asset catalog\u2026");
    return count(assets->size()) + QStringLiteral(" renditions · via assetutil");
}

QString AssetCatalogPreview::exportProgress(int done, int total)
{
    return QStringLiteral("Exporting %1 of %2\u2026").arg(count(done), count(total));
}

QString AssetCatalogPreview::headerText() const
{
    // Progress takes precedence in every mode. m_exportDone is null until the first export, so it
    // may be read only behind this check.
    if (m_exporting)
        return exportProgress(m_exportDone->load(), m_exportTotal);
    return info();
}

void AssetCatalogPreview::updateHeader()
{
    m_toolbar->setInfo(headerText());
    // Runs on each header update, so the button follows both the stored groups and the export
    // state.
    m_exportButton->setEnabled(m_groups && !m_groups->isEmpty() && !m_exporting);
}

void AssetCatalogPreview::updateImagesPage()
{
    if (!m_groups)
        m_imagesPages->setCurrentWidget(m_imagesSpinner);
    else if (m_groups->isEmpty())
        m_imagesPages->setCurrentWidget(m_noImages);
    else
        m_imagesPages->setCurrentWidget(m_gridArea);

    // The platform's no-results panel names the filter, in front of the empty grid.
    const bool nothingMatches = m_groups && !m_groups->isEmpty() && m_gridModel->rowCount() == 0;
    // The title contains the filter text, so the panel is rebuilt when that text changes and kept
    // when it is the same. Going from "ico" to "icox" with no match for either replaces the panel;
    // a match for the new text removes it.
    if (nothingMatches && (!m_noResults || m_noResults->property("filter").toString() != filter())) {
        delete m_noResults;
        m_noResults = new EmptyStateView(
            QStringLiteral("magnifyingglass"), QStringLiteral("No Results for \u201C%1\u201D").arg(filter()),
            QStringLiteral("Check the spelling or try a new search."), m_gridArea);
        m_noResults->setProperty("filter", filter());
        // The panel shares the grid's layout cell and lies over it, so mouse events have to pass
        // through to the grid.
        m_noResults->setAttribute(Qt::WA_TransparentForMouseEvents);
        static_cast<QGridLayout *>(m_gridArea->layout())->addWidget(m_noResults, 0, 0);
        // A child added to a parent that is already visible stays hidden until it is shown.
        m_noResults->show();
    } else if (!nothingMatches && m_noResults) {
        delete m_noResults;
        m_noResults = nullptr;
    }
}

void AssetCatalogPreview::updateTablePage()
{
    // The cast gives both branches of the conditional a common type, QWidget pointer.
    m_tablePages->setCurrentWidget(m_assets ? static_cast<QWidget *>(m_table) : m_tableSpinner);
}

QWidget *AssetCatalogPreview::currentPage() const
{
    // Images and Table are stacks of their own, so their inner page is returned; the raw view is
    // not a stack, the cast gives null and the view itself is returned.
    const auto *pages = qobject_cast<QStackedWidget *>(m_body->currentWidget());
    return pages ? pages->currentWidget() : m_body->currentWidget();
}

// Counts the renditions of all groups, including those the filter hides, because an export writes
// them all.
int AssetCatalogPreview::renditionCount() const
{
    int total = 0;
    for (const CarImageGroup &group : m_groups.value_or(QList<CarImageGroup>()))
        total += int(group.renditions.size());
    return total;
}

void AssetCatalogPreview::exportAll()
{
    if (!m_groups || m_groups->isEmpty() || m_exporting)
        return;
    auto *chooser = new QFileDialog(this);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setWindowTitle(QStringLiteral("Choose a folder for %1 PNG files").arg(count(renditionCount())));
    chooser->setFileMode(QFileDialog::Directory);
    chooser->setOption(QFileDialog::ShowDirsOnly);
    chooser->setAcceptMode(QFileDialog::AcceptOpen);
    chooser->setLabelText(QFileDialog::Accept, QStringLiteral("Export"));
    connect(chooser, &QFileDialog::fileSelected, this, [this](const QString &folder) {
        if (!folder.isEmpty())
            exportTo(folder);
    });
    // Returns at once; the chosen folder arrives later through fileSelected, which is why exportTo
    // checks the state again.
    chooser->open();
}

void AssetCatalogPreview::exportTo(const QString &folder)
{
    // One watcher and one counter serve the running export, so a second one is refused until the
    // first has finished.
    if (!m_groups || m_exporting)
        return;
    m_exporting = true;
    m_exportTotal = renditionCount();
    // A new counter for each export starts the progress at 0; the worker shares ownership of it
    // and can go on writing after the preview is gone.
    m_exportDone = std::make_shared<std::atomic_int>(0);
    // Kept on the watcher for the finished handler, which shows this folder once the files are
    // written.
    m_export.setProperty("folder", folder);
    const PackageFile file = m_file;
    const QList<CarImageGroup> groups = *m_groups;
    const std::shared_ptr<std::atomic_int> done = m_exportDone;
    const std::shared_ptr<std::atomic_bool> stop = m_stop;
    m_export.setFuture(QtConcurrent::run(PreviewThreads::pool(), [file, groups, folder, done, stop] {
        return AssetCatalogReading::exportAll(
            file, groups, folder, [done](int count) { done->store(count); }, [stop] { return stop->load(); });
    }));
    m_exportTicker->start();
    updateHeader();
}

void AssetCatalogPreview::savePNG(const CarImage &image, QWidget *over)
{
    auto *dialog = new QFileDialog(over ? over : this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("PNG image (*.png)"));
    dialog->setDefaultSuffix(QStringLiteral("png"));
    dialog->selectFile(image.fileName());
    // The image is captured by value because the dialog answers long after this call has returned.
    connect(dialog, &QFileDialog::fileSelected, this, [this, image](const QString &path) {
        if (path.isEmpty())
            return;
        // Each save has a watcher of its own, so several can run side by side, also during an
        // export. It is connected before setFuture so that a quick finish is not missed, and
        // deletes itself after reporting.
        auto *saving = new QFutureWatcher<bool>(this);
        connect(saving, &QFutureWatcherBase::finished, this, [this, saving, path] {
            emit saved(path, saving->result());
            saving->deleteLater();
        });
        const PackageFile file = m_file;
        saving->setFuture(QtConcurrent::run(PreviewThreads::pool(), [file, image, path] {
            return AssetCatalogReading::savePNG(file, image, path);
        }));
    });
    dialog->open();
}

void AssetCatalogPreview::openDetail(int row)
{
    // One sheet at a time. m_detail is a QPointer and turns null when the closed sheet is deleted,
    // which lets the next one open. The row counts within the filtered grid, not within m_groups.
    if (m_detail || row < 0 || row >= m_gridModel->rowCount())
        return;
    auto *sheet = new CarImageDetail(m_file, m_gridModel->group(row), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &CarImageDetail::saveRequested, this,
            [this, sheet](const CarImage &image) { savePNG(image, sheet); });
    m_detail = sheet;
    sheet->open();
}

CarImageDetail *AssetCatalogPreview::detail() const
{
    return m_detail;
}

void AssetCatalogPreview::showContextMenu(int row, const QPoint &globalPosition)
{
    if (row < 0 || row >= m_gridModel->rowCount())
        return;
    // Copied, and the actions below capture their own name and image, so a filter change while the
    // menu is open cannot redirect them to another row.
    const CarImageGroup group = m_gridModel->group(row);
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Copy Name"), this,
                    [name = group.name] { DesktopServices::copyText(name); });
    menu->addAction(QStringLiteral("Save PNG\u2026"), this, [this, best = group.best()] { savePNG(best); });
    menu->popup(globalPosition);
}
