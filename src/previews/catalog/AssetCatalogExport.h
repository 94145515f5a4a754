#pragma once

#include "previews/catalog/AssetCatalogReading.h"

#include <QFutureWatcher>
#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

// One export of an asset catalog's renditions ("Export All…") or of one rendition ("Save PNG…"). It runs
// on the preview threads with a stop token of its own, so it goes on when the preview that started it is
// gone, and ends at its end, at cancel() or when the application quits; then it says how it went in the
// preview log, emits finished() and deletes itself. It maps the catalog again for itself.
class AssetCatalogExport : public QObject {
    Q_OBJECT

public:
    // Starts writing every rendition of `groups` of the catalog in `file` into `folder` as PNG files.
    static AssetCatalogExport *exportAll(const PackageFile &file, const QList<CarImageGroup> &groups,
                                         const QString &folder);
    // The export of all renditions of the catalog at `source` that is still running, if any: a preview of
    // that catalog opened again shows its progress and can cancel it.
    static AssetCatalogExport *running(const QString &source);
    // Starts writing one rendition, at full size, as a PNG file at `path`.
    static AssetCatalogExport *savePNG(const PackageFile &file, const CarImage &image, const QString &path);

    // The folder of an export, the file of a saved rendition.
    QString target() const { return m_target; }
    int total() const { return m_total; }
    // Renditions done so far.
    int done() const { return m_done->load(); }
    void cancel() const { m_stop.requestStop(); }

    // The log lines: "Exported 3,000 images to <folder>", with "; 2 could not be written" after it when
    // some failed, or "Export cancelled after 120 images".
    static QString exportReport(const AssetCatalogReading::Exported &exported, const QString &folder);
    // "Saved <path>" or "Could not save <path>".
    static QString saveReport(bool saved, const QString &path);

signals:
    void finished(const AssetCatalogReading::Exported &exported);

private:
    using Job = std::function<AssetCatalogReading::Exported(const std::function<void(int)> &progress,
                                                            const StopToken &stop)>;
    using Report = std::function<QString(const AssetCatalogReading::Exported &)>;

    AssetCatalogExport(const QString &source, const QString &target, int total, const Job &job,
                       Report report);
    ~AssetCatalogExport() override;

    QString m_source; // the catalog's path for an export of all renditions, empty for one
    QString m_target;
    int m_total = 0;
    StopToken m_stop;
    std::shared_ptr<std::atomic_int> m_done = std::make_shared<std::atomic_int>(0);
    QFutureWatcher<AssetCatalogReading::Exported> m_watcher;
};
