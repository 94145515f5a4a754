#include "StoreFlows.h"

#include "AppModel.h"
#include "PackageCache.h"

#include "store/ITunesClient.h"
#include "store/IpatoolRunner.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QLocale>
#include <QMetaObject>
#include <QSet>
#include <QThreadPool>
#include <QTimer>

namespace {

using UiStep = AppModel::UiStep;

constexpr int monitorIntervalMs = 400;
constexpr QChar ellipsis(0x2026);

QString textValue(const QJsonObject &json, QLatin1String key)
{
    const QJsonValue value = json.value(key);
    return value.isString() ? value.toString() : QString();
}

} // namespace

StoreFlows::StoreFlows(AppModel &model, IpatoolRunner &runner, PackageCache &cache, QThreadPool &pool,
                       const StopToken &lifetime)
    : m_model(model), m_runner(runner), m_cache(cache), m_pool(pool), m_lifetime(lifetime)
{
}

void StoreFlows::post(std::function<void()> step)
{
    QMetaObject::invokeMethod(&m_model, std::move(step), Qt::QueuedConnection);
}

void StoreFlows::refreshSession()
{
    // The model's own pool is drained before the model goes away, and the result is posted to the model,
    // so a check that ends after the model is gone changes nothing.
    const StopToken stop = m_lifetime.child();
    m_pool.start([this, stop] {
        const Expected<IpatoolResult> result = m_runner.run({QStringLiteral("auth"), QStringLiteral("info")},
                                                            IpatoolRunner::sessionTimeout, stop);
        if (!result) {
            post([this] { m_model.setLoggedIn(false); });
            return;
        }
        const QString name = textValue(result->json, QLatin1String("name"));
        const QString email = textValue(result->json, QLatin1String("email"));
        const bool success = result->success;
        post([this, name, email, success] {
            m_model.setLoggedIn(success);
            m_model.setAccountName(name);
            m_model.setAccountEmail(email);
            if (success)
                m_model.log(QStringLiteral("Session: ") + (name.isEmpty() ? email : name));
        });
    });
}

void StoreFlows::login()
{
    const QString email = m_model.email();
    const QString password = m_model.password();
    const std::optional<QString> code =
        m_model.twoFactor().isEmpty() ? std::nullopt : std::optional<QString>(m_model.twoFactor());
    m_model.runBusy(QStringLiteral("Signing in") + ellipsis,
                    [this, email, password, code](const StopToken &stop) -> Expected<UiStep> {
                        Expected<IpatoolResult> result = m_runner.login(email, password, code, stop);
                        if (!result)
                            return result.error();
                        if (result->needs2FA())
                            return UiStep([this] {
                                m_model.setNeeds2FA(true);
                                m_model.log(QStringLiteral("2FA code required"));
                            });
                        return UiStep([this] {
                            m_model.setNeeds2FA(false);
                            m_model.setTwoFactor(QString());
                            m_model.setPassword(QString());
                            m_model.log(QStringLiteral("Logged in"));
                            m_model.refreshSession();
                        });
                    });
}

void StoreFlows::logout()
{
    m_model.runBusy(
        QStringLiteral("Revoking session") + ellipsis, [this](const StopToken &stop) -> Expected<UiStep> {
            const Expected<IpatoolResult> result = m_runner.run(
                {QStringLiteral("auth"), QStringLiteral("revoke")}, IpatoolRunner::sessionTimeout, stop);
            if (!result)
                return result.error();
            return UiStep([this] {
                m_model.setLoggedIn(false);
                m_model.setAccountName(QString());
                m_model.setAccountEmail(QString());
                m_model.log(QStringLiteral("Signed out"));
            });
        });
}

void StoreFlows::search()
{
    const QString term = m_model.query().trimmed();
    if (term.isEmpty())
        return;
    m_model.runBusy(QStringLiteral("Searching ") + term + ellipsis,
                    [this, term](const StopToken &stop) -> Expected<UiStep> {
                        Expected<QList<StoreApp>> found = ITunesClient::search(term, stop);
                        if (!found)
                            return found.error();
                        QList<StoreApp> combined = *found;

                        // Read after the web search has returned, from the copy the UI thread keeps for
                        // workers.
                        if (m_signedInForWorkers.load()) {
                            const Expected<QList<StoreApp>> own = m_runner.search(term, 15, stop);
                            if (own)
                                combined += *own;
                        }

                        QList<StoreApp> apps;
                        QSet<QString> seen;
                        for (const StoreApp &app : combined) {
                            if (seen.contains(app.bundleId))
                                continue;
                            seen.insert(app.bundleId);
                            apps.append(app);
                        }
                        apps = ITunesClient::enrich(apps, QLocale(), stop);
                        return UiStep([this, apps] {
                            m_model.setResults(apps);
                            m_model.log(QStringLiteral("Found %1 apps").arg(apps.size()));
                        });
                    });
}

