#include "AppModel.h"

#include "AppPaths.h"

#include "platform/FileTree.h"
#include "platform/Iso8601.h"
#include "platform/UuidText.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace {

constexpr auto historyFileName = "analyses.json";

QString canonicalOrEmpty(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

// A free name beside the unreadable history, so that nothing the user had is lost.
QString asideName(const QString &historyPath)
{
    const QFileInfo info(historyPath);
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = info.absolutePath() + QStringLiteral("/analyses.unreadable-") + stamp;
    QString candidate = base + QStringLiteral(".json");
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = base + QStringLiteral("-%1.json").arg(n);
    return candidate;
}

} // namespace

AppModel::AppModel(QObject *parent) : QObject(parent)
{
    // Downloads can run for many minutes: a pool of our own keeps them from starving other work.
    m_pool.setMaxThreadCount(8);
    loadAnalyses();
    refreshSession();
    refreshCacheStats();
}

AppModel::~AppModel()
{
    m_pool.waitForDone();
}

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

QString AppModel::historyPath() const
{
    return AppPaths::support() + QLatin1Char('/') + QLatin1String(historyFileName);
}

void AppModel::loadAnalyses()
{
    const QString path = historyPath();
    QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return;
    QFile file(path);
    std::optional<QList<AnalysisRecord>> decoded;
    if (file.open(QIODevice::ReadOnly))
        decoded = AnalysisRecordJson::decodeList(file.readAll());
    if (!decoded) {
        m_historyUnreadable = true;
        return;
    }
    m_analyses = *decoded;
    if (!m_analyses.isEmpty())
        m_selectedAnalysis = m_analyses.first();
}

void AppModel::log(const QString &message)
{
    QStringList lines = m_logLines;
    lines.append(QLatin1Char('[') + Iso8601::format(QDateTime::currentDateTimeUtc()) + QStringLiteral("] ") +
                 message);
    if (lines.size() > maxLogLines)
        lines.remove(0, lines.size() - maxLogLines);
    assign(m_logLines, lines, &AppModel::logLinesChanged);
    assign(m_status, message, &AppModel::statusChanged);
}

void AppModel::runBusy(const QString &label, BusyWork work)
{
    setBusy(true);
    setErrorMessage(std::nullopt);
    log(label);

    // The outcome travels in a shared pointer because QFuture wants default-constructible results.
    using Outcome = std::shared_ptr<Expected<UiStep>>;
    auto *watcher = new QFutureWatcher<Outcome>(this);
    connect(watcher, &QFutureWatcher<Outcome>::finished, this, [this, watcher] {
        const Outcome outcome = watcher->result();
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
        setBusy(false);
    });
    watcher->setFuture(QtConcurrent::run(&m_pool, [work = std::move(work)]() -> Outcome {
        try {
            return std::make_shared<Expected<UiStep>>(work());
        } catch (...) {
            return nullptr;
        }
    }));
}

void AppModel::saveAnalyses()
{
    const QString path = historyPath();
    if (m_historyUnreadable) {
        const QFileInfo info(path);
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

ZentropeEngine::Options AppModel::engineOptions() const
{
    ZentropeEngine::Options options;
    options.workDir = AppPaths::child(QStringLiteral("work"));
    options.iconsDir = AppPaths::child(QStringLiteral("icons"));
    options.findIcon = m_iconFinder;
    return options;
}

void AppModel::addAnalysis(const AnalysisRecord &record)
{
    QList<AnalysisRecord> list = m_analyses;
    list.prepend(record);
    setAnalyses(list);
    setSelectedAnalysis(record);
    saveAnalyses();
    refreshCacheStats();
}

void AppModel::importIPA(const QUrl &url)
{
    const QString source = url.isLocalFile() ? url.toLocalFile() : url.toString();
    const QString name = QFileInfo(source).fileName();
    const QString destination = AppPaths::child(QStringLiteral("ipas")) + QLatin1Char('/') + name;
    const ZentropeEngine::Options options = engineOptions();

    runBusy(QStringLiteral("Inspecting ") + name + QChar(0x2026),
            [this, source, destination, options]() -> Expected<UiStep> {
                // A file that already lies at its destination is analysed where it is: deleting it first
                // would lose it.
                const QString canonicalSource = canonicalOrEmpty(source);
                if (canonicalSource.isEmpty() || canonicalSource != canonicalOrEmpty(destination)) {
                    FileTree::removeRecursively(destination);
                    QFile file(source);
                    if (!file.copy(destination))
                        return AppError{QStringLiteral("QFile"), static_cast<int>(file.error()),
                                        file.errorString()};
                }
                Expected<AnalysisRecord> record = ZentropeEngine::unzipAndInspect(destination, options);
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
    QList<AnalysisRecord> list = m_analyses;
    list.removeIf([&](const AnalysisRecord &r) { return r.id == record.id; });
    setAnalyses(list);

    const QString id = UuidText::canonical(record.id);
    FileTree::removeRecursively(AppPaths::child(QStringLiteral("work")) + QStringLiteral("/browse-") + id);
    QFile::remove(AppPaths::child(QStringLiteral("icons")) + QLatin1Char('/') + id + QStringLiteral(".png"));
    refreshCacheStats();

    if (m_selectedAnalysis && m_selectedAnalysis->id == record.id)
        setSelectedAnalysis(m_analyses.isEmpty() ? std::nullopt
                                                 : std::optional<AnalysisRecord>(m_analyses.first()));
    saveAnalyses();
}

void AppModel::refreshCacheStats()
{
    const AppPaths::DirectoryStats ipas = AppPaths::directoryStats(AppPaths::child(QStringLiteral("ipas")));
    const AppPaths::DirectoryStats work = AppPaths::directoryStats(AppPaths::child(QStringLiteral("work")));
    assign(m_cacheBytes, static_cast<qint64>(ipas.bytes + work.bytes), &AppModel::cacheBytesChanged);
    assign(m_cacheFileCount, ipas.files + work.files, &AppModel::cacheFileCountChanged);
}

void AppModel::clearCache()
{
    for (const QString &folder :
         {AppPaths::child(QStringLiteral("ipas")), AppPaths::child(QStringLiteral("work"))}) {
        const QDir dir(folder);
        if (!dir.exists())
            continue;
        const QStringList entries =
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &entry : entries)
            FileTree::removeRecursively(folder + QLatin1Char('/') + entry);
    }
    refreshCacheStats();
    log(QStringLiteral("Cache cleared"));
}

void AppModel::refreshSession()
{
    // No store account is wired in yet: there is no session to check.
}

void AppModel::waitForBackgroundWork()
{
    m_pool.waitForDone();
}
