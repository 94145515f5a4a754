#include "AppModel.h"

#include "platform/BackgroundJob.h"

#include "AppPaths.h"
#include "AppServices.h"
#include "IconStore.h"

#include "engine/AppIconStore.h"
#include "platform/Iso8601.h"
#include "store/IpatoolRunner.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace {

constexpr QChar ellipsis(0x2026);

} // namespace

AppModel::AppModel(AppServices &services, QObject *parent)
    : QObject(parent), m_runner(services.runner), m_icons(&services.icons),
      m_flows(*this, m_runner, m_cache, m_pool, m_lifetime)
{
    setUp();
}

AppModel::AppModel(QObject *parent) : AppModel(std::make_unique<AppServices>(), parent) {}

AppModel::AppModel(std::unique_ptr<AppServices> owned, QObject *parent)
    : QObject(parent), m_ownServices(std::move(owned)), m_runner(m_ownServices->runner),
      m_icons(&m_ownServices->icons), m_flows(*this, m_runner, m_cache, m_pool, m_lifetime)
{
    setUp();
}

void AppModel::setUp()
{
    // Downloads can run for many minutes: a pool of our own keeps them from starving other work.
    m_pool.setMaxThreadCount(8);
    m_iconFinder = AppIconStore::bundleIcon;
    // The tool is only run from this model's pool, which the destructor drains before the handler goes.
    m_runner.setNoticeHandler([this](const QString &message) {
        QMetaObject::invokeMethod(
            this, [this, message] { log(message); }, Qt::QueuedConnection);
    });
    connect(&m_cache, &PackageCache::statsChanged, this, [this](qint64 bytes, int files) {
        assign(m_cacheBytes, bytes, &AppModel::cacheBytesChanged);
        assign(m_cacheFileCount, files, &AppModel::cacheFileCountChanged);
    });
    connect(&m_cache, &PackageCache::cleared, this, [this] { log(QStringLiteral("Cache cleared")); });
    loadAnalyses();
    refreshSession();
    refreshCacheStats();
}

AppModel::~AppModel()
{
    // A download can take minutes: the tool, web requests and unzip are ended rather than waited for.
    m_lifetime.requestStop();
    // Pool tasks capture this and use the cache and the runner, so they have to end before any
    // member is destroyed.
    m_pool.waitForDone();
    m_runner.setNoticeHandler({});
}

// The field is stored before the signal goes out, so a slot that reads the property sees the new
// value. An equal value emits nothing, which also stops bindings that write back what they were
// just given.
template <typename T> void AppModel::assign(T &field, const T &value, void (AppModel::*changed)())
{
    if (field == value)
        return;
    field = value;
    emit(this->*changed)();
}

void AppModel::setEmail(const QString &value)
{
    assign(m_email, value, &AppModel::emailChanged);
}
void AppModel::setPassword(const QString &value)
{
    assign(m_password, value, &AppModel::passwordChanged);
}
void AppModel::setTwoFactor(const QString &value)
{
    assign(m_twoFactor, value, &AppModel::twoFactorChanged);
}
void AppModel::setNeeds2FA(bool value)
{
    assign(m_needs2FA, value, &AppModel::needs2FAChanged);
}
void AppModel::setLoggedIn(bool value)
{
    m_flows.setSignedIn(value);
    assign(m_loggedIn, value, &AppModel::loggedInChanged);
}
void AppModel::setAccountName(const QString &value)
{
    assign(m_accountName, value, &AppModel::accountNameChanged);
}
void AppModel::setAccountEmail(const QString &value)
{
    assign(m_accountEmail, value, &AppModel::accountEmailChanged);
}
void AppModel::setQuery(const QString &value)
{
    assign(m_query, value, &AppModel::queryChanged);
}
void AppModel::setResults(const QList<StoreApp> &value)
{
    assign(m_results, value, &AppModel::resultsChanged);
}
void AppModel::setSelectedApp(const std::optional<StoreApp> &value)
{
    assign(m_selectedApp, value, &AppModel::selectedAppChanged);
}
void AppModel::setSelectedAnalysis(const std::optional<AnalysisRecord> &value)
{
    assign(m_selectedAnalysis, value, &AppModel::selectedAnalysisChanged);
}
void AppModel::setErrorMessage(const std::optional<QString> &value)
{
    assign(m_errorMessage, value, &AppModel::errorMessageChanged);
}
void AppModel::setDownloadedBytes(const std::optional<qint64> &value)
{
    assign(m_downloadedBytes, value, &AppModel::downloadedBytesChanged);
}
void AppModel::setDownloadTotalBytes(const std::optional<qint64> &value)
{
    assign(m_downloadTotalBytes, value, &AppModel::downloadTotalBytesChanged);
}
void AppModel::setBusy(bool value)
{
    assign(m_busy, value, &AppModel::busyChanged);
}
void AppModel::setAnalyses(const QList<AnalysisRecord> &value)
{
    assign(m_analyses, value, &AppModel::analysesChanged);
}

void AppModel::loadAnalyses()
{
    if (std::optional<QList<AnalysisRecord>> loaded = m_history.load()) {
        m_analyses = std::move(*loaded);
        if (!m_analyses.isEmpty())
            m_selectedAnalysis = m_analyses.first();
    }
}

void AppModel::log(const QString &message)
{
    // Works on a copy so that assign() can compare it with the old list and emit once, after the
    // trimming.
    QStringList lines = m_logLines;
    lines.append(QLatin1Char('[') + Iso8601::format(QDateTime::currentDateTimeUtc()) + QStringLiteral("] ") +
                 message);
    // Drops the oldest lines from the front until maxLogLines are left.
    if (lines.size() > maxLogLines)
        lines.remove(0, lines.size() - maxLogLines);
    assign(m_logLines, lines, &AppModel::logLinesChanged);
    // The same message twice in a row adds a second line to the log but does not announce the
    // status again.
    assign(m_status, message, &AppModel::statusChanged);
}

