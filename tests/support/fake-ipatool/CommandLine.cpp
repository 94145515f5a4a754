/*
 * Turns an argument list into an Invocation in two passes. The first finds the words that name the
 * command, which decides the flags allowed in the emulated version; the second parses the flags in
 * order and gathers the operands. Problems end up as text in `error`, and help or a usage error
 * ends the work early, so later checks can rely on the flags having parsed. secretSpans() scans
 * the arguments on its own and does not depend on that result.
 */
#include "CommandLine.h"

#include <QStringList>

namespace CommandLine {

namespace {

// `name` is stored without its dashes, and a `shorthand` of 0 means there is no short form. A flag
// with `takesValue` false is a boolean, which can still be given a value with "=".
struct Flag {
    const char *name;
    char shorthand;
    bool takesValue;
};

const Flag kGlobalFlags[] = {{"format", 0, true},
                             {"non-interactive", 0, false},
                             {"keychain-passphrase", 0, true},
                             {"verbose", 0, false},
                             {"help", 'h', false}};
const Flag kLoginFlags[] = {{"email", 'e', true}, {"password", 'p', true}, {"auth-code", 0, true}};
const Flag kSearchFlags[] = {{"limit", 'l', true}};
const Flag kDownloadFlags[] = {
    {"bundle-identifier", 'b', true}, {"app-id", 'i', true}, {"output", 'o', true}, {"purchase", 0, false},
    {"external-version-id", 0, true}, {"platform", 0, true}};
// Accepted only while no command is recognised. forEachFlag() leaves this table out, which makes
// no difference to its callers: they ask only about flags that take a value.
const Flag kRootFlags[] = {{"version", 0, false}};

template <typename Visit> void forEachFlag(Visit visit)
{
    for (const Flag &flag : kGlobalFlags)
        visit(flag);
    for (const Flag &flag : kLoginFlags)
        visit(flag);
    for (const Flag &flag : kSearchFlags)
        visit(flag);
    for (const Flag &flag : kDownloadFlags)
        visit(flag);
}

// Asks about the flags of all commands and versions at once, since it is needed before the command
// is known.
bool takesValueAnywhere(QByteArrayView name)
{
    bool found = false;
    forEachFlag([&](const Flag &flag) { found = found || (flag.takesValue && name == flag.name); });
    return found;
}

bool shorthandTakesValue(char shorthand)
{
    bool found = false;
    forEachFlag([&](const Flag &flag) { found = found || (flag.takesValue && flag.shorthand == shorthand); });
    return found;
}

// The flags a command accepts in the emulated release.
QList<Flag> flagsFor(Command command, const Version &emulate)
{
    QList<Flag> flags;
    for (const Flag &flag : kGlobalFlags) {
        // 2.1.2 rejected the passphrase everywhere.
        if (QByteArrayView(flag.name) == "keychain-passphrase" && emulate == Version{2, 1, 2})
            continue;
        flags.append(flag);
    }
    switch (command) {
    case Command::AuthLogin:
        for (const Flag &flag : kLoginFlags)
            flags.append(flag);
        break;
    case Command::Search:
        for (const Flag &flag : kSearchFlags)
            flags.append(flag);
        break;
    case Command::Download:
        for (const Flag &flag : kDownloadFlags) {
            // A flag newer than the emulated release is left out of the list, so parsing reports
            // it as unknown, just like a misspelt one: "--app-id" under 2.1.4 gives "unknown flag:
            // --app-id".
            const QByteArrayView name(flag.name);
            if ((name == "app-id" && emulate < Version{2, 1, 5}) ||
                (name == "external-version-id" && emulate < Version{2, 2, 0}) ||
                (name == "platform" && emulate < Version{2, 3, 1}))
                continue;
            flags.append(flag);
        }
        break;
    case Command::None:
        for (const Flag &flag : kRootFlags)
            flags.append(flag);
        break;
    case Command::AuthInfo:
    case Command::AuthRevoke:
        break;
    }
    return flags;
}

// The indexes of the arguments that are not flags or flag values, which name the command and its operands.
QList<qsizetype> wordIndexes(const QList<QByteArray> &arguments)
{
    QList<qsizetype> words;
    bool operandsOnly = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray &argument = arguments.at(i);
        // A lone "-" is an ordinary word, and after "--" so is everything else, even with leading
        // dashes.
        if (operandsOnly || argument == "-" || !argument.startsWith('-')) {
            words.append(i);
        } else if (argument == "--") {
            operandsOnly = true;
        } else if (argument.startsWith("--")) {
            // The value after a flag must not be mistaken for the command: in "--limit 3 search
            // maps" the 3 is skipped and the words are "search" and "maps". With "=" the value is
            // in the same argument and nothing is skipped. A flag found in no table skips nothing
            // either.
            if (!argument.contains('=') && takesValueAnywhere(QByteArrayView(argument).sliced(2)))
                ++i;
        } else if (argument.size() == 2 && shorthandTakesValue(argument.at(1))) {
            ++i;
        }
    }
    return words;
}

std::optional<bool> parseBool(const QByteArray &text)
{
    // Exact spellings only: "yes" or "tRUE" is neither list's and gives no value, which the caller
    // reports as a usage error.
    static const QList<QByteArray> yes = {"1", "t", "T", "TRUE", "true", "True"};
    static const QList<QByteArray> no = {"0", "f", "F", "FALSE", "false", "False"};
    if (yes.contains(text))
        return true;
    if (no.contains(text))
        return false;
    return std::nullopt;
}

std::optional<qint64> parseInteger(const QByteArray &text)
{
    bool ok = false;
    // Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8. Text that is no number
    // or does not fit in 64 bits gives no value.
    const qint64 value = text.toLongLong(&ok, 0);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

QString flagLabel(const Flag &flag)
{
    // With a shorthand the label reads "-l, --limit", without one "--app-id"; the error messages
    // quote it in this form.
    const QString name = QStringLiteral("--") + QLatin1String(flag.name);
    return flag.shorthand ? QStringLiteral("-") + QLatin1Char(flag.shorthand) + QStringLiteral(", ") + name
                          : name;
}

// Stores one flag's value; a usage error text when the value is not acceptable.
QString apply(Invocation &invocation, const Flag &flag, const QByteArray &value)
{
    const QByteArrayView name(flag.name);
    // Boolean flags come through here with "true" when no value was written, so "--verbose" and
    // "--verbose=true" are the same and "--verbose=false" switches it off again.
    if (!flag.takesValue) {
        const auto on = parseBool(value);
        if (!on)
            return QStringLiteral(
                       "invalid argument \"%1\" for \"%2\" flag: strconv.ParseBool: parsing \"%1\": "
                       "invalid syntax")
                .arg(QString::fromUtf8(value), flagLabel(flag));
        if (name == "non-interactive")
            invocation.nonInteractive = *on;
        else if (name == "verbose")
            invocation.verbose = *on;
        else if (name == "help")
            invocation.help = *on;
        else if (name == "version")
            invocation.version = *on;
        return {};
    }
    // The format is only checked here; wantsJson() has already made the choice. A flag that
    // matches no branch, such as "platform", is accepted without its value being stored.
    if (name == "format") {
        if (value != "json" && value != "text")
            return QStringLiteral(
                       "invalid argument \"%1\" for \"--format\" flag: valid values are text, json")
                .arg(QString::fromUtf8(value));
    } else if (name == "keychain-passphrase") {
        invocation.passphrase = value;
    } else if (name == "email") {
        invocation.email = value;
    } else if (name == "password") {
        invocation.password = value;
    } else if (name == "auth-code") {
        invocation.authCode = value;
    } else if (name == "bundle-identifier") {
        invocation.bundleId = value;
    } else if (name == "output") {
        invocation.output = value;
    } else if (name == "limit" || name == "app-id") {
        const auto number = parseInteger(value);
        if (!number)
            return QStringLiteral(
                       "invalid argument \"%1\" for \"%2\" flag: strconv.ParseInt: parsing \"%1\": "
                       "invalid syntax")
                .arg(QString::fromUtf8(value), flagLabel(flag));
        if (name == "limit")
            invocation.limit = *number;
        else
            invocation.appId = *number;
    }
    return {};
}

const Flag *findLong(const QList<Flag> &flags, QByteArrayView name)
{
    for (const Flag &flag : flags) {
        if (name == flag.name)
            return &flag;
    }
    return nullptr;
}

const Flag *findShort(const QList<Flag> &flags, char shorthand)
{
    for (const Flag &flag : flags) {
        // Flags without a shorthand hold 0, so they are ruled out before the comparison.
        if (flag.shorthand && flag.shorthand == shorthand)
            return &flag;
    }
    return nullptr;
}

// Parses the flags in order, as the flag library does; the first problem stops it.
QString parseFlags(Invocation &invocation, const QList<QByteArray> &arguments, const QList<Flag> &flags,
                   const QList<qsizetype> &commandWords, QList<QByteArray> &operands)
{
    bool operandsOnly = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray &argument = arguments.at(i);
        if (operandsOnly || argument == "-" || !argument.startsWith('-')) {
            // The words that named the command were found by index in the first pass; what is left
            // over is an operand. Comparing indexes rather than text lets "search search" look for
            // the term "search".
            if (!commandWords.contains(i))
                operands.append(argument);
            continue;
        }
        if (argument == "--") {
            operandsOnly = true;
            continue;
        }
        if (argument.startsWith("--")) {
            const qsizetype equals = argument.indexOf('=');
            // The length leaves out the two dashes: for "--limit=3" the "=" is at 7, so 5
            // characters are taken, "limit". A length of -1 takes the rest.
            const QByteArray name = argument.mid(2, equals < 0 ? -1 : equals - 2);
            const Flag *flag = findLong(flags, name);
            if (!flag)
                return QStringLiteral("unknown flag: --%1").arg(QString::fromUtf8(name));
            // Stands for a boolean flag without "="; a flag that takes a value replaces it below
            // or fails.
            QByteArray value = "true";
            if (equals >= 0)
                value = argument.mid(equals + 1);
            else if (flag->takesValue && i + 1 < arguments.size())
                value = arguments.at(++i);
            else if (flag->takesValue)
                return QStringLiteral("flag needs an argument: --%1").arg(QString::fromUtf8(name));
            if (QString error = apply(invocation, *flag, value); !error.isEmpty())
                return error;
            // Help ends the parsing, so mistakes further along the line are not reported, while
            // those before it are.
            if (invocation.help)
                return {};
            continue;
        }
        // One dash may carry several shorthands. Booleans let the loop go on to the next
        // character; a flag with a value uses up the rest of the argument.
        for (qsizetype j = 1; j < argument.size(); ++j) {
            const char shorthand = argument.at(j);
            const Flag *flag = findShort(flags, shorthand);
            if (!flag) {
                // The real message quotes the whole cluster; a "-p<password>" must not reach the output.
                const QString cluster = argument.startsWith("-p") && argument.size() > 2
                                            ? QStringLiteral("-pFAKE-REDACTED")
                                            : QString::fromUtf8(argument);
                return QStringLiteral("unknown shorthand flag: '%1' in %2")
                    .arg(QString(QLatin1Char(shorthand)), cluster);
            }
            QByteArray value = "true";
            bool last = false;
            if (flag->takesValue) {
                last = true;
                if (j + 1 < argument.size()) {
                    // Both "-l5" and "-l=5" give "5"; only one leading "=" is dropped.
                    value = argument.mid(j + 1);
                    if (value.startsWith('='))
                        value = value.mid(1);
                } else if (i + 1 < arguments.size()) {
                    value = arguments.at(++i);
                } else {
                    return QStringLiteral("flag needs an argument: '%1' in %2")
                        .arg(QString(QLatin1Char(shorthand)), QString::fromUtf8(argument));
                }
            } else if (j + 1 < argument.size() && argument.at(j + 1) == '=') {
                // A boolean shorthand takes a value only through "=", as in "-h=false", and that
                // value runs to the end of the argument, so the cluster ends there.
                value = argument.mid(j + 2);
                last = true;
            }
            if (QString error = apply(invocation, *flag, value); !error.isEmpty())
                return error;
            // `last` says the remaining characters were the value; reading on would take them for
            // shorthands.
            if (invocation.help || last)
                break;
        }
        if (invocation.help)
            return {};
    }
    return {};
}

// The last --format given decides, even on a line that fails to parse, so usage errors come out in the
// format the caller asked for.
bool wantsJson(const QList<QByteArray> &arguments)
{
    bool json = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray &argument = arguments.at(i);
        if (argument == "--")
            break;
        // The value is stepped over, so a "--format" standing in its place is not read as a flag
        // of its own. Anything but "json", including an invalid format, means text.
        if (argument == "--format" && i + 1 < arguments.size())
            json = arguments.at(++i) == "json";
        else if (argument.startsWith("--format="))
            json = argument.mid(9) == "json";
    }
    return json;
}

} // namespace

