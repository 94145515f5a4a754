#pragma once

#include "StoreApp.h"
#include "platform/Expected.h"
#include "platform/StopToken.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

// The outcome of one run of the download tool.
struct IpatoolResult {
    bool success = false;
    QJsonObject json;       // the last JSON object line of the output; empty when there is none
    QString standardOutput; // decoded as UTF-8; empty when the bytes are not valid UTF-8
    QString standardError;
    int exitCode = 0;

    bool operator==(const IpatoolResult &) const = default;

    // The best text for the user: the JSON "error" or "message", else the raw output, else a fallback.
    QString errorMessage() const;
    // True when the output shows that the store wants a two-factor code.
    bool needs2FA() const;
};

// Starts the outside `ipatool` for sign-in, session, the account's own search and downloads. The
// application makes one runner and hands it to whatever needs the tool. Every call blocks until the tool
// has ended, its time limit has passed or its job is stopped: call from background tasks only. Calls from
// several threads at once are safe.
//
// The tool runs with a private HOME and XDG folders (the state folder) and with no reachable session bus,
// so it always keeps its session in its own encrypted file (protected by our passphrase), never waits on
// a desktop keyring dialog and never shares state with the user's own ipatool. Command lines are never
// logged: they hold the password and the passphrase.
class IpatoolRunner {
public:
    static constexpr double loginTimeout = 600;
    static constexpr double sessionTimeout = 30;
    static constexpr double searchTimeout = 60;
    static constexpr double downloadTimeout = 1200;

    struct Config {
        // Becomes the tool's HOME (created 0700 when needed).
        QString stateFolder;
        // When set, the tool is this file and nothing else: no folder is searched for it.
        QString toolPath;
    };

    explicit IpatoolRunner(Config config);
    IpatoolRunner(const IpatoolRunner &) = delete;
    IpatoolRunner &operator=(const IpatoolRunner &) = delete;

    // The configuration the application uses: the given state folder, and the tool named by the
    // environment variable ZENTROPE_IPATOOL when it is set (a file, never a folder to search).
    static Config configFromEnvironment(const QString &stateFolder);

    const Config &config() const { return m_config; }

    // Receives one-time notices for the user (from any thread), e.g. that no keyring could keep the
    // passphrase.
    void setNoticeHandler(std::function<void(const QString &)> handler);

    // The tool's executable: the configured file; else "ipatool" beside the program (or in its libexec
    // folder), then on PATH. Never anything below the working directory, which may belong to anyone.
    Expected<QString> binaryURL() const;

    // Runs the tool with the fixed prefix and `arguments`. Fails only when the tool is missing, cannot be
    // started, passes its time limit ("Zentrope"/3) or its job is stopped (AppError::stopped); a failing tool
    // is a result whose `success` is false.
    Expected<IpatoolResult> run(const QStringList &arguments, double timeoutSeconds,
                                const StopToken &stop = {}) const;

    // Signs in; a two-factor request is a result (check `needs2FA`), other failures are errors.
    Expected<IpatoolResult> login(const QString &email, const QString &password,
                                  const std::optional<QString> &authCode, const StopToken &stop = {}) const;
    Expected<QList<StoreApp>> search(const QString &term, int limit, const StopToken &stop = {}) const;
    // Downloads the app to `output` and returns the path of the package. Leftovers of an earlier run at
    // `output` and `output`.tmp are deleted first. With `purchase`, the tool first gets a free app's
    // licence.
    Expected<QString> download(const QString &bundleId, const QString &output, bool purchase = false,
                               const StopToken &stop = {}) const;

    // The keychain passphrase, created and stored on first use (kept in memory only when no keyring
    // answers).
    QString passphrase() const;
    // The environment the tool runs with: (name, value) pairs that replace ours.
    QList<std::pair<QString, QString>> toolEnvironment() const;

    // True for the download error that means the account has no licence for the app yet.
    static bool isLicenseRequired(const AppError &error);
    // Helpers, public for tests.
    static std::optional<QJsonObject> extractJSON(const QString &text);
    static QList<StoreApp> parseApps(const QJsonObject &json);

private:
    void notify(const QString &message) const;

    const Config m_config;
    mutable std::mutex m_mutex;    // guards the two fields below
    mutable std::mutex m_creation; // one passphrase creation at a time
    std::function<void(const QString &)> m_noticeHandler;
    mutable std::optional<QString> m_ephemeralPassphrase; // only when no keyring keeps it
};
