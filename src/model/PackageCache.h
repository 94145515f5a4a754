#pragma once

#include "AppPaths.h"

#include "engine/AnalysisRecord.h"
#include "platform/Expected.h"
#include "platform/StopToken.h"

#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

// The package cache: the "ipas" folder (the analysed packages) and the "work" folder (unpack and browse
// folders) of the support folder. Every import or download gets a folder of its own, ipas/<UUID>/, so a
// package that a record names is never replaced by a later one of the same name.
//
// Counting, clearing and removing browse folders walk whole trees: they run on a private one-thread pool,
// in the order asked (a count asked after a clear sees the cleared folders), and their results come back
// on the UI thread. Lives on the UI thread; the copy and move functions are for background tasks.
class PackageCache : public QObject {
    Q_OBJECT

public:
    // The cache of the support folder as it is now: a model's cache never moves while it runs.
    explicit PackageCache(QObject *parent = nullptr);
    // Waits for the pool's tasks: each is one walk or removal of the cache folders.
    ~PackageCache() override;

    // The two folders, created again when missing.
    QString ipasFolder() const;
    QString workFolder() const;
    // Where the record's package is unpacked for the browser.
    QString browseFolder(const AnalysisRecord &record) const;
    // Where the download tool writes the package of `bundleId`; its partial file adds ".tmp".
    QString downloadPath(const QString &bundleId) const;

    // Background only. Copies `source` into a new folder of its own, under its own file name, and returns
    // the copy's path; a failure or a stop leaves nothing behind.
    Expected<QString> importCopy(const QString &source, const StopToken &stop);
    // Background only. Moves a finished download into a new folder of its own as bundleId + ".ipa".
    Expected<QString> adoptDownload(const QString &file, const QString &bundleId);
    // Background only. Returns once every clear asked for so far has ended (false when stopped first):
    // whatever writes into the cache waits for it, so a clear asked before never deletes it midway.
    bool waitForPendingClears(const StopToken &stop) const;

    // Counts the cache off the UI thread; statsChanged follows, unless a newer count overtakes it.
    void refreshStats();
    // Deletes the record's browse folder off the UI thread.
    void removeBrowseFolder(const AnalysisRecord &record);
    // Stops the browser's unpacks, empties the ipas and work folders off the UI thread and counts them
    // again: statsChanged, then cleared.
    void clear();

    // Waits for the pool and applies the results it left (for tests; UI thread).
    void waitForDone();

signals:
    // Regular files of the ipas and work folders that are not hidden, and their size in bytes.
    void statsChanged(qint64 bytes, int files);
    void cleared();

private:
    // Counts the cache for the count numbered `generation`, unless a newer one was asked for since.
    std::optional<AppPaths::DirectoryStats> countIfCurrent(quint64 generation) const;
    // Announces a count on the UI thread unless a newer one was asked for since.
    void report(quint64 generation, const AppPaths::DirectoryStats &stats);
    // Runs `step` on the UI thread later (dropped if the cache is gone by then).
    void post(std::function<void()> step);

    const QString m_ipas;
    const QString m_work;
    QThreadPool m_pool;
    // The newest count asked for: an older one neither walks nor reports.
    std::atomic<quint64> m_generation{0};
    mutable std::mutex m_clearMutex;
    mutable std::condition_variable m_clearEnded;
    int m_pendingClears = 0; // guarded by m_clearMutex
};