Invocation parse(const QList<QByteArray> &arguments, const Version &emulate)
{
    Invocation invocation;
    invocation.json = wantsJson(arguments);
    invocation.helpTopic = QStringLiteral("ipatool");

    const QList<qsizetype> words = wordIndexes(arguments);
    QList<qsizetype> commandWords;
    QString commandError;
    if (!words.isEmpty()) {
        // The first word names the command, and after "auth" the second one does too. Both are
        // noted in `commandWords`, even when unknown, so that they do not turn up among the
        // operands.
        const QByteArray first = arguments.at(words.first());
        commandWords.append(words.first());
        if (first == "auth") {
            invocation.helpTopic = QStringLiteral("ipatool auth");
            if (words.size() > 1) {
                const QByteArray second = arguments.at(words.at(1));
                commandWords.append(words.at(1));
                if (second == "login")
                    invocation.command = Command::AuthLogin;
                else if (second == "info")
                    invocation.command = Command::AuthInfo;
                else if (second == "revoke")
                    invocation.command = Command::AuthRevoke;
                else
                    commandError = QStringLiteral("unknown command \"%1\" for \"ipatool auth\"")
                                       .arg(QString::fromUtf8(second));
            }
        } else if (first == "search") {
            invocation.command = Command::Search;
        } else if (first == "download") {
            invocation.command = Command::Download;
        } else if (first == "help") {
            // The word "help" returns before the flags are parsed, so the rest of the line cannot
            // cause an error and the topic stays the general one.
            invocation.help = true;
            return invocation;
        } else {
            commandError =
                QStringLiteral("unknown command \"%1\" for \"ipatool\"").arg(QString::fromUtf8(first));
        }
    }
    if (invocation.command != Command::None)
        invocation.helpTopic = QStringLiteral("ipatool ") + commandName(invocation.command);

    QList<QByteArray> operands;
    // "auth" without a subcommand gets the flags of "auth info", which are just the global ones;
    // with Command::None it would also accept the root's "--version".
    const bool bareAuth = invocation.helpTopic == QStringLiteral("ipatool auth") && commandError.isEmpty();
    invocation.error = parseFlags(invocation, arguments,
                                  flagsFor(bareAuth ? Command::AuthInfo : invocation.command, emulate),
                                  commandWords, operands);
    // Help wins over an unknown command and over missing required flags. A flag error is reported
    // ahead of the unknown command: "nonsense --nope" complains about "--nope".
    if (invocation.help || !invocation.error.isEmpty())
        return invocation;
    if (!commandError.isEmpty()) {
        invocation.error = commandError;
        return invocation;
    }
    if (invocation.command == Command::None) {
        // A bare "ipatool" or "ipatool auth" shows the help.
        if (!invocation.version)
            invocation.help = true;
        return invocation;
    }
    switch (invocation.command) {
    case Command::Search:
        // The term has to be a single argument: "search auto fahren" without quotes has two
        // operands and fails with "received 2".
        if (operands.size() != 1)
            invocation.error = QStringLiteral("accepts 1 arg(s), received %1").arg(operands.size());
        else
            invocation.term = operands.first();
        break;
    case Command::AuthLogin:
        // Checks only that the flag was given; an empty address passes.
        if (!invocation.email)
            invocation.error = QStringLiteral("required flag(s) \"email\" not set");
        break;
    case Command::Download:
        // One of the two is enough, and both together are accepted. Before 2.1.5 "--app-id" has
        // already failed as unknown, so the older message names only the bundle identifier.
        if (!invocation.bundleId && !invocation.appId)
            invocation.error =
                emulate < Version{2, 1, 5}
                    ? QStringLiteral("required flag(s) \"bundle-identifier\" not set")
                    : QStringLiteral("either the app ID or the bundle identifier must be specified");
        break;
    case Command::AuthInfo:
    case Command::AuthRevoke:
    case Command::None:
        break;
    }
    return invocation;
}

