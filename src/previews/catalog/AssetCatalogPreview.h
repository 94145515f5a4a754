#pragma once

#include "browser/FileNode.h"
#include "car/CarReader.h"
#include "platform/StopToken.h"
#include "previews/catalog/AssetCatalogReading.h"
#include "widgets/NoResultsView.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AssetCatalogExport;
class AssetTableModel;
class CarImageDetail;
class CarImageGrid;
class CarImageGridModel;
class CarImageThumbnails;
class CodeTextView;
class EmptyStateView;
class PreviewToolbar;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;
class QTimer;
class SegmentedControl;

struct PreviewRequest;

// The preview of a compiled asset catalog, in three modes: a filterable grid of the images the catalog
// reader renders (one cell per asset name, each opening a sheet with all its renditions), the table of
// renditions from the listing tool, and that tool's raw output. When the preview is first shown the
// catalog's images are listed off the UI thread from the rendition headers and the grid shows at once;
// the thumbnails of the cells in view are decoded first, then the rest, and the listing tool starts once
// the cells in view have theirs (or at once when the table is asked for). Without images the preview
// switches itself to the table; a catalog the reader cannot open shows the reader's error. All
// renditions, or one, can be written out as PNG files by an export that outlives the preview and reports
// in the preview log. Every other job of the preview stops when the preview goes away, never waited for.
class AssetCatalogPreview : public QWidget {
    Q_OBJECT

public:
    enum class Mode { images, table, raw };
    // "Images", "Table", "Raw"
    static QString modeName(Mode mode);

    // `tool` is the listing tool to run; empty means AssetCatalogReading::defaultToolPath().
    explicit AssetCatalogPreview(const PackageFile &file, const QString &tool = {},
                                 QWidget *parent = nullptr);
    // The preview host's factory of this kind (PreviewRegistry).
    static QWidget *create(const PreviewRequest &request, QWidget *parent);
    ~AssetCatalogPreview() override;

    const PackageFile &file() const { return m_file; }
    // Absent until the images have been listed; then the grid's groups, with the thumbnails decoded so far.
    const std::optional<QList<CarImageGroup>> &groups() const { return m_groups; }
    // Why the reader cannot open the catalog; empty when it can (or has not tried yet).
    QString error() const { return m_error; }
    // Absent until the listing has been stored.
    const std::optional<QList<AssetEntry>> &assets() const { return m_assets; }
    QString raw() const { return m_raw; }
    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    QString filter() const;
    void setFilter(const QString &filter);
    // The groups the grid shows.
    QList<CarImageGroup> filtered() const;
    // The header's text: info() or, while an export runs, how far it is.
    QString headerText() const;
    // "Reading images…", "42 images · 97 renditions", "Reading asset catalog…", "120 renditions · via
    // assetutil".
    static QString info(Mode mode, const std::optional<QList<CarImageGroup>> &groups,
                        const std::optional<QList<AssetEntry>> &assets);
    // That, or "Unreadable asset catalog" when the reader cannot open it and the tool lists nothing.
    QString info() const;
    // "Exporting 120 of 3,000…"
    static QString exportProgress(int done, int total);

    // Asks for a folder and writes every rendition there as a PNG file. Nothing before the images are
    // listed. While an export runs, the button cancels it instead.
    void exportAll();
    // Starts writing every rendition into `folder` (what choosing a folder does).
    void exportTo(const QString &folder);
    // The export of this catalog's renditions while it runs (also one started by an earlier preview of
    // the same file).
    AssetCatalogExport *runningExport() const;
    bool isExporting() const { return runningExport() != nullptr; }
    // Whether every cell has its thumbnail (or has been found not to decode).
    bool isDecoded() const;
    // Asks where to save one rendition as a PNG file, proposing its file name; `over` is the window the
    // dialog belongs to (the preview when null).
    void savePNG(const CarImage &image, QWidget *over = nullptr);
    // Opens the detail sheet of a row of the grid.
    void openDetail(int row);
    // The sheet while it is open.
    CarImageDetail *detail() const;
    // What shows a folder once an export has ended (the file manager by default).
    void setRevealer(std::function<void(const QString &)> reveal) { m_reveal = std::move(reveal); }

    PreviewToolbar *toolbar() const { return m_toolbar; }
    QLineEdit *filterField() const { return m_filterField; }
    QPushButton *exportButton() const { return m_exportButton; }
    SegmentedControl *modeControl() const { return m_modes; }
    CarImageGrid *grid() const { return m_grid; }
    CarImageGridModel *gridModel() const { return m_gridModel; }
    QTableView *table() const { return m_table; }
    AssetTableModel *tableModel() const { return m_tableModel; }
    CodeTextView *rawView() const { return m_rawView; }
    // The page the body shows now (a spinner, an empty state, the grid's area, the table, the raw text).
    QWidget *currentPage() const;
    // The panel over the grid when the filter matches nothing; null otherwise.
    EmptyStateView *noResultsView() const { return m_noResults; }

signals:
    // Both readings have been stored: the images listed and the listing tool's output.
    void loaded();
    // Every cell's thumbnail has been decoded (or found not to decode).
    void decoded();
    // An export has ended, having written `written` files.
    void exportFinished(int written);
    // A rendition has been written to `path` by "Save PNG…" (or failed to be).
    void saved(const QString &path, bool ok);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void buildHeader();
    void buildBody();
    void startLoading();
    void startListing();
    void imagesListed();
    void listingFinished();
    void maybeLoaded();
    void followExport(AssetCatalogExport *exporting);
    void updateHeader();
    void updateImagesPage();
    void updateTablePage();
    void showContextMenu(int row, const QPoint &globalPosition);
    int renditionCount() const;

    PackageFile m_file;
    QString m_tool;
    std::optional<QList<CarImageGroup>> m_groups;
    QString m_error;
    std::optional<QList<AssetEntry>> m_assets;
    QString m_raw;
    Mode m_mode = Mode::images;
    QPointer<CarImageDetail> m_detail;

    bool m_started = false;
    bool m_listingStarted = false;
    bool m_loaded = false;
    // Every job of the preview but the exports; asked to stop when the preview goes.
    StopToken m_stop;
    QFutureWatcher<AssetCatalogReading::Images> m_reading;
    QFutureWatcher<AssetCatalogReading::Listing> m_listing;
    CarImageThumbnails *m_thumbnails = nullptr;

    QPointer<AssetCatalogExport> m_export;
    QTimer *m_exportTicker = nullptr;
    std::function<void(const QString &)> m_reveal;

    PreviewToolbar *m_toolbar = nullptr;
    QLineEdit *m_filterField = nullptr;
    QPushButton *m_exportButton = nullptr;
    SegmentedControl *m_modes = nullptr;
    QStackedWidget *m_body = nullptr;
    QStackedWidget *m_imagesPages = nullptr;
    QWidget *m_imagesSpinner = nullptr;
    EmptyStateView *m_noImages = nullptr;
    EmptyStateView *m_unreadable = nullptr;
    QWidget *m_gridArea = nullptr;
    CarImageGridModel *m_gridModel = nullptr;
    CarImageGrid *m_grid = nullptr;
    QPointer<NoResultsView> m_noResults;
    QStackedWidget *m_tablePages = nullptr;
    QWidget *m_tableSpinner = nullptr;
    EmptyStateView *m_tableUnreadable = nullptr;
    AssetTableModel *m_tableModel = nullptr;
    QTableView *m_table = nullptr;
    CodeTextView *m_rawView = nullptr;
};
