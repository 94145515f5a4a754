/*
 * Shows an asset catalog as an image grid, a table or raw text, under a toolbar with a filter and
 * an export button. Two background jobs feed it: the first show starts the image reading, which
 * fills the grid and starts the thumbnails, while the listing, which fills the table and the raw
 * text, starts once, when the cells in view are decoded or another mode is chosen. Their results
 * land in m_groups and m_assets, which stay without a value until then; the update functions
 * choose pages and header text from them. Exports live in objects of their own, so closing the
 * preview stops the reading but not them.
 */
#include "previews/catalog/AssetCatalogPreview.h"

#include "desktop/DesktopServices.h"
#include "platform/PreviewThreads.h"
#include "previews/PreviewRegistry.h"
#include "previews/catalog/AssetCatalogExport.h"
#include "previews/catalog/AssetTableModel.h"
#include "previews/catalog/CarImageCell.h"
#include "previews/catalog/CarImageDetail.h"
#include "previews/catalog/CarImageGrid.h"
#include "previews/catalog/CarImageGridModel.h"
#include "previews/catalog/CarImageThumbnails.h"
#include "widgets/CodeTextView.h"
#include "widgets/LoadingView.h"
#include "widgets/PreviewToolbar.h"
#include "widgets/SegmentedControl.h"
#include "widgets/Symbols.h"
#include "widgets/Theme.h"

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

QString count(qint64 value)
{
    return QLocale().toString(value);
}

// The reader's error as a sentence.
QString sentence(const QString &error)
{
    // "file is damaged" becomes "File is damaged."; a full stop that is already there is not
    // doubled. The caller passes only errors that are not empty.
    QString text = error;
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text.endsWith(QLatin1Char('.')) ? text : text + QLatin1Char('.');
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
    return {};
}

// The header and the body are built before setMode(), which shows, hides and switches widgets of
// both. Both watchers are connected here, before either gets its future, so no result can slip by.
// Nothing is read yet: that waits for the first show.
AssetCatalogPreview::AssetCatalogPreview(const PackageFile &file, const QString &tool, QWidget *parent)
    : QWidget(parent), m_file(file), m_tool(tool.isEmpty() ? AssetCatalogReading::defaultToolPath() : tool),
      m_reveal(&DesktopServices::showInFileManager)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    buildHeader();
    column->addWidget(m_toolbar);
    buildBody();
    column->addWidget(m_body, 1);

    connect(&m_reading, &QFutureWatcherBase::finished, this, &AssetCatalogPreview::imagesListed);
    connect(&m_listing, &QFutureWatcherBase::finished, this, &AssetCatalogPreview::listingFinished);
    setMode(Mode::images);
    // An export of this catalog that an earlier preview started is shown, and can be cancelled, here.
    if (AssetCatalogExport *exporting = AssetCatalogExport::running(m_file.absolutePath()))
        followExport(exporting);
}

AssetCatalogPreview::~AssetCatalogPreview()
{
    // Ends the reading, the thumbnails, the detail sheet and the listing tool; their results go nowhere.
    // An export goes on by itself.
    m_stop.requestStop();
}

