#include "IpatoolRunner.h"

#include "CredentialStore.h"

#include "formats/Json.h"
#include "platform/ChildProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QUuid>

#include <algorithm>
#include <mutex>

namespace {

// Service and key together name the stored passphrase. With either changed, passphrase() would
// miss the old entry and create a new value, which does not fit a session file protected by the
// old one.
const QString credentialService = QStringLiteral("Zentrope");
const QString credentialKey = QStringLiteral("ipatool-keychain-passphrase");

// What a stream of the tool may hold at most; a chatty or runaway tool keeps its newest output.
constexpr qsizetype maxOutputBytes = 16 * 1024 * 1024;
// After the time limit the tool gets this long to end on SIGTERM before it is killed.
constexpr int terminateGraceMs = 500;

// All or nothing: one invalid sequence makes the whole text empty. Stateless also counts a
// character cut off at the end as an error.
QString decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder converts lazily, so the text must be built as a QString here before hasError()
    // can tell anything.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return QString();
    return text;
}

bool isLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Strips only spaces and tabs, since extractJSON has already cut the text at line breaks.
QString trimSpacesAndTabs(QStringView line)
{
    qsizetype begin = 0;
    qsizetype end = line.size();
    while (begin < end && (line[begin] == u' ' || line[begin] == u'\t'))
        ++begin;
    while (end > begin && (line[end - 1] == u' ' || line[end - 1] == u'\t'))
        --end;
    return line.mid(begin, end - begin).toString();
}

// Gives the absolute path, or an empty string as "not found". A symbolic link to an executable
// file passes; a folder does not, even with its execute bit set.
QString executableIfAny(const QString &path)
{
    const QFileInfo info(path);
    if (info.isFile() && info.isExecutable())
        return info.absoluteFilePath();
    return QString();
}

QString programFolder()
{
    // The running program with symbolic links resolved, as the first argument would give it.
    return QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath()).absolutePath();
}

// isFile() alone follows links, so links are ruled out first: a package path must be the file
// itself.
bool isRegularFile(const QString &path)
{
    const QFileInfo info(path);
    return !info.isSymLink() && info.isFile();
}

// A random UUID as text has 36 characters; without its four hyphens, 32 hexadecimal digits remain.
QString newPassphrase()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-'));
}

// A request for a two-factor code counts as an expired session too, because download has no way to
// pass a code and the user must sign in again.
bool mentionsExpiredSession(const IpatoolResult &result)
{
    if (result.needs2FA())
        return true;
    const QString text = (result.errorMessage() + QLatin1Char('\n') + result.standardOutput +
                          QLatin1Char('\n') + result.standardError)
                             .toLower();
    return text.contains(QLatin1String("password token is expired")) ||
           text.contains(QLatin1String("sign in to the itunes store"));
}

} // namespace

QString IpatoolResult::errorMessage() const
{
    // A key that is absent, not a string or empty is passed over, so {"error": "", "message": "x"}
    // gives "x".
    for (const QLatin1String key : {QLatin1String("error"), QLatin1String("message")}) {
        const QJsonValue value = json.value(key);
        if (value.isString() && !value.toString().isEmpty())
            return value.toString();
    }
    const QString output = (standardError + QLatin1Char('\n') + standardOutput).trimmed();
    if (!output.isEmpty())
        return output;
    return QStringLiteral("Request failed (%1)").arg(exitCode);
}

bool IpatoolResult::needs2FA() const
{
    // The parsed message is searched beside the raw streams because JSON escapes in the raw text
    // could hide a word. Lower case on both sides makes the match ignore case.
    const QString text =
        (errorMessage() + QLatin1Char('\n') + standardOutput + QLatin1Char('\n') + standardError).toLower();
    for (const QLatin1String word :
         {QLatin1String("2fa"), QLatin1String("auth-code"), QLatin1String("auth code"),
          QLatin1String("two-factor"), QLatin1String("two factor")}) {
        if (text.contains(word))
            return true;
    }
    return false;
}

IpatoolRunner::IpatoolRunner(Config config) : m_config(std::move(config)) {}

IpatoolRunner::Config IpatoolRunner::configFromEnvironment(const QString &stateFolder)
{
    // An unset variable reads as an empty string, which binaryURL() takes as "search for the
    // tool".
    return {stateFolder, qEnvironmentVariable("ZENTROPE_IPATOOL")};
}

void IpatoolRunner::setNoticeHandler(std::function<void(const QString &)> handler)
{
    std::lock_guard lock(m_mutex);
    m_noticeHandler = std::move(handler);
}

void IpatoolRunner::notify(const QString &message) const
{
    // The handler is copied under the lock and called after its release, so a handler that calls
    // setNoticeHandler() does not deadlock on m_mutex.
    std::function<void(const QString &)> handler;
    {
        std::lock_guard lock(m_mutex);
        handler = m_noticeHandler;
    }
    if (handler)
        handler(message);
}