QList<SecretSpan> secretSpans(const QList<QByteArray> &arguments)
{
    static const QList<QByteArray> names = {"password", "keychain-passphrase", "auth-code"};
    QList<SecretSpan> spans;
    // Uses the flags of all commands and versions, so a secret is also found after an unknown
    // command or beside a flag the emulated release rejects.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QByteArray &argument = arguments.at(i);
        if (argument == "--")
            break;
        if (argument.startsWith("--")) {
            const qsizetype equals = argument.indexOf('=');
            const QByteArray name = argument.mid(2, equals < 0 ? -1 : equals - 2);
            if (equals >= 0) {
                // In "--password=abc" the "=" is at 10, so the value starts at byte 11 of the same
                // argument.
                if (names.contains(name))
                    spans.append({i, equals + 1});
            } else if (takesValueAnywhere(name) && i + 1 < arguments.size()) {
                if (names.contains(name))
                    spans.append({i + 1, 0});
                // Steps over the value of any flag that takes one, secret or not, so that a value
                // beginning with dashes is not read as a flag.
                ++i;
            }
        } else if (argument.startsWith('-') && argument.size() >= 2) {
            if (argument.size() == 2 && shorthandTakesValue(argument.at(1)) && i + 1 < arguments.size()) {
                if (argument.at(1) == 'p')
                    spans.append({i + 1, 0});
                ++i;
            } else if (argument.at(1) == 'p' && argument.size() > 2) {
                // The value starts at byte 2 in "-pabc" and at byte 3 in "-p=abc", matching how
                // parseFlags() cuts it out.
                spans.append({i, argument.at(2) == '=' ? 3 : 2});
            }
        }
    }
    return spans;
}

QByteArray usage(const QString &topic)
{
    QByteArray text = "A stand-in for the App Store download tool, for tests.\n\nUsage:\n  " +
                      topic.toUtf8() + " [command] [flags]\n\n";
    // The command list is shown only for these two topics; help for a single command goes straight
    // on to the global flags.
    if (topic == QStringLiteral("ipatool") || topic == QStringLiteral("ipatool auth")) {
        text += "Commands:\n"
                "  auth login    sign in with --email, --password and, when asked, --auth-code\n"
                "  auth info     show the signed-in account\n"
                "  auth revoke   sign out\n"
                "  search TERM   find apps (--limit, -l)\n"
                "  download      fetch a package (--bundle-identifier/-b or --app-id/-i, --output/-o)\n\n";
    }
    text += "Global flags:\n"
            "      --format text|json            output format (default text)\n"
            "      --non-interactive             never prompt\n"
            "      --keychain-passphrase string  passphrase of the file keyring\n"
            "      --verbose                     add debug lines\n"
            "  -h, --help                        this text\n"
            "      --version                     print the version\n";
    return text;
}

} // namespace CommandLine