bool AppModel::runBusy(const QString &label, BusyWork work)
{
    if (m_busy)
        return false;
    setBusy(true);
    setErrorMessage(std::nullopt);
    log(label);
    const StopToken stop = m_lifetime.child();

    // The outcome travels in a shared pointer because QFuture wants default-constructible results.
    using Outcome = std::shared_ptr<Expected<UiStep>>;
    auto apply = [this](const Outcome &outcome) {
        if (!outcome) {
            // The task itself threw: report it like any other failure rather than leaving busy set.
            setErrorMessage(QStringLiteral("The operation failed unexpectedly."));
            log(QStringLiteral("Error: ") + *m_errorMessage);
        } else if (!*outcome) {
            const QString message = outcome->error().message;
            setErrorMessage(message);
            log(QStringLiteral("Error: ") + message);
        } else if (outcome->value()) {
            outcome->value()();
        }
        setBusy(false);
        startNextImport();
    };
    BackgroundJob::start(
        &m_pool, this,
        [work = std::move(work), stop]() -> Outcome {
            try {
                return std::make_shared<Expected<UiStep>>(work(stop));
            } catch (...) {
                return nullptr;
            }
        },
        std::move(apply));
    return true;
}

void AppModel::saveAnalyses()
{
    m_history.save(m_analyses);
}

// Call it on the model's thread, before the job starts. The stop token is missing here because
// runBusy() makes it; the worker fills it in. alwaysUnpack keeps its default, so the engine first
// tries to read the package in place.
ZentropeEngine::Options AppModel::engineOptions() const
{
    ZentropeEngine::Options options;
    options.workDir = m_cache.workFolder();
    options.iconsDir = m_icons->directory();
    options.findIcon = m_iconFinder;
    return options;
}

void AppModel::addAnalysis(const AnalysisRecord &record)
{
    // The list is replaced before the selection, so whoever reacts to the new selection already
    // finds the record in the list.
    QList<AnalysisRecord> list = m_analyses;
    list.prepend(record);
    setAnalyses(list);
    setSelectedAnalysis(record);
    saveAnalyses();
    refreshCacheStats();
}

// Only adds to the queue; the import starts at once when the model is idle and otherwise when the
// running job ends. With three files given to an idle model, the first starts and two stay
// pending.
void AppModel::importIPA(const QUrl &url)
{
    m_pendingImports.append(url.isLocalFile() ? url.toLocalFile() : url.toString());
    emit pendingImportsChanged();
    startNextImport();
}

// Called after each addition and at the end of each job, whether it succeeded or failed, so one
// bad package does not hold up those behind it.
void AppModel::startNextImport()
{
    if (m_busy || m_pendingImports.isEmpty())
        return;
    const QString source = m_pendingImports.takeFirst();
    emit pendingImportsChanged();
    startImport(source);
}

void AppModel::startImport(const QString &source)
{
    const QString name = QFileInfo(source).fileName();
    ZentropeEngine::Options options = engineOptions();

    runBusy(QStringLiteral("Inspecting ") + name + ellipsis,
            [this, source, options](const StopToken &stop) mutable -> Expected<UiStep> {
                // Always a copy of its own, so that the package a record names never changes.
                const Expected<QString> copy = m_cache.importCopy(source, stop);
                if (!copy)
                    return copy.error();
                // The worker has its own copy of the options, which is why the lambda is mutable;
                // with the token set, the engine can end unzip on a stop.
                options.stop = stop;
                Expected<AnalysisRecord> record = ZentropeEngine::unzipAndInspect(*copy, options);
                if (!record)
                    return record.error();
                return UiStep([this, record = std::move(record).value()] {
                    addAnalysis(record);
                    log(QStringLiteral("Analyzed ") + record.appName);
                });
            });
}

void AppModel::deleteAnalysis(const AnalysisRecord &record)
{
    // `record` may be an element of the history or the selection itself, both replaced below.
    m_cache.removeBrowseFolder(record);
    // The id is copied first, since `record` may no longer be valid once setAnalyses() has
    // replaced the list.
    const QUuid removed = record.id;
    QList<AnalysisRecord> list = m_analyses;
    list.removeIf([&](const AnalysisRecord &r) { return r.id == removed; });
    setAnalyses(list);

    m_icons->remove(removed);
    refreshCacheStats();

    // The selection moves only when the deleted record was the selected one: to the newest record
    // left, or to none.
    if (m_selectedAnalysis && m_selectedAnalysis->id == removed)
        setSelectedAnalysis(m_analyses.isEmpty() ? std::nullopt
                                                 : std::optional<AnalysisRecord>(m_analyses.first()));
    saveAnalyses();
}

void AppModel::refreshCacheStats()
{
    m_cache.refreshStats();
}

void AppModel::clearCache()
{
    m_cache.clear();
}

void AppModel::refreshSession()
{
    m_flows.refreshSession();
}

void AppModel::login()
{
    m_flows.login();
}

void AppModel::logout()
{
    m_flows.logout();
}

void AppModel::search()
{
    m_flows.search();
}

void AppModel::downloadAndAnalyze()
{
    m_flows.downloadAndAnalyze();
}

// Blocks until both are idle. The pool comes first, as its jobs can still give the cache work.
// Steps queued for the model's thread are not run by this wait; they need its event loop.
void AppModel::waitForBackgroundWork()
{
    m_pool.waitForDone();
    m_cache.waitForDone();
}