Expected<QString> StoreFlows::downloadIPA(const StoreApp &app, const QString &output, const StopToken &stop)
{
    Expected<QString> file = m_runner.download(app.bundleId, output, false, stop);
    // An account has to "buy" even a free app once before the store serves it; the store's own Get
    // button does that, and so does the tool when asked to.
    if (!file && app.price == 0 && IpatoolRunner::isLicenseRequired(file.error())) {
        const QString bundleId = app.bundleId;
        post([this, bundleId] {
            m_model.log(QStringLiteral("Getting the free license for ") + bundleId + ellipsis);
        });
        file = m_runner.download(app.bundleId, output, true, stop);
    }
    return file;
}

void StoreFlows::downloadAndAnalyze()
{
    if (!m_model.selectedApp() || m_model.busy())
        return;
    const StoreApp app = *m_model.selectedApp();
    const QString dest = m_cache.downloadPath(app.bundleId);
    const QString tmp = dest + QStringLiteral(".tmp");
    ZentropeEngine::Options options = m_model.engineOptions();

    // The progress monitor runs on the UI thread from before the tool starts until the tool has ended.
    const int monitor = monitorDownload(tmp, app.sizeBytes);
    m_model.runBusy(QStringLiteral("Downloading ") + app.bundleId + ellipsis,
                    [this, app, dest, options, monitor](const StopToken &stop) mutable -> Expected<UiStep> {
                        // A clear asked for just before would delete the tool's partial file under it.
                        const Expected<QString> file = m_cache.waitForPendingClears(stop)
                                                           ? downloadIPA(app, dest, stop)
                                                           : Expected<QString>(AppError::stopped());
                        post([this, monitor] { cancelDownloadMonitor(monitor); });
                        if (!file)
                            return file.error();

                        const QString fileName = QFileInfo(*file).fileName();
                        post([this, fileName] {
                            m_model.setDownloadedBytes(std::nullopt);
                            m_model.setDownloadTotalBytes(std::nullopt);
                            emit m_model.downloadFinished();
                            m_model.log(QStringLiteral("Downloaded ") + fileName +
                                        QStringLiteral(", inspecting") + ellipsis);
                        });

                        // The tool writes every download of the app to the same name: the package moves into
                        // a folder of its own before a record names it.
                        const Expected<QString> package = m_cache.adoptDownload(*file, app.bundleId);
                        if (!package)
                            return package.error();
                        options.stop = stop;
                        Expected<AnalysisRecord> record = ZentropeEngine::unzipAndInspect(*package, options);
                        if (!record)
                            return record.error();
                        return UiStep([this, record = std::move(record).value()] {
                            m_model.addAnalysis(record);
                            m_model.log(QStringLiteral("Analyzed ") + record.appName +
                                        QStringLiteral(" \u00B7 ") + record.stackLabel);
                        });
                    });
}

int StoreFlows::monitorDownload(const QString &tmp, std::optional<qint64> total)
{
    const int handle = m_nextMonitor++;
    m_model.setDownloadedBytes(0);
    m_model.setDownloadTotalBytes(total);
    auto *timer = new QTimer(&m_model);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(monitorIntervalMs);
    const auto read = [this, tmp] {
        const QFileInfo info(tmp);
        if (info.exists())
            m_model.setDownloadedBytes(info.size());
    };
    QObject::connect(timer, &QTimer::timeout, &m_model, read);
    read();
    timer->start();
    m_monitors.insert(handle, timer);
    return handle;
}

void StoreFlows::cancelDownloadMonitor(int handle)
{
    QTimer *timer = m_monitors.take(handle);
    if (!timer)
        return;
    timer->stop();
    timer->deleteLater();
    m_model.setDownloadedBytes(std::nullopt);
    m_model.setDownloadTotalBytes(std::nullopt);
}
