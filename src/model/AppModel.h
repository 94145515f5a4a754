#pragma once

#include "HistoryStore.h"
#include "PackageCache.h"
#include "StoreFlows.h"

#include "engine/AnalysisRecord.h"
#include "engine/ZentropeEngine.h"
#include "platform/Expected.h"
#include "platform/StopToken.h"
#include "store/StoreApp.h"

#include <QObject>
#include <QStringList>
#include <QThreadPool>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

struct AppServices;
class IconStore;
class IpatoolRunner;

// The one observable model of the application: account state, store search, the analysis history and its
// selection, busy flag, status line and log, cache statistics and download progress. Lives on the UI
// thread; every field announces a change only when its value really changes.
//
// Long work runs as one operation at a time: every way of starting one (sign-in, sign-out, search,
// download, import) goes through runBusy, which refuses while another runs; imports asked for meanwhile
// wait in a queue and start in turn. Each operation has a stop token of its own, handed to the tool, the
// store requests and unzip; closing the model stops it and returns promptly. The history file and the
// store flows are kept by classes of their own (HistoryStore, StoreFlows); the model delegates to them.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString twoFactor READ twoFactor WRITE setTwoFactor NOTIFY twoFactorChanged)
    Q_PROPERTY(bool needs2FA READ needs2FA NOTIFY needs2FAChanged)
    Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY loggedInChanged)
    Q_PROPERTY(QString accountName READ accountName NOTIFY accountNameChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY accountEmailChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString status READ status NOTIFY statusChanged)
    Q_PROPERTY(QStringList logLines READ logLines NOTIFY logLinesChanged)
    Q_PROPERTY(qint64 cacheBytes READ cacheBytes NOTIFY cacheBytesChanged)
    Q_PROPERTY(int cacheFileCount READ cacheFileCount NOTIFY cacheFileCountChanged)