void AssetCatalogPreview::buildHeader()
{
    m_toolbar = new PreviewToolbar(QString(), this);

    m_filterField = new QLineEdit(m_toolbar);
    m_filterField->setPlaceholderText(QStringLiteral("Filter"));
    m_filterField->setClearButtonEnabled(true);
    // One width, so that the clear button appearing with the first letter moves nothing.
    m_filterField->setFixedWidth(160);
    // m_gridModel is made only later, in buildBody(). That is early enough, as the text cannot
    // change before the constructor is done.
    connect(m_filterField, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_gridModel->setFilter(text);
        updateImagesPage();
    });
    // The filter and the export give way to a second row before the mode picker leaves its natural size.
    m_toolbar->addTrailing(m_filterField, PreviewToolbar::Overflow::wraps);

    m_exportButton = new QPushButton(QStringLiteral("Export All\u2026"), m_toolbar);
    Theme::follow(m_exportButton, [button = m_exportButton] {
        button->setIcon(Symbols::tinted(QStringLiteral("square.and.arrow.down"),
                                        button->palette().color(QPalette::ButtonText)));
    });
    // There is nothing to export before the images are read; from then on updateHeader() decides.
    m_exportButton->setEnabled(false);
    // One button starts and cancels. What a click does depends on whether an export runs at that
    // moment, not on the label, which may lag behind.
    connect(m_exportButton, &QPushButton::clicked, this, [this] {
        if (AssetCatalogExport *exporting = runningExport())
            exporting->cancel();
        else
            exportAll();
    });
    m_toolbar->addTrailing(m_exportButton, PreviewToolbar::Overflow::wraps);

    // The segments must stand in the order of Mode, as the handler below and setMode() convert
    // between index and mode with a plain cast.
    m_modes =
        new SegmentedControl({modeName(Mode::images), modeName(Mode::table), modeName(Mode::raw)}, m_toolbar);
    connect(m_modes, &SegmentedControl::currentChanged, this, [this](int index) { setMode(Mode(index)); });
    m_toolbar->addTrailing(m_modes);

    // The export only counts in an atomic and sends no signal for its progress, so the header
    // polls it ten times a second. followExport() starts the timer and the end of the export stops
    // it.
    m_exportTicker = new QTimer(this);
    m_exportTicker->setInterval(100);
    connect(m_exportTicker, &QTimer::timeout, this, &AssetCatalogPreview::updateHeader);
}

void AssetCatalogPreview::buildBody()
{
    // The pages must be added in the order of Mode (images, table, raw), because setMode() uses
    // the mode's number as the page index.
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
    // Each row is one line of text plus 8 pixels high; with the fixed mode above, no row is
    // measured by its contents.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    QHeaderView *header = m_table->horizontalHeader();
    header->setSectionsClickable(false);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // This limit holds for all columns, so it is the smallest one needed. The higher minimums of
    // Type and Size are kept by the sectionResized handler below.
    header->setMinimumSectionSize(50);
    header->setStretchLastSection(false);
    // The name takes whatever width the other columns leave.
    header->setSectionResizeMode(AssetTableModel::name, QHeaderView::Stretch);
    // Type, Size and Idiom start at their ideal width and may be dragged down to their minimum; Scale is
    // fixed.
    struct Width {
        int column, ideal, minimum;
    };
    // Static, so the handler below can use the table without capturing it, long after this
    // function has returned.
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
    // Dragging Type to 60 sets it back to 80. That resize emits the signal again, now with 80,
    // which is not below the minimum, so the handler does not call itself further.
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

// The catalog is read at the first show, so a preview that is never shown costs no reading.
// m_started keeps later shows, such as a return to this tab, from reading again, and setMode()
// uses it to hold back the listing until then.
void AssetCatalogPreview::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_started) {
        m_started = true;
        startLoading();
    }
}

void AssetCatalogPreview::startLoading()
{
    // The job gets copies of the file and the stop token rather than this widget, so the preview
    // can be destroyed while it runs.
    m_reading.setFuture(PreviewThreads::run(
        [file = m_file, stop = m_stop] { return AssetCatalogReading::listImages(file, stop); }));
}

// Called from several places: a change of mode, the cells in view being decoded, the end of the
// thumbnails, or a catalog without images. Only the first call starts the tool; the others return
// at the flag.
void AssetCatalogPreview::startListing()
{
    if (m_listingStarted)
        return;
    m_listingStarted = true;
    m_listing.setFuture(PreviewThreads::run([file = m_file, tool = m_tool, stop = m_stop] {
        return AssetCatalogReading::list(file, tool, stop);
    }));
}

