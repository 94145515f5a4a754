#pragma once

#include "AssetCatalogReading.h"
#include "browser/FileNode.h"
#include "car/CarReader.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class AssetTableModel;
class CarImageDetail;
class CarImageGrid;
class CarImageGridModel;
class CodeTextView;
class EmptyStateView;
class PreviewToolbar;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;
class QTimer;
class SegmentedControl;

// The preview of a compiled asset catalog, in three modes: a filterable grid of the images the catalog
// reader renders (one cell per asset name, each opening a sheet with all its renditions), the table of
// renditions from the listing tool, and that tool's raw output. Both readings start together off the UI
// thread when the preview is first shown and are stored together; without images the preview switches
// itself to the table. All renditions, or one, can be written out as PNG files.
class AssetCatalogPreview : public QWidget {
    Q_OBJECT

public:
    enum class Mode { images, table, raw };
    // "Images", "Table", "Raw"
    static QString modeName(Mode mode);

    // `tool` is the listing tool to run; empty means AssetCatalogReading::defaultToolPath().
    explicit AssetCatalogPreview(const PackageFile &file, const QString &tool = {},
                                 QWidget *parent = nullptr);
    ~AssetCatalogPreview() override;

    const PackageFile &file() const { return m_file; }
    // Absent until the image reading has been stored.
    const std::optional<QList<CarImageGroup>> &groups() const { return m_groups; }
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
    QString info() const { return info(m_mode, m_groups, m_assets); }
    // "Exporting 120 of 3,000…"
    static QString exportProgress(int done, int total);

    // Asks for a folder and writes every rendition there as a PNG file. Nothing before the images are in.
    void exportAll();
    // Starts writing every rendition into `folder` (what choosing a folder does).
    void exportTo(const QString &folder);
    bool isExporting() const { return m_exporting; }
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
    // Both readings have been stored.
    void loaded();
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
    void readingFinished();
    void updateHeader();
    void updateImagesPage();
    void updateTablePage();
    void showContextMenu(int row, const QPoint &globalPosition);
    int renditionCount() const;

    PackageFile m_file;
    QString m_tool;
    std::optional<QList<CarImageGroup>> m_groups;
    std::optional<QList<AssetEntry>> m_assets;
    QString m_raw;
    Mode m_mode = Mode::images;
    QPointer<CarImageDetail> m_detail;

    bool m_started = false;
    std::shared_ptr<std::atomic_bool> m_stop = std::make_shared<std::atomic_bool>(false);
    QFutureWatcher<std::optional<QList<CarImageGroup>>> m_reading;
    QFutureWatcher<AssetCatalogReading::Listing> m_listing;

    bool m_exporting = false;
    int m_exportTotal = 0;
    std::shared_ptr<std::atomic_int> m_exportDone;
    QFutureWatcher<int> m_export;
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
    QWidget *m_gridArea = nullptr;
    CarImageGridModel *m_gridModel = nullptr;
    CarImageGrid *m_grid = nullptr;
    EmptyStateView *m_noResults = nullptr;
    QStackedWidget *m_tablePages = nullptr;
    QWidget *m_tableSpinner = nullptr;
    AssetTableModel *m_tableModel = nullptr;
    QTableView *m_table = nullptr;
    CodeTextView *m_rawView = nullptr;
};
