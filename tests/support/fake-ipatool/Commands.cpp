/*
 * Plays out one command of the tool: run() picks the function for the parsed command and hands it
 * the name of an outcome. "auto" derives the answer from the scenario's credentials or the stored
 * session, while other names force a particular answer. Each function prints through the context
 * and returns an exit status, or no value when it does not know the outcome's name. A successful
 * login writes the session that later "auto" calls of info and search require, and revoke removes
 * it.
 */
#include "Commands.h"

#include "AppCatalog.h"
#include "Download.h"
#include "JsonText.h"
#include "Posix.h"

#include <QCryptographicHash>
#include <QDir>
#include <QUrl>

#include <cctype>
#include <cerrno>
#include <unistd.h>

namespace Commands {

namespace {

const QString kTwoFactorMessage = QStringLiteral(
    "2FA code is required; run the command again and supply a code using the `--auth-code` flag");
const QString kPreparing = QStringLiteral("preparing authentication; the first login may take a few minutes");
const QString kPassphraseForSave = QStringLiteral(
    "failed to save account in keychain: failed to set item: keychain passphrase is required when "
    "not running in interactive mode; use the \"--keychain-passphrase\" flag");

// A scenario secret is either the value itself or "sha256:<hex>" of it.
bool matches(const QJsonObject &credentials, const char *key, const QByteArray &given)
{
    const QString expected = credentials.value(QLatin1String(key)).toString();
    const QString hashKey = QLatin1String(key) + QStringLiteral("Sha256");
    // The separate hash key, such as "passwordSha256", wins over the plain one, and the "sha256:"
    // prefix is looked at next. The expected digest is lowercased because toHex() writes
    // lowercase.
    if (credentials.contains(hashKey))
        return QCryptographicHash::hash(given, QCryptographicHash::Sha256).toHex() ==
               credentials.value(hashKey).toString().toLower().toLatin1();
    if (expected.startsWith(QStringLiteral("sha256:")))
        return QCryptographicHash::hash(given, QCryptographicHash::Sha256).toHex() ==
               expected.mid(7).toLower().toLatin1();
    return expected.toUtf8() == given;
}

bool hasExpected(const QJsonObject &credentials, const char *key)
{
    // Tells "nothing expected" apart from "expects an empty value". Without an expectation,
    // decideLogin() accepts whatever password or code is given.
    return credentials.contains(QLatin1String(key)) ||
           credentials.contains(QLatin1String(key) + QStringLiteral("Sha256"));
}

// Apple's answers, from the password and code given: see the table of the login outcomes.
QString decideLogin(const Context &context, const QByteArray &password, const QByteArray &code)
{
    const QJsonObject &credentials = context.controls.credentials;
    // A scenario that names no password accepts any.
    const bool passwordRight =
        !hasExpected(credentials, "password") || matches(credentials, "password", password);
    // An explicit setting decides; without one, a code is needed exactly when the scenario names
    // one.
    const bool codeNeeded = context.controls.requires2FA.value_or(hasExpected(credentials, "code"));
    // Without a code, a wrong password gets the same answer as a right one that still needs a
    // code. Only a call that brings a code can end in "wrong-password".
    if (code.isEmpty())
        return passwordRight && !codeNeeded ? QStringLiteral("ok") : QStringLiteral("twofactor");
    if (!passwordRight)
        return QStringLiteral("wrong-password");
    const bool codeRight = !hasExpected(credentials, "code") || matches(credentials, "code", code);
    // When no code is needed, a superfluous one does no harm, even if it differs from the
    // scenario's.
    return !codeNeeded || codeRight ? QStringLiteral("ok") : QStringLiteral("wrong-code");
}

QByteArray normalizedCode(const Context &context, QByteArray code)
{
    // From 2.2 a code typed as "123 456" is compared as "123456"; earlier versions keep the space,
    // so it does not match.
    if (context.controls.atLeast(2, 2))
        code.replace(' ', QByteArray());
    return code;
}

// One line from standard input, as the interactive code prompt reads it (bounded).
QByteArray readAnswer()
{
    QByteArray line;
    char ch = 0;
    // Reads single bytes so that nothing after the line break is taken from standard input. End of
    // input or a read error ends the line with what has arrived so far; an interrupted read is
    // repeated.
    while (line.size() < 256) {
        const ssize_t got = ::read(0, &ch, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || ch == '\n')
            break;
        line.append(ch);
    }
    return line.trimmed();
}

QString cacheFolder()
{
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    // A relative XDG_CACHE_HOME is ignored, as the XDG base directory rules require, and the
    // default below HOME is used.
    if (!cache.isEmpty() && QDir::isAbsolutePath(cache))
        return cache;
    return qEnvironmentVariable("HOME") + QStringLiteral("/.cache");
}

// From 2.4 the first login fetches support files; the marker says they are there.
void firstLoginDelay(Context &context, const QJsonObject &parameters)
{
    // A number in the outcome's parameters overrides the scenario-wide one; if it is missing or
    // not an integer, the latter applies.
    const qint64 ms =
        parameters.value(QStringLiteral("firstLoginMs")).toInteger(context.controls.firstLoginMs);
    if (ms <= 0 || !context.controls.atLeast(2, 4))
        return;
    const QString folder = cacheFolder() + QStringLiteral("/ipatool/sap/apple-assets-v2");
    const QString marker = folder + QStringLiteral("/ready");
    // The marker lies in the cache folder, not the session folder, so signing out does not bring
    // the delay back, but a fresh cache does.
    if (Posix::exists(marker))
        return;
    // Lines printed so far have to go out before the pause, so that a reader sees them while it
    // waits.
    context.output.flush();
    Posix::sleepMs(ms);
    // The marker is written only after the pause, so a process stopped during it leaves none and
    // the next login waits again. Failures here do not fail the login.
    Posix::makePath(folder, 0700);
    QFile file(marker);
    if (file.open(QIODevice::WriteOnly))
        file.write("fetched\n");
}

JsonLine accountLine(const QString &name, const QString &email)
{
    JsonLine line;
    line.text("name", name).text("email", email).flag("success", true);
    return line;
}

int saveAndReport(Context &context, const Session::Account &account)
{
    // The passphrase is first looked at here, after the login itself has succeeded, so a wrong
    // password or a missing code is reported before a missing passphrase. Even the interactive
    // case fails after its prompt, with the message for a missing terminal.
    if (context.invocation.passphrase.isEmpty()) {
        if (!context.invocation.nonInteractive) {
            context.prompt(QStringLiteral("enter keychain passphrase: "));
            return context.fail(
                QStringLiteral("failed to save account in keychain: failed to set item: failed to "
                               "read passphrase: inappropriate ioctl for device"));
        }
        return context.fail(kPassphraseForSave);
    }
    // The success line is printed only once the account is stored; a failed write yields the
    // failure line instead.
    if (const int error = Session::write(context.sessionFolder, account, context.invocation.passphrase);
        error != 0)
        return context.fail(
            QStringLiteral("failed to save account in keychain: failed to set item: open %1: %2")
                .arg(Session::accountPath(context.sessionFolder), Posix::errorText(error)));
    context.output.print(accountLine(account.name, account.email));
    return 0;
}

std::optional<int> login(Context &context, QString outcome, const QJsonObject &parameters)
{
    // Every name the chain below handles. An unlisted one is refused before anything is printed or
    // waited for. A new name needs a branch of its own as well, because whatever matches none ends
    // in the offline failure.
    static const QStringList known = {
        QStringLiteral("auto"),           QStringLiteral("ok"),           QStringLiteral("twofactor"),
        QStringLiteral("wrong-password"), QStringLiteral("wrong-code"),   QStringLiteral("disabled"),
        QStringLiteral("blank-success"),  QStringLiteral("keyring-dbus"), QStringLiteral("rate-limited"),
        QStringLiteral("offline"),        QStringLiteral("apple-404")};
    if (!known.contains(outcome))
        return std::nullopt;
    const Invocation &invocation = context.invocation;
    // Comes before the outcome is considered, so even a forced "ok" fails without a password. An
    // empty password counts as missing.
    if (!invocation.password || invocation.password->isEmpty()) {
        if (invocation.nonInteractive)
            return context.fail(QStringLiteral(
                "password is required when not running in interactive mode; use the \"--password\" flag"));
        context.prompt(QStringLiteral("enter password: "));
        return context.fail(QStringLiteral("failed to read password: inappropriate ioctl for device"));
    }
    // Printed ahead of the first-login delay, which then flushes it.
    if (context.controls.atLeast(2, 5))
        context.output.print(JsonLine().message(kPreparing));
    firstLoginDelay(context, parameters);
    QByteArray code = normalizedCode(context, invocation.authCode.value_or(QByteArray()));
    if (invocation.verbose) {
        JsonLine debug(JsonLine::Level::Debug);
        // Reading `email` directly relies on CommandLine::parse(), which reports a login without
        // it as a usage error; such an invocation must not get this far.
        debug.text("email", QString::fromUtf8(*invocation.email));
        // Up to 2.3 the real tool logs the password here; the stand-in shows where, never what.
        if (context.controls.atLeast(2, 4))
            debug.flag("authCodeProvided", !code.isEmpty());
        else
            debug.text("password", QStringLiteral("FAKE-REDACTED"));
        context.output.print(debug.message(QStringLiteral("logging in")));
    }
    // Only "auto" compares the credentials; a forced outcome stands whatever was typed.
    if (outcome == QStringLiteral("auto"))
        outcome = decideLogin(context, *invocation.password, code);
    // Applies to a forced "twofactor" too: an interactive call is asked for a code, and from then
    // on the credentials decide.
    if (outcome == QStringLiteral("twofactor") && !invocation.nonInteractive) {
        context.prompt(QStringLiteral("enter 2FA code: "));
        code = normalizedCode(context, readAnswer());
        if (code.isEmpty())
            return context.fail(QStringLiteral("auth code is required"));
        // With a code that is not empty, decideLogin() no longer answers "twofactor", so the
        // prompt appears at most once and the "twofactor" branch below is left to non-interactive
        // calls.
        outcome = decideLogin(context, *invocation.password, code);
    }

    const QString wrap = QStringLiteral("failed to log in: ");
    const QJsonObject &account = context.controls.account;
    if (outcome == QStringLiteral("ok")) {
        // Fields the scenario leaves out are filled in: the address from the command line, a fixed
        // name, and a storefront that countryOf() maps to "US".
        return saveAndReport(
            context, {account.value(QStringLiteral("email")).toString(QString::fromUtf8(*invocation.email)),
                      account.value(QStringLiteral("name")).toString(QStringLiteral("Jane Appleseed")),
                      account.value(QStringLiteral("storefront")).toString(QStringLiteral("143441-1,29"))});
    }
    // Stores an account with a blank name, no address and no storefront, yet reports success.
    // Given such an account, an "auto" search fails for lack of a country.
    if (outcome == QStringLiteral("blank-success"))
        return saveAndReport(context, {QString(), QStringLiteral(" "), QString()});
    // A missing code is no failure here: the message is an ordinary line and the exit status is 0.
    // Before 2.1 a line with "success" true and an empty name and address follows, so neither the
    // status nor that flag shows whether the login went through.
    if (outcome == QStringLiteral("twofactor")) {
        context.output.print(JsonLine().message(kTwoFactorMessage));
        if (!context.controls.atLeast(2, 1))
            context.output.print(accountLine(QString(), QString()));
        return 0;
    }
    // The outcome's "text" parameter can replace the message, for instance with a translated one.
    if (outcome == QStringLiteral("wrong-password"))
        return context.fail(context.legacyWrapped(
            wrap, parameters.value(QStringLiteral("text"))
                      .toString(QStringLiteral("Check the account information you entered and try again."))));
    if (outcome == QStringLiteral("wrong-code"))
        return context.fail(context.legacyWrapped(
            wrap, parameters.value(QStringLiteral("text")).toString(QStringLiteral("something went wrong"))));
    if (outcome == QStringLiteral("disabled"))
        return context.fail(context.legacyWrapped(wrap, QStringLiteral("account is disabled")));
    // Not wrapped as a login failure, because the message belongs to the step that saves the
    // account.
    if (outcome == QStringLiteral("keyring-dbus"))
        return context.fail(QStringLiteral(
            "failed to save account in keychain: failed to set item: Object does not exist at path “/”"));
    if (outcome == QStringLiteral("rate-limited"))
        return context.fail(context.legacyWrapped(
            wrap,
            QStringLiteral("rate limited by Apple (HTTP 429): too many requests; wait before trying again")));
    if (outcome == QStringLiteral("apple-404"))
        return context.fail(context.legacyWrapped(
            wrap,
            QStringLiteral("request failed: unexpected response from Apple (HTTP 404): 404 Not Found 404 Not "
                           "Found Apple")));
    // offline
    return context.fail(context.legacyWrapped(
        wrap,
        QStringLiteral("failed to get bag: failed to send http request: request failed: Get "
                       "\"https://init.itunes.apple.com/bag.xml?guid=0A1B2C3D4E5F\": failed to make round "
                       "trip: dial tcp: lookup init.itunes.apple.com: no such host")));
}

// The named outcomes that stand for a session state, whatever the session really is.
std::optional<int> sessionOutcome(Context &context, const QString &outcome)
{
    if (outcome == QStringLiteral("not-signed-in"))
        return context.fail(Context::sessionError(Session::Status::Missing));
    if (outcome == QStringLiteral("passphrase-required"))
        return context.fail(Context::sessionError(Session::Status::NeedsPassphrase));
    if (outcome == QStringLiteral("wrong-passphrase"))
        return context.fail(Context::sessionError(Session::Status::WrongPassphrase));
    return std::nullopt;
}

std::optional<int> info(Context &context, const QString &outcome)
{
    // Forced session states come first, without looking at the stored session.
    if (auto status = sessionOutcome(context, outcome))
        return status;
    if (outcome == QStringLiteral("auto")) {
        Session::Account account;
        // A value from requireSession() is the exit status of a call that cannot go on; without
        // one, `account` is ready for use.
        if (auto status = context.requireSession(&account))
            return status;
        context.output.print(accountLine(account.name, account.email));
        return 0;
    }
    // Answers from the scenario's account without needing a session, unlike "auto".
    if (outcome == QStringLiteral("ok")) {
        const QJsonObject &account = context.controls.account;
        context.output.print(
            accountLine(account.value(QStringLiteral("name")).toString(QStringLiteral("Jane Appleseed")),
                        account.value(QStringLiteral("email")).toString(QStringLiteral("jane@example.com"))));
        return 0;
    }
    if (outcome == QStringLiteral("blank")) {
        context.output.print(accountLine(QStringLiteral(" "), QString()));
        return 0;
    }
    if (outcome == QStringLiteral("unlock-dialog")) {
        // Like a keyring waiting for its desktop unlock dialog.
        context.output.flush();
        Posix::sleepForever();
    }
    return std::nullopt;
}

std::optional<int> revoke(Context &context, const QString &outcome)
{
    if (outcome == QStringLiteral("auto") || outcome == QStringLiteral("ok")) {
        const int error = Session::remove(context.sessionFolder);
        // A forced "ok" still removes the session but reports success even if that failed; "auto"
        // passes the error on.
        if (error != 0 && outcome == QStringLiteral("auto"))
            return context.fail(
                QStringLiteral("failed to remove account from keychain: failed to remove item: remove %1: %2")
                    .arg(Session::accountPath(context.sessionFolder), Posix::errorText(error)));
        context.output.print(JsonLine().flag("success", true));
        return 0;
    }
    if (outcome == QStringLiteral("secret-service-missing"))
        return context.fail(
            QStringLiteral("failed to remove account from keychain: failed to remove item: The "
                           "specified item could not be found in the keyring"));
    return std::nullopt;
}

// The storefront's country, as the real tool maps it; empty when it has no mapping.
QString countryOf(const QString &storefront)
{
    static const QList<std::pair<QString, QString>> countries = {
        {QStringLiteral("143441"), QStringLiteral("US")}, {QStringLiteral("143443"), QStringLiteral("DE")},
        {QStringLiteral("143444"), QStringLiteral("GB")}, {QStringLiteral("143442"), QStringLiteral("FR")},
        {QStringLiteral("143462"), QStringLiteral("JP")}, {QStringLiteral("143465"), QStringLiteral("CN")},
        {QStringLiteral("143455"), QStringLiteral("CA")}, {QStringLiteral("143460"), QStringLiteral("AU")}};
    // Keeps the part before the first "-" or ",": "143441-1,29" and "143441,29" both become
    // "143441". An empty storefront matches no entry.
    const QString id = storefront.section(u'-', 0, 0).section(u',', 0, 0);
    for (const auto &[storefrontId, country] : countries) {
        if (storefrontId == id)
            return country;
    }
    return {};
}

// Go's query escaping: spaces become "+", everything but the unreserved characters is percent-encoded.
QString queryEscaped(const QByteArray &text)
{
    QString out;
    for (const char ch : text) {
        // The text is escaped byte by byte, so a UTF-8 "ü" becomes "%C3%BC". The cast matters
        // because std::isalnum() is undefined for negative values, which a plain char can hold.
        const auto byte = static_cast<unsigned char>(ch);
        if (std::isalnum(byte) || ch == '-' || ch == '_' || ch == '.' || ch == '~')
            out += QLatin1Char(ch);
        else if (ch == ' ')
            out += u'+';
        else
            out += QStringLiteral("%%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

int searchResults(Context &context, bool webServiceShape)
{
    QList<App> apps = AppCatalog::apps(context.controls);
    // A negative limit gives no apps and one beyond the list gives them all; without the clamp,
    // first() would be called out of range.
    apps = apps.first(std::clamp<qsizetype>(context.invocation.limit, 0, apps.size()));
    QByteArray list = "[";
    for (qsizetype i = 0; i < apps.size(); ++i)
        list += (i > 0 ? "," : "") +
                (webServiceShape ? AppCatalog::webServiceJson(apps.at(i)) : AppCatalog::json(apps.at(i)));
    // Filler apps raise `count` along with the list, so the two agree in the printed line. They
    // ignore the limit: with "--limit 0" and padding asked for, the list consists of filler alone,
    // and the count of 0 keeps a comma from leading it.
    qsizetype count = apps.size();
    // One oversized line, as thousands of results make.
    for (int i = 0; list.size() < context.searchPadBytes; ++i, ++count)
        list += (count > 0 ? "," : "") + AppCatalog::json(AppCatalog::filler(i));
    list += ']';
    context.output.print(JsonLine().integer("count", count).raw(webServiceShape ? "results" : "apps", list));
    return 0;
}

std::optional<int> search(Context &context, const QString &outcome)
{
    if (auto status = sessionOutcome(context, outcome))
        return status;
    const QString badStorefront =
        QStringLiteral("country code is invalid: country code mapping for store front (%1) was not found");
    if (outcome == QStringLiteral("auto")) {
        Session::Account account;
        if (auto status = context.requireSession(&account))
            return status;
        // The country serves only as a check; the list of results is the same for every storefront
        // that has one.
        if (countryOf(account.storefront).isEmpty())
            return context.fail(badStorefront.arg(account.storefront));
        return searchResults(context, false);
    }
    // The forced shapes need neither a session nor a valid storefront, but the limit still
    // applies.
    if (outcome == QStringLiteral("ok"))
        return searchResults(context, false);
    if (outcome == QStringLiteral("results-shape"))
        return searchResults(context, true);
    if (outcome == QStringLiteral("empty")) {
        context.output.print(JsonLine().integer("count", 0).raw("apps", "[]"));
        return 0;
    }
    // The storefront is left empty in the message, as for an account that has none.
    if (outcome == QStringLiteral("bad-storefront"))
        return context.fail(badStorefront.arg(QString()));
    if (outcome == QStringLiteral("http-error"))
        return context.fail(QStringLiteral("request failed"));
    if (outcome == QStringLiteral("offline"))
        // Built by concatenation: the URL's own "%2C" must not be taken for a placeholder.
        return context.fail(
            QStringLiteral("request failed: request failed: Get \"https://itunes.apple.com/search?"
                           "country=US&entity=software%2CiPadSoftware&limit=") +
            QString::number(context.invocation.limit) + QStringLiteral("&media=software&term=") +
            queryEscaped(context.invocation.term) +
            QStringLiteral("\": failed to make round trip: dial tcp: lookup itunes.apple.com: no "
                           "such host"));
    return std::nullopt;
}

} // namespace

std::optional<int> run(Context &context, const QString &outcome, const QJsonObject &parameters)
{
    switch (context.invocation.command) {
    case Command::AuthLogin:
        return login(context, outcome, parameters);
    case Command::AuthInfo:
        return info(context, outcome);
    case Command::AuthRevoke:
        return revoke(context, outcome);
    case Command::Search:
        return search(context, outcome);
    case Command::Download:
        // Download shares the forced session states with info and search; Download::run() gets
        // only the other names.
        if (auto status = sessionOutcome(context, outcome))
            return status;
        return Download::run(context, outcome, parameters);
    // Without a command there is no outcome to play, so the result is the same as for an unknown
    // name.
    case Command::None:
        break;
    }
    return std::nullopt;
}

} // namespace Commands
