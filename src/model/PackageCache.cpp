/*
 * Keeps the folders for imported packages and for browsing: copies or moves packages in on the
 * caller's thread, and counts, empties and removes trees as tasks of a private pool. Results go
 * back through post() to the thread the object lives in, where report() emits them. Two pieces of
 * state link the two sides. m_generation is raised by each count or clear, so a superseded count
 * drops out. m_pendingClears is raised by clear() and lowered by its task, and importCopy waits
 * for it to reach zero before it creates a folder.
 */
#include "PackageCache.h"

#include "browser/IPAExtractor.h"
#include "platform/FileTree.h"
#include "platform/UuidText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QUuid>

#include <cerrno>
#include <chrono>

#include <sys/stat.h>

namespace {

// Copies run in pieces of this size, so that a stop is noticed within a piece.
constexpr qint64 copyChunkBytes = 4 * 1024 * 1024;
// How often a task that waits for a clear looks at its stop token.
constexpr std::chrono::milliseconds clearPoll(50);

AppError fileError(const QFile &file)
{
    return AppError{QStringLiteral("QFile"), static_cast<int>(file.error()), file.errorString()};
}

// Copies `source` to `destination` piece by piece; a failure or a stop removes the partial copy.
Expected<void> copyFile(const QString &source, const QString &destination, const StopToken &stop)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return fileError(in);
    QFile out(destination);
    // NewOnly makes the open fail when the destination exists. This return bypasses `fail`, so a
    // file that this call did not create is left in place.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return fileError(out);
    const auto fail = [&out](const AppError &error) -> Expected<void> {
        out.remove();
        return error;
    };
    for (;;) {
        if (stop.shouldStop())
            return fail(AppError::stopped());
        const QByteArray piece = in.read(copyChunkBytes);
        // read() gives an empty array both at the end of the file and on an error; only error()
        // tells them apart. Without this test a read error would pass for a complete copy.
        if (piece.isEmpty() && in.error() != QFileDevice::NoError)
            return fail(fileError(in));
        if (piece.isEmpty())
            break;
        if (out.write(piece) != piece.size())
            return fail(fileError(out));
    }
    // QFile buffers writes, so a full disk may show up only here.
    if (!out.flush())
        return fail(fileError(out));
    return {};
}

// A new empty folder ipas/<UUID>: a name that exists already is never taken over.
Expected<QString> newPackageFolder(const QString &ipas)
{
    if (!QDir().mkpath(ipas))
        return AppError::system(EACCES, QStringLiteral("Cannot create %1").arg(ipas));
    // mkdir tests and creates in one step, so two callers can't both get the same folder. Only a
    // name that is taken leads to another UUID; any other errno ends the loop at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString folder = ipas + QLatin1Char('/') + UuidText::canonical(QUuid::createUuid());
        if (::mkdir(QFile::encodeName(folder).constData(), 0755) == 0)
            return folder;
        if (errno != EEXIST)
            return AppError::system(errno, QStringLiteral("Cannot create %1").arg(folder));
    }
    return AppError::system(EEXIST, QStringLiteral("Cannot create a package folder in %1").arg(ipas));
}

// Empties the folder but keeps the folder itself. Hidden and System are needed to list dot files
// and special files too.
void removeEntries(const QString &folder)
{
    const QDir dir(folder);
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &entry : entries)
        FileTree::removeRecursively(folder + QLatin1Char('/') + entry);
}

} // namespace

PackageCache::PackageCache(QObject *parent)
    : QObject(parent), m_ipas(AppPaths::child(QStringLiteral("ipas"))),
      m_work(AppPaths::child(QStringLiteral("work")))
{
    // With a second thread a count could walk the folders while a clear is still deleting from
    // them.
    m_pool.setMaxThreadCount(1);
}

PackageCache::~PackageCache()
{
    // Tasks capture `this` and use the mutex, the condition and the counter. Those members are
    // declared after m_pool and so are destroyed before it, which is why the wait has to happen in
    // the body.
    m_pool.waitForDone();
}

QString PackageCache::ipasFolder() const
{
    QDir().mkpath(m_ipas);
    return m_ipas;
}

QString PackageCache::workFolder() const
{
    QDir().mkpath(m_work);
    return m_work;
}

QString PackageCache::browseFolder(const AnalysisRecord &record) const
{
    return IPAExtractor::browseFolder(workFolder(), record);
}

QString PackageCache::downloadPath(const QString &bundleId) const
{
    return ipasFolder() + QLatin1Char('/') + bundleId + QStringLiteral(".ipa");
}