// Takes in the result of the reading and decides what comes next. With images, the thumbnails are
// started and the listing waits for them; without, the listing starts at once and decoded() is
// emitted right away.
void AssetCatalogPreview::imagesListed()
{
    AssetCatalogReading::Images images = m_reading.result();
    m_error = images.error;
    m_gridModel->setGroups(images.groups);
    // m_groups gets a value even after an error, which marks the reading as over; the error itself
    // is told by m_error and the unreadable pages.
    m_groups = images.groups;
    // A copy that shares the model's data; taken again as thumbnails come in.
    connect(m_gridModel, &QAbstractItemModel::dataChanged, this,
            [this] { m_groups = m_gridModel->groups(); });
    if (!m_error.isEmpty()) {
        // Both the grid and the table say why, in place of an empty catalog.
        m_unreadable =
            new EmptyStateView(QStringLiteral("exclamationmark.triangle"),
                               QStringLiteral("Can't read asset catalog"), sentence(m_error), m_imagesPages);
        m_imagesPages->addWidget(m_unreadable);
        m_tableUnreadable =
            new EmptyStateView(QStringLiteral("exclamationmark.triangle"),
                               QStringLiteral("Can't read asset catalog"), sentence(m_error), m_tablePages);
        m_tablePages->addWidget(m_tableUnreadable);
    }
    // Puts the right page in place of the spinner before the thumbnails are made, whose callback
    // asks the grid for the rows in view.
    updateImagesPage();
    if (images.catalog && !images.groups.isEmpty()) {
        // The grid's thumbnails at the size of a cell on this screen, those in view (and a screen below)
        // first; the listing tool waits until the cells in view have theirs.
        const int side =
            int(std::ceil((CarImageCell::square - 2 * CarImageCell::imageInset) * devicePixelRatioF()));
        // The side is in device pixels and rounded up, so an image area 101 wide on a screen with
        // a ratio of 1.5 asks for 152 rather than 151. The thumbnails share the preview's stop
        // token and end with it.
        m_thumbnails = new CarImageThumbnails(
            images.catalog, m_gridModel, side, m_stop, [grid = m_grid] { return grid->rowsInView(1); }, this);
        // Starts the listing at the latest here, if the check of the visible rows below has not
        // done so already.
        connect(m_thumbnails, &CarImageThumbnails::finished, this, [this] {
            startListing();
            emit decoded();
        });
        // Runs for each change to the model's data, so it returns at once when the listing has
        // started. Otherwise one undecoded row in view is enough to keep waiting; with no rows in
        // view, the listing starts straight away.
        connect(m_gridModel, &QAbstractItemModel::dataChanged, this, [this] {
            if (m_listingStarted)
                return;
            for (int row : m_grid->rowsInView())
                if (!m_gridModel->isDecoded(row))
                    return;
            startListing();
        });
    } else {
        // No thumbnails will come, so there is nothing for the listing to wait for.
        startListing();
        // A readable catalog without images moves on to its table. An unreadable one keeps the
        // current mode, so that the error stays in sight.
        if (m_error.isEmpty())
            setMode(Mode::table);
        emit decoded();
    }
    updateImagesPage();
    updateTablePage();
    updateHeader();
    maybeLoaded();
}

// From here on m_assets has a value, if perhaps an empty list; updateTablePage(), info() and
// maybeLoaded() take that as the listing being over.
void AssetCatalogPreview::listingFinished()
{
    const AssetCatalogReading::Listing listing = m_listing.result();
    m_assets = listing.entries;
    m_raw = listing.raw;
    m_tableModel->setEntries(*m_assets);
    m_rawView->setText(m_raw);
    updateTablePage();
    updateHeader();
    maybeLoaded();
}

// The two jobs can end in either order, since choosing Table or Raw early starts the listing while
// the images are still being read. Both ends call this, and loaded() is emitted once, by the later
// one.
void AssetCatalogPreview::maybeLoaded()
{
    if (m_loaded || !m_groups || !m_assets)
        return;
    m_loaded = true;
    emit loaded();
}

// Without thumbnails, as for an empty or unreadable catalog, decoding counts as finished as soon
// as the reading is.
bool AssetCatalogPreview::isDecoded() const
{
    return m_groups && (!m_thumbnails || m_thumbnails->isFinished());
}

void AssetCatalogPreview::setMode(Mode mode)
{
    m_mode = mode;
    m_modes->setCurrent(int(mode));
    m_filterField->setVisible(mode == Mode::images);
    m_exportButton->setVisible(mode == Mode::images);
    // The mode's number is the page index here, just as it is the segment index above.
    m_body->setCurrentIndex(int(mode));
    // The table and the raw text come from the listing tool: asked for, it need not wait for the grid.
    if (mode != Mode::images && m_started)
        startListing();
    updateHeader();
}

QString AssetCatalogPreview::filter() const
{
    return m_filterField->text();
}

// Goes through the text field, so its textChanged handler updates the model and the page just as
// typing does. Setting the text it already has changes nothing.
void AssetCatalogPreview::setFilter(const QString &filter)
{
    m_filterField->setText(filter);
}

