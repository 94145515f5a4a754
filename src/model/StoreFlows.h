#pragma once

#include "platform/Expected.h"
#include "platform/StopToken.h"
#include "store/StoreApp.h"

#include <QHash>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

class AppModel;
class IpatoolRunner;
class PackageCache;
class QThreadPool;
class QTimer;

// The store side of the model: the session check, sign-in, sign-out, search and the download of an app
// into the package cache with its progress. Each flow runs through the model's runBusy (the session check
// on the model's pool) and writes its outcome into the model on the UI thread; results posted back are
// dropped when the model is gone.
class StoreFlows {
public:
    // Everything given must outlive the flows; `lifetime` is the model's, which every flow's token
    // belongs to.
    StoreFlows(AppModel &model, IpatoolRunner &runner, PackageCache &cache, QThreadPool &pool,
               const StopToken &lifetime);
    StoreFlows(const StoreFlows &) = delete;
    StoreFlows &operator=(const StoreFlows &) = delete;

    // The model's signed-in state as background work reads it (set on the UI thread with the model's).
    void setSignedIn(bool value) { m_signedInForWorkers.store(value); }

    void refreshSession();
    void login();
    void logout();
    void search();
    void downloadAndAnalyze();

private:
    // Runs off the UI thread: the tool's download of `app` to `output`, with one retry that gets the
    // licence of a free app.
    Expected<QString> downloadIPA(const StoreApp &app, const QString &output, const StopToken &stop);
    // Watches the partial file of a download on the UI thread every 0.4 s; returns the handle that
    // cancelDownloadMonitor takes.
    int monitorDownload(const QString &tmp, std::optional<qint64> total);
    void cancelDownloadMonitor(int handle);
    // Runs `step` on the UI thread later (dropped if the model is gone by then).
    void post(std::function<void()> step);

    AppModel &m_model;
    IpatoolRunner &m_runner;
    PackageCache &m_cache;
    QThreadPool &m_pool;
    const StopToken m_lifetime;
    std::atomic<bool> m_signedInForWorkers{false};
    QHash<int, QTimer *> m_monitors;
    int m_nextMonitor = 1;
};