Expected<QString> PackageCache::importCopy(const QString &source, const StopToken &stop)
{
    if (!waitForPendingClears(stop))
        return AppError::stopped();
    const QString name = QFileInfo(source).fileName();
    if (name.isEmpty())
        return AppError::system(EISDIR, source);
    const Expected<QString> folder = newPackageFolder(m_ipas);
    if (!folder)
        return folder.error();
    const QString destination = *folder + QLatin1Char('/') + name;
    if (const Expected<void> copied = copyFile(source, destination, stop); !copied) {
        // The folder was made for this one copy, so it goes as a whole and no empty UUID folder
        // stays behind.
        FileTree::removeRecursively(*folder);
        return copied.error();
    }
    return destination;
}

Expected<QString> PackageCache::adoptDownload(const QString &file, const QString &bundleId)
{
    // fileName() drops any directory part, so "a/b" becomes "b.ipa" and the target stays inside
    // the new folder. An empty id gives ".ipa", which the next test catches by its leading dot.
    QString name = QFileInfo(bundleId + QStringLiteral(".ipa")).fileName();
    if (name.startsWith(QLatin1Char('.')))
        name = QFileInfo(file).fileName(); // no usable bundle id: the tool's own name
    const Expected<QString> folder = newPackageFolder(m_ipas);
    if (!folder)
        return folder.error();
    const QString destination = *folder + QLatin1Char('/') + name;
    QFile downloaded(file);
    if (!downloaded.rename(destination)) {
        QDir().rmdir(*folder);
        return fileError(downloaded);
    }
    return destination;
}

bool PackageCache::waitForPendingClears(const StopToken &stop) const
{
    std::unique_lock lock(m_clearMutex);
    while (m_pendingClears > 0) {
        if (stop.shouldStop())
            return false;
        // wait_for releases the mutex while it sleeps, so the clear task can lower the counter.
        // The timeout is there because a stop does not signal this condition.
        m_clearEnded.wait_for(lock, clearPoll);
    }
    return true;
}

std::optional<AppPaths::DirectoryStats> PackageCache::countIfCurrent(quint64 generation) const
{
    if (generation != m_generation.load())
        return std::nullopt; // a newer count is queued behind this task
    const AppPaths::DirectoryStats ipas = AppPaths::directoryStats(m_ipas);
    const AppPaths::DirectoryStats work = AppPaths::directoryStats(m_work);
    return AppPaths::DirectoryStats{ipas.bytes + work.bytes, ipas.files + work.files};
}

void PackageCache::report(quint64 generation, const AppPaths::DirectoryStats &stats)
{
    // Checked again here: a newer count may have been asked for while this result sat in the event
    // queue.
    if (generation == m_generation.load())
        emit statsChanged(stats.bytes, stats.files);
}

void PackageCache::refreshStats()
{
    const quint64 generation = ++m_generation;
    m_pool.start([this, generation] {
        if (const auto stats = countIfCurrent(generation))
            post([this, generation, stats = *stats] { report(generation, stats); });
    });
}

void PackageCache::removeBrowseFolder(const AnalysisRecord &record)
{
    m_pool.start([this, record] { IPAExtractor::remove(record, m_work); });
}

void PackageCache::clear()
{
    // Unpacks under way would go on writing into the folders being emptied.
    IPAExtractor::stopAll();
    {
        // Counted before the task is queued, so an import that starts right after clear() already
        // waits.
        const std::lock_guard lock(m_clearMutex);
        ++m_pendingClears;
    }
    const quint64 generation = ++m_generation;
    m_pool.start([this, generation] {
        removeEntries(m_ipas);
        removeEntries(m_work);
        {
            const std::lock_guard lock(m_clearMutex);
            --m_pendingClears;
        }
        m_clearEnded.notify_all();
        // The count comes after the waiters are woken, so an import need not wait for the walk.
        const std::optional<AppPaths::DirectoryStats> stats = countIfCurrent(generation);
        // cleared() is emitted even when a newer count has overtaken this one; only the numbers
        // are dropped then.
        post([this, generation, stats] {
            if (stats)
                report(generation, *stats);
            emit cleared();
        });
    });
}

void PackageCache::waitForDone()
{
    m_pool.waitForDone();
    // The finished tasks have left their results as queued calls to this object. They are
    // delivered here without returning to the event loop.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void PackageCache::post(std::function<void()> step)
{
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}