// Filters m_groups afresh instead of asking the model; before the images are read the result is an
// empty list.
QList<CarImageGroup> AssetCatalogPreview::filtered() const
{
    return CarImageGridModel::filtered(m_groups.value_or(QList<CarImageGroup>()), filter());
}

QString AssetCatalogPreview::info() const
{
    // The reader and the listing are separate, so the listing may bring entries for a catalog
    // whose images could not be read. The table and raw modes then show the count of entries,
    // while the images mode still names the error.
    if (!m_error.isEmpty() && (m_mode == Mode::images || !m_assets || m_assets->isEmpty()))
        return QStringLiteral("Unreadable asset catalog");
    return info(m_mode, m_groups, m_assets);
}

// Depends on its arguments alone. A list without a value means still reading, which is different
// from an empty list: that gives counts of 0. Groups of 3 and 2 renditions read "2 images · 5
// renditions"; table and raw share one text.
QString AssetCatalogPreview::info(Mode mode, const std::optional<QList<CarImageGroup>> &groups,
                                  const std::optional<QList<AssetEntry>> &assets)
{
    if (mode == Mode::images) {
        if (!groups)
            return QStringLiteral("Reading images\u2026");
        qint64 renditions = 0;
        for (const CarImageGroup &group : *groups)
            renditions += group.renditions.size();
        return count(groups->size()) + QStringLiteral(" images · ") + count(renditions) +
               QStringLiteral(" renditions");
    }
    if (!assets)
        return QStringLiteral("Reading asset catalog\u2026");
    return count(assets->size()) + QStringLiteral(" renditions · via assetutil");
}

// With English number formats, 120 and 3000 give "Exporting 120 of 3,000…".
QString AssetCatalogPreview::exportProgress(int done, int total)
{
    return QStringLiteral("Exporting %1 of %2\u2026").arg(count(done), count(total));
}

// A running export takes the place of the catalog's counts in every mode, so its progress stays
// visible when the export button is hidden.
QString AssetCatalogPreview::headerText() const
{
    if (const AssetCatalogExport *exporting = runningExport())
        return exportProgress(exporting->done(), exporting->total());
    return info();
}

void AssetCatalogPreview::updateHeader()
{
    m_toolbar->setInfo(headerText());
    const bool exporting = isExporting();
    m_exportButton->setText(exporting ? QStringLiteral("Cancel Export") : QStringLiteral("Export All\u2026"));
    // While an export runs, the button has to stay enabled as the way to cancel it, even before
    // m_groups is there: a reopened preview follows an earlier export before its own reading has
    // finished.
    m_exportButton->setEnabled(exporting || (m_groups && !m_groups->isEmpty()));
}

// The order of the checks matters. A failed reading also leaves a value in m_groups, so the
// unreadable page is tested before the empty one; otherwise an error would pass for a catalog
// without images. A filter that matches nothing keeps the grid's page, with the panel laid over
// it.
void AssetCatalogPreview::updateImagesPage()
{
    const bool any = m_groups && !m_groups->isEmpty();
    if (!m_groups)
        m_imagesPages->setCurrentWidget(m_imagesSpinner);
    else if (m_unreadable)
        m_imagesPages->setCurrentWidget(m_unreadable);
    else if (!any)
        m_imagesPages->setCurrentWidget(m_noImages);
    else
        m_imagesPages->setCurrentWidget(m_gridArea);

    // The platform's no-results panel names the filter, in front of the empty grid.
    NoResultsView::update(m_noResults, m_gridArea, any && m_gridModel->rowCount() == 0, filter());
}

// The error gives way to the table as soon as the listing has entries. Without an error, the
// spinner stays until m_assets has a value, and an empty listing then shows an empty table.
void AssetCatalogPreview::updateTablePage()
{
    if (m_tableUnreadable && (!m_assets || m_assets->isEmpty()))
        m_tablePages->setCurrentWidget(m_tableUnreadable);
    else
        m_tablePages->setCurrentWidget(m_assets ? static_cast<QWidget *>(m_table) : m_tableSpinner);
}

// Images and Table are stacks of their own, so the page in front inside them is returned; the raw
// view is not a stack and is returned itself.
QWidget *AssetCatalogPreview::currentPage() const
{
    const auto *pages = qobject_cast<QStackedWidget *>(m_body->currentWidget());
    return pages ? pages->currentWidget() : m_body->currentWidget();
}