Expected<QString> IpatoolRunner::binaryURL() const
{
    const AppError missing =
        AppError::zentrope(2, QStringLiteral("Download helper is missing. Rebuild the app."));
    if (!m_config.toolPath.isEmpty()) {
        const QString found = executableIfAny(m_config.toolPath);
        // A configured path that is not an executable file ends in the error here, without falling
        // back to the search below.
        if (found.isEmpty())
            return missing;
        return found;
    }
    const QString folder = programFolder();
    for (const QString &candidate :
         {folder + QStringLiteral("/../libexec/zentrope/ipatool"), folder + QStringLiteral("/ipatool")}) {
        const QString found = executableIfAny(candidate);
        if (!found.isEmpty())
            return found;
    }
    // Where Linux users install the tool themselves.
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("ipatool"));
    if (!onPath.isEmpty())
        return onPath;
    return missing;
}

// Looks in memory first, then in the keyring, and creates a value only when both have none. Locks
// are taken in the order m_creation, m_mutex. m_creation stays held during the notice, so a notice
// handler must not call passphrase() or run() on the same thread.
QString IpatoolRunner::passphrase() const
{
    // One at a time, so that two runs starting together on a fresh installation agree on one value.
    std::lock_guard lock(m_creation);
    {
        std::lock_guard stateLock(m_mutex);
        if (m_ephemeralPassphrase)
            return *m_ephemeralPassphrase;
    }
    const CredentialStore::ReadResult stored = CredentialStore::read(credentialService, credentialKey);
    // An empty stored value counts as none and is replaced.
    if (stored.status == CredentialStore::Status::found && !stored.value.isEmpty())
        return stored.value;

    const QString created = newPassphrase();
    // A failed write ends like an unavailable keyring: the value is kept in memory. It is returned
    // as stored only once the write has succeeded.
    if (stored.status != CredentialStore::Status::unavailable &&
        CredentialStore::write(credentialService, credentialKey, created))
        return created;

    {
        // From now on each call returns this value before asking the keyring, so the passphrase
        // stays the same for this runner and the notice appears once.
        std::lock_guard stateLock(m_mutex);
        m_ephemeralPassphrase = created;
    }
    notify(QStringLiteral("No keyring is available: the store sign-in lasts until IPA Quorval quits"));
    return created;
}

