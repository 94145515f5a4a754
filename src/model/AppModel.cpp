/*
 * Keeps the state behind signing in, searching, downloading and analysing packages, and does the
 * slow work on a thread pool. The state belongs to the model's thread, and assign() announces a
 * field only when its value changes. runBusy() admits one job at a time: its worker returns an
 * error or a step, and that step runs back on the model's thread before the busy flag drops.
 * Workers report in between through post(). Imports wait in a queue that moves on whenever a job
 * ends, while the session check goes to the pool without claiming the busy flag. The history is
 * saved after each addition or deletion.
 */
#include "AppModel.h"

#include "AppPaths.h"
#include "AppServices.h"
#include "IconStore.h"

#include "engine/AppIconStore.h"
#include "platform/Iso8601.h"
#include "store/ITunesClient.h"
#include "store/IpatoolRunner.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QSaveFile>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace {

constexpr auto historyFileName = "analyses.json";

// A free name beside the unreadable history, so that nothing the user had is lost.
QString asideName(const QString &historyPath)
{
    // The name carries the UTC time to the second, so a second file set aside within the same
    // second gets "-2" before ".json", the next one "-3", and so on.
    const QFileInfo info(historyPath);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = info.absolutePath() + QStringLiteral("/analyses.unreadable-") + stamp;
    QString candidate = base + QStringLiteral(".json");
    // exists() follows links and is false for a dangling one, so links are tested separately;
    // otherwise a name already taken by such a link would look free.
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = base + QStringLiteral("-%1.json").arg(n);
    return candidate;
}

// The partial file is measured every 400 ms, that is 2.5 times a second.
constexpr int monitorIntervalMs = 400;
constexpr QChar ellipsis(0x2026);
// A missing key and a value that is not a string both give an empty string, so callers need no
// type check of the tool's output.
QString textValue(const QJsonObject &json, QLatin1String key)
{
    const QJsonValue value = json.value(key);
    return value.isString() ? value.toString() : QString();
}

} // namespace

// The services are borrowed and m_icons keeps a pointer into them, so they have to outlive the
// model.
AppModel::AppModel(AppServices &services, QObject *parent)
    : QObject(parent), m_runner(services.runner), m_icons(&services.icons)
{
    start();
}

AppModel::AppModel(QObject *parent) : AppModel(std::make_unique<AppServices>(), parent) {}

// The model owns its services here. Members are initialised in the order the class declares them,
// not the order written here, so m_ownServices has to be declared before m_runner and m_icons,
// which read through it.
AppModel::AppModel(std::unique_ptr<AppServices> owned, QObject *parent)
    : QObject(parent), m_ownServices(std::move(owned)), m_runner(m_ownServices->runner),
      m_icons(&m_ownServices->icons)
{
    start();
}