int AssetCatalogPreview::renditionCount() const
{
    int total = 0;
    for (const CarImageGroup &group : m_groups.value_or(QList<CarImageGroup>()))
        total += int(group.renditions.size());
    return total;
}

// The dialog is opened without blocking, so this returns before a folder is chosen and the export
// starts from the fileSelected handler. The title counts renditions, as each one becomes a file.
void AssetCatalogPreview::exportAll()
{
    if (!m_groups || m_groups->isEmpty() || isExporting())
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
    chooser->open();
}

// The conditions are checked again, since the state may have changed while the folder dialog was
// open. All groups are handed over, not filtered(), so the filter does not narrow the export.
void AssetCatalogPreview::exportTo(const QString &folder)
{
    if (!m_groups || m_groups->isEmpty() || isExporting())
        return;
    followExport(AssetCatalogExport::exportAll(m_file, *m_groups, folder));
}

// Only an export taken up by followExport() counts here; saving a single PNG does not turn the
// button into a cancel button.
AssetCatalogExport *AssetCatalogPreview::runningExport() const
{
    return m_export;
}

// Used both for an export started here and for one that an earlier preview left running. The
// connection has this preview as its context, so it ends with the preview while the export goes
// on.
void AssetCatalogPreview::followExport(AssetCatalogExport *exporting)
{
    m_export = exporting;
    connect(exporting, &AssetCatalogExport::finished, this,
            [this, folder = exporting->target()](const AssetCatalogReading::Exported &exported) {
                // Cleared before updateHeader(), which would otherwise still show the progress and
                // the cancel label.
                m_export = nullptr;
                m_exportTicker->stop();
                updateHeader();
                // A cancelled export does not open its folder, but exportFinished() is still
                // emitted with the number of images written until then.
                if (!exported.stopped)
                    m_reveal(folder);
                emit exportFinished(exported.written);
            });
    m_exportTicker->start();
    updateHeader();
}

void AssetCatalogPreview::savePNG(const CarImage &image, QWidget *over)
{
    // The detail sheet passes itself as the parent so that the dialog belongs to it; the context
    // menu passes nothing and the preview is used.
    auto *dialog = new QFileDialog(over ? over : this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilter(QStringLiteral("PNG image (*.png)"));
    dialog->setDefaultSuffix(QStringLiteral("png"));
    dialog->selectFile(image.fileName());
    // The image is captured by value, because the dialog is answered after this function has
    // returned.
    connect(dialog, &QFileDialog::fileSelected, this, [this, image](const QString &path) {
        if (path.isEmpty())
            return;
        // Written to its end even when the preview goes meanwhile; the log says how it went.
        AssetCatalogExport *saving = AssetCatalogExport::savePNG(m_file, image, path);
        // When the preview is gone before the save ends, this connection is gone too and saved()
        // is not emitted.
        connect(saving, &AssetCatalogExport::finished, this,
                [this, path](const AssetCatalogReading::Exported &exported) {
                    emit saved(path, exported.written == 1);
                });
    });
    dialog->open();
}

// The row counts within the filtered model, not within m_groups. While a sheet is open, further
// activations are ignored.
void AssetCatalogPreview::openDetail(int row)
{
    if (m_detail || row < 0 || row >= m_gridModel->rowCount())
        return;
    // The sheet gets the preview's own stop token, so its work ends when the preview is destroyed.
    auto *sheet = new CarImageDetail(m_file, m_gridModel->group(row), m_stop, this);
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
    // A copy, as popup() returns at once and the filter may have changed the rows by the time an
    // action is chosen.
    const CarImageGroup group = m_gridModel->group(row);
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Copy Name"), this,
                    [name = group.name] { DesktopServices::copyText(name); });
    // A cell stands for a whole group, so the one rendition that best() picks is saved; the others
    // are reached through the detail sheet or the export.
    menu->addAction(QStringLiteral("Save PNG\u2026"), this, [this, best = group.best()] { savePNG(best); });
    menu->popup(globalPosition);
}

QWidget *AssetCatalogPreview::create(const PreviewRequest &request, QWidget *parent)
{
    // The empty tool path makes the constructor fall back on the default tool.
    return new AssetCatalogPreview(request.node->file(), {}, parent);
}