public:
    static constexpr int maxLogLines = 400;

    // Work that runs off the UI thread under the operation's stop token; on success it returns the step
    // that applies its result to the model on the UI thread (or nothing to apply).
    using UiStep = std::function<void()>;
    using BusyWork = std::function<Expected<UiStep>(const StopToken &stop)>;

    // Loads the history from the support folder, selects its newest record, starts the session check
    // and counts the cache. `services` must outlive the model.
    explicit AppModel(AppServices &services, QObject *parent = nullptr);
    // The same with services of its own, made as the application makes them (for tests and tools; the
    // application hands the model the ones it made).
    explicit AppModel(QObject *parent = nullptr);
    // Stops the running operation and the session check, and waits only for them to notice (and for the
    // cache's short walks).
    ~AppModel() override;

    // The icons of the history's records, for the views.
    IconStore *icons() const { return m_icons; }

    QString email() const { return m_email; }
    QString password() const { return m_password; }
    QString twoFactor() const { return m_twoFactor; }
    bool needs2FA() const { return m_needs2FA; }
    bool loggedIn() const { return m_loggedIn; }
    QString accountName() const { return m_accountName; }
    QString accountEmail() const { return m_accountEmail; }
    QString query() const { return m_query; }
    const QList<StoreApp> &results() const { return m_results; }
    const std::optional<StoreApp> &selectedApp() const { return m_selectedApp; }
    const QList<AnalysisRecord> &analyses() const { return m_analyses; }
    const std::optional<AnalysisRecord> &selectedAnalysis() const { return m_selectedAnalysis; }
    bool busy() const { return m_busy; }
    QString status() const { return m_status; }
    QStringList logLines() const { return m_logLines; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    qint64 cacheBytes() const { return m_cacheBytes; }
    int cacheFileCount() const { return m_cacheFileCount; }
    const std::optional<qint64> &downloadedBytes() const { return m_downloadedBytes; }
    const std::optional<qint64> &downloadTotalBytes() const { return m_downloadTotalBytes; }

    void setEmail(const QString &value);
    void setPassword(const QString &value);
    void setTwoFactor(const QString &value);
    void setNeeds2FA(bool value);
    void setLoggedIn(bool value);
    void setAccountName(const QString &value);
    void setAccountEmail(const QString &value);
    void setQuery(const QString &value);
    void setResults(const QList<StoreApp> &value);
    void setSelectedApp(const std::optional<StoreApp> &value);
    void setSelectedAnalysis(const std::optional<AnalysisRecord> &value);
    void setErrorMessage(const std::optional<QString> &value);
    void setDownloadedBytes(const std::optional<qint64> &value);
    void setDownloadTotalBytes(const std::optional<qint64> &value);

    // Appends "[<UTC time>] message" to the log (keeping the newest 400) and shows the message as status.
    void log(const QString &message);
    // Unless an operation runs already (then it returns false and does nothing): sets busy, logs `label`
    // and runs `work` on a background thread with a stop token of its own; a failure becomes errorMessage
    // and an "Error: " log line; busy is cleared when it has ended. Returns at once.
    bool runBusy(const QString &label, BusyWork work);
    // Writes the history to "analyses.json", replacing the file atomically. Failures are ignored.
    void saveAnalyses();
    // Copies a local IPA into a folder of its own in the package cache, analyses it and puts the record at
    // the top of the history: at once when no operation runs, else when its turn in the queue of imports
    // comes.
    void importIPA(const QUrl &url);
    // Imports that wait for the running operation, oldest first.
    QStringList pendingImports() const { return m_pendingImports; }
    // Removes the record from the history, with its icon and browse folder; its package stays cached.
    void deleteAnalysis(const AnalysisRecord &record);
    // Counts the cache in the background; cacheBytes and cacheFileCount follow.
    void refreshCacheStats();
    // Empties the ipas and work folders in the background, then logs "Cache cleared"; the history and
    // icons stay.
    void clearCache();
    // Asks the download tool for its session and updates loggedIn, accountName and accountEmail in the
    // background; started once when the model is created. Reports nothing.
    void refreshSession();
    // Signs in with email, password and (when not empty) twoFactor; a two-factor request sets needs2FA.
    void login();
    // Ends the tool's session; the model is signed out afterwards whatever the tool answered.
    void logout();
    // Searches the catalogue (and the account's own store when signed in) for the trimmed query.
    void search();
    // Downloads the selected app into the package cache, with progress, and analyses it.
    void downloadAndAnalyze();

    // Puts a finished analysis at the top of the history and selects it (both the import and the
    // download flow end here).
    void addAnalysis(const AnalysisRecord &record);

    // Options for the analysis engine: the work and icons folders of the support folder.
    ZentropeEngine::Options engineOptions() const;
    // Finds the app icon in an analysed bundle; none is saved while this is empty.
    void setIconFinder(ZentropeEngine::IconFinder finder) { m_iconFinder = std::move(finder); }

    // Waits until every background task has finished, and applies the cache's counts (for tests).
    void waitForBackgroundWork();

signals:
    void emailChanged();
    void passwordChanged();
    void twoFactorChanged();
    void needs2FAChanged();
    void loggedInChanged();
    void accountNameChanged();
    void accountEmailChanged();
    void queryChanged();
    void resultsChanged();
    void selectedAppChanged();
    void analysesChanged();
    void selectedAnalysisChanged();
    void busyChanged();
    void statusChanged();
    void logLinesChanged();
    void errorMessageChanged();
    void cacheBytesChanged();
    void cacheFileCountChanged();
    void downloadedBytesChanged();
    void downloadTotalBytesChanged();
    void pendingImportsChanged();
    // A download has finished and its package is being analysed: the moment for the notification sound.
    void downloadFinished();

private:
    AppModel(std::unique_ptr<AppServices> owned, QObject *parent);
    // What both public constructors do once the services are in place.
    void setUp();

    template <typename T> void assign(T &field, const T &value, void (AppModel::*changed)());
    void setBusy(bool value);
    // Starts the oldest waiting import when no operation runs.
    void startNextImport();
    void startImport(const QString &source);
    void setAnalyses(const QList<AnalysisRecord> &value);
    void loadAnalyses();

    QString m_email;
    QString m_password;
    QString m_twoFactor;
    bool m_needs2FA = false;
    bool m_loggedIn = false;
    QString m_accountName;
    QString m_accountEmail;
    QString m_query;
    QList<StoreApp> m_results;
    std::optional<StoreApp> m_selectedApp;
    QList<AnalysisRecord> m_analyses;
    std::optional<AnalysisRecord> m_selectedAnalysis;
    bool m_busy = false;
    QString m_status = QStringLiteral("Idle");
    QStringList m_logLines;
    std::optional<QString> m_errorMessage;
    qint64 m_cacheBytes = 0;
    int m_cacheFileCount = 0;
    std::optional<qint64> m_downloadedBytes;
    std::optional<qint64> m_downloadTotalBytes;

    std::unique_ptr<AppServices> m_ownServices; // only when none were handed to the model
    IpatoolRunner &m_runner;
    IconStore *m_icons;
    ZentropeEngine::IconFinder m_iconFinder;
    QStringList m_pendingImports;
    // Stopped when the model goes away; every operation's token and the session check's are sub-jobs.
    StopToken m_lifetime;
    // Declared before the pool, so that it outlives it: the pool's operations use the cache.
    PackageCache m_cache;
    QThreadPool m_pool;
    HistoryStore m_history;
    // Last, so that it is made once the services, the cache, the pool and the lifetime it uses are.
    StoreFlows m_flows;
};