// The order matters: the notice handler is in place before refreshSession() first runs the tool,
// and the cache signals are connected before refreshCacheStats() asks for the first figures.
void AppModel::start()
{
    // Downloads can run for many minutes: a pool of our own keeps them from starving other work.
    m_pool.setMaxThreadCount(8);
    m_iconFinder = AppIconStore::bundleIcon;
    // The tool is only run from this model's pool, which the destructor drains before the handler goes.
    m_runner.setNoticeHandler([this](const QString &message) {
        // A notice can arrive on a pool thread, while log() changes fields of the model's thread,
        // so the call is queued there.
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

// Runs `step` later on the model's thread; callable from any thread. Steps posted by one worker
// run in the order they were posted, and Qt drops those still queued when the model is destroyed.
void AppModel::post(std::function<void()> step)
{
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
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
    // Pool threads read this copy, in search(), because m_loggedIn itself belongs to the model's
    // thread. It has to be written here with every change, or searches would go by an outdated
    // session.
    m_loggedInForWorkers.store(value);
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
// No value means that no download is being shown; 0 means that one has begun but nothing has been
// measured yet.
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

QString AppModel::historyPath() const
{
    return AppPaths::support() + QLatin1Char('/') + QLatin1String(historyFileName);
}

// Reads the history once, at the start. No file means an empty history; a file that cannot be
// opened or decoded is left where it is and only flagged.
void AppModel::loadAnalyses()
{
    const QString path = historyPath();
    QFileInfo info(path);
    // A dangling link is not taken for a missing history: it goes on to fail at opening and is
    // flagged as unreadable, so a later save moves it aside.
    if (!info.exists() && !info.isSymLink())
        return;
    QFile file(path);
    std::optional<QList<AnalysisRecord>> decoded;
    if (file.open(QIODevice::ReadOnly))
        decoded = AnalysisRecordJson::decodeList(file.readAll());
    if (!decoded) {
        // Tells saveAnalyses() to move the old file away before it writes a new one.
        m_historyUnreadable = true;
        return;
    }
    // The fields are set without signals, because this runs inside the constructor, when no
    // outside object can be connected yet. The first record is the newest, as addAnalysis() puts
    // new ones in front.
    m_analyses = *decoded;
    if (!m_analyses.isEmpty())
        m_selectedAnalysis = m_analyses.first();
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

// Call it on the model's thread. False means another job is running and `work` was dropped; true
// means only that it has started. `work` runs on a pool thread and must leave the model's fields
// alone: whatever it wants changed goes into the step it returns, or through post().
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
    auto *watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcher<Outcome>::finished, this, [this, watcher] {
        const Outcome outcome = watcher->result();
        // Deleted later, not now, because this code runs inside the watcher's own signal.
        watcher->deleteLater();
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
        // Busy drops only after the step has run, so a step cannot start another runBusy() job
        // itself. It has to drop before startNextImport(), which does nothing while the model is
        // busy.
        setBusy(false);
        startNextImport();
    });
    // The future is set after the signal is connected, so that even a task that ends at once is
    // reported.
    watcher->setFuture(QtConcurrent::run(&m_pool, [work = std::move(work), stop]() -> Outcome {
        // An exception let through would be thrown again by watcher->result() on the model's
        // thread; a null pointer stands for it instead.
        try {
            return std::make_shared<Expected<UiStep>>(work(stop));
        } catch (...) {
            return nullptr;
        }
    }));
    return true;
}

// Writes the whole list each time. QSaveFile fills a temporary file and replaces the history only
// on commit(), so the old one stays whole when a write fails.
void AppModel::saveAnalyses()
{
    const QString path = historyPath();
    if (m_historyUnreadable) {
        const QFileInfo info(path);
        // If the unreadable file has gone in the meantime, there is nothing to move and the flag
        // is simply cleared. If the renaming fails, the flag stays set and the next save tries
        // again.
        if (info.exists() || info.isSymLink()) {
            if (!QFile::rename(path, asideName(path)))
                return; // never write over a history we could not read
        }
        m_historyUnreadable = false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    const QByteArray bytes = AnalysisRecordJson::encodeList(m_analyses, true);
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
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

// Asks the tool who is signed in. It goes straight to the pool instead of through runBusy(), so it
// works at the start without blocking other actions, and also from the step of login(), where busy
// is still set.
void AppModel::refreshSession()
{
    // The model's own pool is drained before the model goes away, and the result is posted to the model,
    // so a check that ends after the model is gone changes nothing.
    const StopToken stop = m_lifetime.child();
    m_pool.start([this, stop] {
        const Expected<IpatoolResult> result = m_runner.run({QStringLiteral("auth"), QStringLiteral("info")},
                                                            IpatoolRunner::sessionTimeout, stop);
        if (!result) {
            post([this] { setLoggedIn(false); });
            return;
        }
        const QString name = textValue(result->json, QLatin1String("name"));
        const QString email = textValue(result->json, QLatin1String("email"));
        // The values are copied out because `result` lives only on the worker's stack, while the
        // step runs later on another thread.
        const bool success = result->success;
        post([this, name, email, success] {
            setLoggedIn(success);
            setAccountName(name);
            setAccountEmail(email);
            if (success)
                log(QStringLiteral("Session: ") + (name.isEmpty() ? email : name));
        });
    });
}

void AppModel::login()
{
    // The input is copied here, on the model's thread, as the worker must not read fields the user
    // may be editing.
    const QString email = m_email;
    const QString password = m_password;
    const std::optional<QString> code =
        m_twoFactor.isEmpty() ? std::nullopt : std::optional<QString>(m_twoFactor);
    runBusy(QStringLiteral("Signing in") + ellipsis,
            [this, email, password, code](const StopToken &stop) -> Expected<UiStep> {
                Expected<IpatoolResult> result = m_runner.login(email, password, code, stop);
                if (!result)
                    return result.error();
                // A request for the code is not an error: the job ends normally and the password
                // stays in its field, so the next login() can send both together.
                if (result->needs2FA())
                    return UiStep([this] {
                        setNeeds2FA(true);
                        log(QStringLiteral("2FA code required"));
                    });
                return UiStep([this] {
                    setNeeds2FA(false);
                    setTwoFactor(QString());
                    setPassword(QString());
                    log(QStringLiteral("Logged in"));
                    // The tool's sign-in answer does not set the session fields; this check does,
                    // with the name and address it reads back.
                    refreshSession();
                });
            });
}

void AppModel::logout()
{
    runBusy(QStringLiteral("Revoking session") + ellipsis, [this](const StopToken &stop) -> Expected<UiStep> {
        const Expected<IpatoolResult> result = m_runner.run(
            {QStringLiteral("auth"), QStringLiteral("revoke")}, IpatoolRunner::sessionTimeout, stop);
        // On failure the session fields stay as they are, since the revocation was not confirmed.
        if (!result)
            return result.error();
        return UiStep([this] {
            setLoggedIn(false);
            setAccountName(QString());
            setAccountEmail(QString());
            log(QStringLiteral("Signed out"));
        });
    });
}

void AppModel::search()
{
    // A blank query ends here, before the last error is cleared or anything is logged.
    const QString term = m_query.trimmed();
    if (term.isEmpty())
        return;
    runBusy(QStringLiteral("Searching ") + term + ellipsis,
            [this, term](const StopToken &stop) -> Expected<UiStep> {
                Expected<QList<StoreApp>> found = ITunesClient::search(term, stop);
                if (!found)
                    return found.error();
                QList<StoreApp> combined = *found;

                // Read after the web search has returned, from the copy the UI thread keeps for workers.
                if (m_loggedInForWorkers.load()) {
                    // A failure of this second search is passed over, so the web results are still
                    // shown.
                    const Expected<QList<StoreApp>> own = m_runner.search(term, 15, stop);
                    if (own)
                        combined += *own;
                }

                // Keeps the first app for each bundle id. The web results come first and so win:
                // web results one and two with tool results two and three give one, two, three,
                // with two as the web search described it.
                QList<StoreApp> apps;
                QSet<QString> seen;
                for (const StoreApp &app : combined) {
                    if (seen.contains(app.bundleId))
                        continue;
                    seen.insert(app.bundleId);
                    apps.append(app);
                }
                // Done after the duplicates are gone, so that no app is looked up twice.
                apps = ITunesClient::enrich(apps, QLocale(), stop);
                return UiStep([this, apps] {
                    setResults(apps);
                    log(QStringLiteral("Found %1 apps").arg(apps.size()));
                });
            });
}

// Runs on a worker, hence the post() for the log line. It tries once without asking for a license,
// and a second time only for a free app that failed for lack of one; an app with a price is never
// retried that way. The error returned is that of the last try.
Expected<QString> AppModel::downloadIPA(const StoreApp &app, const QString &output, const StopToken &stop)
{
    Expected<QString> file = m_runner.download(app.bundleId, output, false, stop);
    // An account has to "buy" even a free app once before the store serves it; the store's own Get
    // button does that, and so does the tool when asked to.
    if (!file && app.price == 0 && IpatoolRunner::isLicenseRequired(file.error())) {
        const QString bundleId = app.bundleId;
        post(
            [this, bundleId] { log(QStringLiteral("Getting the free license for ") + bundleId + ellipsis); });
        file = m_runner.download(app.bundleId, output, true, stop);
    }
    return file;
}

void AppModel::downloadAndAnalyze()
{
    // Busy is tested here as well as in runBusy(), because the monitor starts first: if the job
    // were then refused, nothing would cancel the monitor.
    if (!m_selectedApp || m_busy)
        return;
    const StoreApp app = *m_selectedApp;
    const QString dest = m_cache.downloadPath(app.bundleId);
    // The monitor measures this partial file while the tool is downloading.
    const QString tmp = dest + QStringLiteral(".tmp");
    ZentropeEngine::Options options = engineOptions();

    // The progress monitor runs on the UI thread from before the tool starts until the tool has ended.
    const int monitor = monitorDownload(tmp, app.sizeBytes);
    runBusy(QStringLiteral("Downloading ") + app.bundleId + ellipsis,
            [this, app, dest, options, monitor](const StopToken &stop) mutable -> Expected<UiStep> {
                // A clear asked for just before would delete the tool's partial file under it.
                const Expected<QString> file = m_cache.waitForPendingClears(stop)
                                                   ? downloadIPA(app, dest, stop)
                                                   : Expected<QString>(AppError::stopped());
                // Posted before the result is looked at, so the monitor ends after a failed
                // download too.
                post([this, monitor] { cancelDownloadMonitor(monitor); });
                if (!file)
                    return file.error();

                const QString fileName = QFileInfo(*file).fileName();
                // The download is announced as finished while the job goes on with the analysis,
                // so busy stays set.
                post([this, fileName] {
                    setDownloadedBytes(std::nullopt);
                    setDownloadTotalBytes(std::nullopt);
                    emit downloadFinished();
                    log(QStringLiteral("Downloaded ") + fileName + QStringLiteral(", inspecting") + ellipsis);
                });

                // The tool writes every download of the app to the same name: the package moves into a
                // folder of its own before a record names it.
                const Expected<QString> package = m_cache.adoptDownload(*file, app.bundleId);
                if (!package)
                    return package.error();
                options.stop = stop;
                Expected<AnalysisRecord> record = ZentropeEngine::unzipAndInspect(*package, options);
                if (!record)
                    return record.error();
                return UiStep([this, record = std::move(record).value()] {
                    addAnalysis(record);
                    log(QStringLiteral("Analyzed ") + record.appName + QStringLiteral(" \u00B7 ") +
                        record.stackLabel);
                });
            });
}

// Starts polling the size of `tmp` and returns a number for cancelDownloadMonitor(). The worker
// carries that number instead of the timer, which may only be touched on its own thread. `total`
// is empty when the size is unknown.
int AppModel::monitorDownload(const QString &tmp, std::optional<qint64> total)
{
    const int handle = m_nextMonitor++;
    setDownloadedBytes(0);
    setDownloadTotalBytes(total);
    auto *timer = new QTimer(this);
    // Qt's default coarse timers may be off by 5 percent, here 20 ms.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(monitorIntervalMs);
    const auto read = [this, tmp] {
        // Made anew on each tick, because a QFileInfo caches what it has read. While the file does
        // not exist, the last figure stays.
        const QFileInfo info(tmp);
        if (info.exists())
            setDownloadedBytes(info.size());
    };
    connect(timer, &QTimer::timeout, this, read);
    // The first measurement is taken now rather than after the first interval.
    read();
    timer->start();
    m_monitors.insert(handle, timer);
    return handle;
}

void AppModel::cancelDownloadMonitor(int handle)
{
    // take() also removes the entry, so a second call with the same handle, or one with an unknown
    // handle, finds a null pointer and changes nothing.
    QTimer *timer = m_monitors.take(handle);
    if (!timer)
        return;
    // Stopped first, because deleteLater() waits for the event loop and a tick before then could
    // bring back the figures cleared below.
    timer->stop();
    timer->deleteLater();
    setDownloadedBytes(std::nullopt);
    setDownloadTotalBytes(std::nullopt);
}

// Blocks until both are idle. The pool comes first, as its jobs can still give the cache work.
// Steps queued for the model's thread are not run by this wait; they need its event loop.
void AppModel::waitForBackgroundWork()
{
    m_pool.waitForDone();
    m_cache.waitForDone();
}