// The four XDG paths are the subfolders that run() creates: a state folder "/x" gives "/x/state",
// "/x/data", "/x/config" and "/x/cache". Change both places together.
QList<std::pair<QString, QString>> IpatoolRunner::toolEnvironment() const
{
    const QString home = m_config.stateFolder;
    return {
        {QStringLiteral("HOME"), home},
        {QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state")},
        {QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data")},
        {QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config")},
        {QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache")},
        // A bus that cannot be reached: the tool then keeps its session in its own encrypted file.
        {QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
         QStringLiteral("unix:path=") + home + QStringLiteral("/no-session-bus")},
    };
}

// Searches from the last line upwards, so log lines and earlier objects before the final answer do
// not matter: of the lines {"a":1}, done, {"b":2}, the last is returned. An object must stand on a
// single line to be found.
std::optional<QJsonObject> IpatoolRunner::extractJSON(const QString &text)
{
    // These views point into `text` and hold no copy of it.
    QList<QStringView> lines;
    qsizetype start = 0;
    const QStringView view(text);
    // Runs one step past the end so that a last line without a line break is collected too. Empty
    // lines, such as the one between \r and \n, are dropped.
    for (qsizetype i = 0; i <= view.size(); ++i) {
        if (i == view.size() || isLineBreak(view[i])) {
            if (i > start)
                lines.append(view.mid(start, i - start));
            start = i + 1;
        }
    }
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString trimmed = trimSpacesAndTabs(*line);
        if (!trimmed.startsWith(QLatin1Char('{')))
            continue;
        const std::optional<QJsonValue> value = Json::parse(trimmed.toUtf8());
        if (value && value->isObject())
            return value->toObject();
    }
    return std::nullopt;
}

Expected<IpatoolResult> IpatoolRunner::run(const QStringList &arguments, double timeoutSeconds,
                                           const StopToken &stop) const
{
    // Resolved first, so that a missing tool leaves no folders behind and creates no passphrase.
    Expected<QString> binary = binaryURL();
    if (!binary)
        return binary.error();

    const QString home = m_config.stateFolder;
    // The parent comes first, so it is already private when its subfolders appear. Permissions are
    // set on every run, which also narrows folders that existed before.
    for (const QString &folder : {home, home + QStringLiteral("/state"), home + QStringLiteral("/data"),
                                  home + QStringLiteral("/config"), home + QStringLiteral("/cache")}) {
        QDir().mkpath(folder);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    ChildProcess::Options options;
    options.program = *binary;
    // The fixed options stand before the subcommand in `arguments`. The passphrase() call may wait
    // for the keyring, and that time is not part of the limit set below.
    options.arguments =
        QStringList{QStringLiteral("--non-interactive"), QStringLiteral("--format"), QStringLiteral("json"),
                    QStringLiteral("--keychain-passphrase"), passphrase()} +
        arguments;
    for (const auto &[name, value] : toolEnvironment())
        options.environment.append({name, value});
    // Clamped while still a double, because converting a value beyond the range of int is
    // undefined. 1200 s gives 1200000 ms; 3000000 s would be 3000000000 ms and becomes 2147483647.
    const double limitMs = std::clamp(timeoutSeconds * 1000.0, 0.0, 2147483647.0);
    options.deadlineMs = static_cast<int>(limitMs);
    options.terminateGraceMs = terminateGraceMs;
    options.maxOutputBytes = maxOutputBytes;
    options.stop = stop;

    Expected<ChildProcess::Result> finished = ChildProcess::run(options);
    if (!finished)
        return finished.error();
    // The time limit is checked before the stop, so a run marked with both reports the timeout.
    // download() recognises this error by its domain and code 3.
    if (finished->timedOut)
        return AppError::zentrope(3, QStringLiteral("The request timed out"));
    if (finished->stopped)
        return AppError::stopped();

    IpatoolResult result;
    result.standardOutput = decodeUtf8(finished->standardOutput);
    // Signal 9 gives 137, as a shell would report it, so a killed tool can never look like exit
    // code 0.
    result.standardError = decodeUtf8(finished->standardError);
    // A tool killed by a signal has no exit status; report it as a failure.
    result.exitCode = finished->exitedNormally() ? finished->exitCode : 128 + finished->signal;
    // Standard error is consulted only when standard output holds no JSON object at all.
    std::optional<QJsonObject> json = extractJSON(result.standardOutput);
    if (!json)
        json = extractJSON(result.standardError);
    result.json = json.value_or(QJsonObject());
    const QJsonValue success = result.json.value(QLatin1String("success"));
    // Only an explicit false overrules exit code 0. A missing "success", or one that is not a
    // boolean, leaves the decision to the exit code.
    result.success = result.exitCode == 0 && !(success.isBool() && !success.toBool());
    return result;
}

Expected<IpatoolResult> IpatoolRunner::login(const QString &email, const QString &password,
                                             const std::optional<QString> &authCode,
                                             const StopToken &stop) const
{
    QStringList arguments{QStringLiteral("auth"),       QStringLiteral("login"),
                          QStringLiteral("--email"),    email,
                          QStringLiteral("--password"), password};
    // An empty code is treated like none, so the option is never passed without a value.
    if (authCode && !authCode->isEmpty())
        arguments << QStringLiteral("--auth-code") << *authCode;
    Expected<IpatoolResult> result = run(arguments, loginTimeout, stop);
    if (!result)
        return result;
    // Tested before the failure below: a request for a code comes back as a result even when the
    // tool failed, so the caller can ask for the code and call again.
    if (result->needs2FA() || result->success)
        return result;
    return AppError{QStringLiteral("ipatool"), result->exitCode, result->errorMessage()};
}

QList<StoreApp> IpatoolRunner::parseApps(const QJsonObject &json)
{
    // Accepts an array only if each item is an object; one stray item rejects it all and "results"
    // is tried instead. An empty "apps" array is accepted, so "results" is then not read.
    const auto arrayOfObjects = [&](QLatin1String key) -> std::optional<QJsonArray> {
        const QJsonValue value = json.value(key);
        if (!value.isArray())
            return std::nullopt;
        const QJsonArray array = value.toArray();
        for (const QJsonValue &item : array)
            if (!item.isObject())
                return std::nullopt;
        return array;
    };
    std::optional<QJsonArray> list = arrayOfObjects(QLatin1String("apps"));
    if (!list)
        list = arrayOfObjects(QLatin1String("results"));
    QList<StoreApp> apps;
    if (!list)
        return apps;

    // The second key is read only when the first holds no string; an empty string under the first
    // key still wins.
    const auto text = [](const QJsonObject &object, QLatin1String first, QLatin1String second) {
        const QJsonValue a = object.value(first);
        if (a.isString())
            return std::optional<QString>(a.toString());
        const QJsonValue b = object.value(second);
        if (b.isString())
            return std::optional<QString>(b.toString());
        return std::optional<QString>();
    };
    for (const QJsonValue &item : *list) {
        const QJsonObject object = item.toObject();
        StoreApp app;
        app.id = Json::integer(object.value(QLatin1String("id"))).value_or(0);
        app.bundleId = text(object, QLatin1String("bundleID"), QLatin1String("bundleId")).value_or(QString());
        // An entry without a bundle id is dropped, whereas a missing id becomes 0 and a missing
        // name becomes the bundle id.
        if (app.bundleId.isEmpty())
            continue;
        app.name = text(object, QLatin1String("name"), QLatin1String("trackName")).value_or(app.bundleId);
        app.version = object.value(QLatin1String("version")).toString();
        app.price = object.value(QLatin1String("price")).toDouble(0.0);
        apps.append(app);
    }
    return apps;
}

Expected<QList<StoreApp>> IpatoolRunner::search(const QString &term, int limit, const StopToken &stop) const
{
    Expected<IpatoolResult> result =
        run({QStringLiteral("search"), term, QStringLiteral("--limit"), QString::number(limit)},
            searchTimeout, stop);
    if (!result)
        return result.error();
    // Code 4 marks a failed search whatever the exit code was; errors from run() keep their own
    // domain and code.
    if (!result->success)
        return AppError{QStringLiteral("ipatool"), 4, result->errorMessage()};
    return parseApps(result->json);
}

// Matches the error download() builds with code 6 from the tool's own message. An expired session
// gets code 9 there and so never matches.
bool IpatoolRunner::isLicenseRequired(const AppError &error)
{
    return error.domain == QLatin1String("ipatool") && error.code == 6 &&
           error.message.contains(QLatin1String("license is required"), Qt::CaseInsensitive);
}

// Clears leftovers, runs the tool, then looks for the package in three steps: the path the tool
// reports, the requested path, and last a file in the folder named after the bundle id.
Expected<QString> IpatoolRunner::download(const QString &bundleId, const QString &output, bool purchase,
                                          const StopToken &stop) const
{
    const QFileInfo target(output);
    const QString folder = target.absolutePath();
    if (!QDir().mkpath(folder))
        return AppError::system(EACCES, QStringLiteral("Cannot create %1").arg(folder));

    // The tool resumes from a partial file and, in some versions, patches an existing package in place:
    // leftovers of an earlier run (our own time limit leaves one) would make it write a corrupt package.
    const QString partial = output + QStringLiteral(".tmp");
    QFile::remove(output);
    QFile::remove(partial);

    QStringList arguments{QStringLiteral("download"), QStringLiteral("--bundle-identifier"), bundleId,
                          QStringLiteral("--output"), output};
    if (purchase)
        arguments << QStringLiteral("--purchase");
    Expected<IpatoolResult> result = run(arguments, downloadTimeout, stop);
    // Only a timeout removes the partial file at once. After any other error of run() it may stay
    // until the next download to the same path deletes it.
    if (!result) {
        if (result.error().domain == QLatin1String("Zentrope") && result.error().code == 3)
            QFile::remove(partial);
        return result.error();
    }
    if (!result->success) {
        // Checked before the general failure, so that the user gets the advice to sign in again
        // instead of the tool's raw message.
        if (mentionsExpiredSession(*result))
            return AppError{QStringLiteral("ipatool"), 9,
                            QStringLiteral("Session expired. Sign out and sign in again with a 2FA code.")};
        return AppError{QStringLiteral("ipatool"), 6, result->errorMessage()};
    }

    // The tool says where it wrote the package; only a file in the folder we gave counts.
    const QJsonValue reported = result->json.value(QLatin1String("output"));
    if (reported.isString() && !reported.toString().isEmpty()) {
        // A relative path is resolved against the current directory and an absolute one stays as
        // it is. The folder check below then refuses a file directly in any other folder,
        // including a subfolder.
        const QString path = QDir::current().absoluteFilePath(reported.toString());
        if (isRegularFile(path) && QFileInfo(path).absoluteDir() == QDir(folder))
            return QDir::cleanPath(path);
    }
    if (isRegularFile(output))
        return output;

    // Otherwise the tool's own naming, "<bundle id>_<id>_<version>.ipa": any other package of the folder
    // belongs to another app.
    QStringList candidates;
    // The underscore closes the bundle id: "com.acme.app_" does not match
    // "com.acme.app2_5_1.0.ipa", the package of another app.
    const QString prefix = bundleId + QLatin1Char('_');
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QFileInfo &entry : entries) {
        if (entry.suffix().toLower() == QLatin1String("ipa") && entry.fileName().startsWith(prefix) &&
            !entry.isSymLink())
            candidates.append(entry.absoluteFilePath());
    }
    // Sorted in descending order, so the choice among several matches does not depend on how the
    // folder was listed.
    std::sort(candidates.begin(), candidates.end(), std::greater<>());
    if (!candidates.isEmpty())
        return candidates.first();
    return AppError{QStringLiteral("ipatool"), 7, QStringLiteral("Download finished but no IPA was found")};
}
