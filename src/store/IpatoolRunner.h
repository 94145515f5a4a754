#pragma once

#include "StoreApp.h"
#include "platform/Expected.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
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

// Starts the outside `ipatool` for sign-in, session, the account's own search and downloads. Every call
// blocks until the tool has ended or its time limit has passed: call from background tasks only.
//
// The tool runs with a private HOME and XDG folders inside our support folder and with no reachable
// session bus, so it always keeps its session in its own encrypted file (protected by our passphrase),
// never waits on a desktop keyring dialog and never shares state with the user's own ipatool.
// Command lines are never logged: they hold the password and the passphrase.
namespace IpatoolRunner {

inline constexpr double loginTimeout = 600;
inline constexpr double sessionTimeout = 30;
inline constexpr double searchTimeout = 60;
inline constexpr double downloadTimeout = 1200;

// The folder that becomes the tool's HOME (created 0700 when needed). By default "ipatool" in the
// support folder.
void setStateFolder(const QString &folder);
QString stateFolder();

// Receives one-time notices for the user (from any thread), e.g. that no keyring could keep the
// passphrase.
void setNoticeHandler(std::function<void(const QString &)> handler);

// The tool's executable: beside the program (or in its libexec folder), then ".build/ipatool" and
// "mac/.build/ipatool" below the working directory, then "ipatool" on PATH.
Expected<QString> binaryURL();

// Runs the tool with the fixed prefix and `arguments`. Fails only when the tool is missing, cannot be
// started, passes its time limit or is stopped (Cancellation::stopAll ends it as its time limit would);
// a failing tool is a result whose `success` is false.
Expected<IpatoolResult> run(const QStringList &arguments, double timeoutSeconds);

// Signs in; a two-factor request is a result (check `needs2FA`), other failures are errors.
Expected<IpatoolResult> login(const QString &email, const QString &password,
                              const std::optional<QString> &authCode);
Expected<QList<StoreApp>> search(const QString &term, int limit);
// Downloads the app to `output` and returns the path of the package. Leftovers of an earlier run at
// `output` and `output`.tmp are deleted first. With `purchase`, the tool first gets a free app's licence.
Expected<QString> download(const QString &bundleId, const QString &output, bool purchase = false);

// True for the download error that means the account has no licence for the app yet.
bool isLicenseRequired(const AppError &error);

// Helpers, public for tests.
std::optional<QJsonObject> extractJSON(const QString &text);
QList<StoreApp> parseApps(const QJsonObject &json);
// The keychain passphrase, created and stored on first use (kept in memory only when no keyring
// answers).
QString passphrase();
// The environment the tool runs with: (name, value) pairs that replace ours.
QList<std::pair<QString, QString>> toolEnvironment();

} // namespace IpatoolRunner
