/*
 * Runs the writing of renditions on a preview thread and reports back on the UI thread.
 * exportAll() and savePNG() each hand the private constructor a job and a report; the job's
 * progress goes into a shared atomic counter, and its result comes back through the future
 * watcher, whose handler logs the report, emits finished() and lets the object delete itself.
 * Exports of a whole catalog also stand in a list under their source path, where running() finds
 * them.
 */
#include "previews/catalog/AssetCatalogExport.h"

#include "platform/PreviewThreads.h"
#include "previews/PreviewLog.h"

#include <QCoreApplication>
#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QString images(int count)
{
    return QLocale().toString(count) + (count == 1 ? QStringLiteral(" image") : QStringLiteral(" images"));
}

// The exports of all renditions that run, on the UI thread.
QList<AssetCatalogExport *> &exports()
{
    // No lock guards this list, so the constructor, the finished handler, the destructor and
    // running() must stay on one thread.
    static QList<AssetCatalogExport *> running;
    return running;
}

} // namespace

AssetCatalogExport::AssetCatalogExport(const QString &source, const QString &target, int total,
                                       const Job &job, Report report)
    : m_source(source), m_target(target), m_total(total)
{
    // savePNG() passes an empty source, which keeps a single save out of the list and so out of
    // what running() can find.
    if (!m_source.isEmpty())
        exports().append(this);
    // Quitting ends the export rather than waiting for it.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &AssetCatalogExport::cancel);
    // Connected before setFuture() below, so that even a job that ends at once finds its handler.
    connect(&m_watcher, &QFutureWatcherBase::finished, this, [this, report = std::move(report)] {
        const AssetCatalogReading::Exported exported = m_watcher.result();
        // Taken off the list before finished() is emitted, so a slot that asks running() no longer
        // gets this export.
        exports().removeOne(this);
        PreviewLog::post(report(exported));
        emit finished(exported);
        // Deferred, because this still runs inside a signal of m_watcher, a member of the object.
        deleteLater();
    });
    // The job holds the counter and a copy of the stop token, never this object, so it can outlive
    // it.
    const std::shared_ptr<std::atomic_int> done = m_done;
    m_watcher.setFuture(PreviewThreads::run([job, done, stop = m_stop] {
        return job([done](int count) { done->store(count); }, stop);
    }));
}

AssetCatalogExport::~AssetCatalogExport()
{
    // Does nothing when the finished handler has already removed the entry or a single save never
    // had one.
    exports().removeOne(this);
}

AssetCatalogExport *AssetCatalogExport::running(const QString &source)
{
    for (AssetCatalogExport *exporting : exports())
        if (exporting->m_source == source)
            return exporting;
    return nullptr;
}

AssetCatalogExport *AssetCatalogExport::exportAll(const PackageFile &file, const QList<CarImageGroup> &groups,
                                                  const QString &folder)
{
    // Counts renditions, not groups: groups of 3 and 2 renditions give 5.
    int total = 0;
    for (const CarImageGroup &group : groups)
        total += int(group.renditions.size());
    return new AssetCatalogExport(
        file.absolutePath(), folder, total,
        [file, groups, folder](const std::function<void(int)> &progress, const StopToken &stop) {
            return AssetCatalogReading::exportAll(file, groups, folder, progress, stop);
        },
        [folder](const AssetCatalogReading::Exported &exported) { return exportReport(exported, folder); });
}

AssetCatalogExport *AssetCatalogExport::savePNG(const PackageFile &file, const CarImage &image,
                                                const QString &path)
{
    // The job ignores its stop token, so cancel() does not cut a single save short: the result is
    // one written or one failed, never stopped.
    return new AssetCatalogExport(
        QString(), path, 1,
        [file, image, path](const std::function<void(int)> &progress, const StopToken &) {
            const bool saved = AssetCatalogReading::savePNG(file, image, path);
            progress(1);
            return AssetCatalogReading::Exported{saved ? 1 : 0, saved ? 0 : 1, false};
        },
        [path](const AssetCatalogReading::Exported &exported) {
            return saveReport(exported.written == 1, path);
        });
}

QString AssetCatalogExport::exportReport(const AssetCatalogReading::Exported &exported, const QString &folder)
{
    // A cancelled export reports only what was written, even if some renditions had failed before
    // the stop.
    if (exported.stopped)
        return QStringLiteral("Export cancelled after ") + images(exported.written);
    QString line = QStringLiteral("Exported ") + images(exported.written) + QStringLiteral(" to ") + folder;
    if (exported.failed > 0)
        line += QStringLiteral("; %1 could not be written").arg(QLocale().toString(exported.failed));
    return line;
}

QString AssetCatalogExport::saveReport(bool saved, const QString &path)
{
    return (saved ? QStringLiteral("Saved ") : QStringLiteral("Could not save ")) + path;
}
