/*
 * Builds the settings of one run from the environment and an optional JSON scenario, then answers
 * which behaviour a given call of a command should show. load reads the scenario first, because
 * the later lookups fall back to its values where a variable is not set. behaviourFor works on the
 * loaded `commands` object but reads the per-command variable afresh at each call. asBehaviour
 * turns plain names and missing entries into objects, so callers handle one type.
 */
#include "Controls.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace {

constexpr qint64 kMaxScenarioBytes = 16 * 1024 * 1024;

const char *environmentName(Command command)
{
    switch (command) {
    case Command::AuthLogin:
        return "FAKE_IPATOOL_LOGIN";
    case Command::AuthInfo:
        return "FAKE_IPATOOL_INFO";
    case Command::AuthRevoke:
        return "FAKE_IPATOOL_REVOKE";
    case Command::Search:
        return "FAKE_IPATOOL_SEARCH";
    case Command::Download:
        return "FAKE_IPATOOL_DOWNLOAD";
    case Command::None:
        break;
    }
    // None has no variable; behaviourFor skips the environment on this null pointer.
    return nullptr;
}

// An object passes through unchanged, parameters included; a string becomes an object holding just
// the outcome; a missing entry, null or a number means "auto".
QJsonObject asBehaviour(const QJsonValue &value)
{
    if (value.isObject())
        return value.toObject();
    if (value.isString())
        return QJsonObject{{QStringLiteral("outcome"), value.toString()}};
    return QJsonObject{{QStringLiteral("outcome"), QStringLiteral("auto")}};
}

// Also accepts the bare subcommand name ("login") as a key, which is easy to write by mistake.
QJsonValue commandEntry(const QJsonObject &commands, Command command)
{
    const QString name = commandName(command);
    if (commands.contains(name))
        return commands.value(name);
    return commands.value(name.section(u' ', -1));
}

} // namespace

std::optional<Controls> Controls::load(QString *error)
{
    Controls controls;
    QJsonObject scenario;
    const QString scenarioPath = qEnvironmentVariable("FAKE_IPATOOL_SCENARIO");
    if (!scenarioPath.isEmpty()) {
        QFile file(scenarioPath);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot open the scenario file %1").arg(scenarioPath);
            return std::nullopt;
        }
        // One byte more than the cap is requested, so a file of exactly 16 MiB passes and a longer
        // one is noticed without reading it whole.
        const QByteArray bytes = file.read(kMaxScenarioBytes + 1);
        if (bytes.size() > kMaxScenarioBytes) {
            *error = QStringLiteral("the scenario file %1 is larger than 16 MiB").arg(scenarioPath);
            return std::nullopt;
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
        // Covers a parse error, which leaves the document null, as well as valid JSON whose top
        // level is an array.
        if (!document.isObject()) {
            *error = QStringLiteral("the scenario file %1 is not one JSON object (%2 at byte %3)")
                         .arg(scenarioPath, parseError.errorString())
                         .arg(parseError.offset);
            return std::nullopt;
        }
        scenario = document.object();
    }

    // A variable that is set but empty still overrides the scenario; here it leaves the default
    // version in place.
    const QString emulate = qEnvironmentVariableIsSet("FAKE_IPATOOL_EMULATE")
                                ? qEnvironmentVariable("FAKE_IPATOOL_EMULATE")
                                : scenario.value(QStringLiteral("emulate")).toString();
    if (!emulate.isEmpty()) {
        const auto version = Version::parse(emulate);
        if (!version || version->majorNumber != 2) {
            *error = QStringLiteral("cannot emulate version \"%1\" (2.0.0 to 2.6.x are known)").arg(emulate);
            return std::nullopt;
        }
        controls.emulate = *version;
    }
    controls.fixedTime = qEnvironmentVariableIsSet("FAKE_IPATOOL_TIME")
                             ? qgetenv("FAKE_IPATOOL_TIME")
                             : scenario.value(QStringLiteral("time")).toString().toUtf8();
    controls.fixturePath = qEnvironmentVariableIsSet("FAKE_IPATOOL_FIXTURE")
                               ? qEnvironmentVariable("FAKE_IPATOOL_FIXTURE")
                               : scenario.value(QStringLiteral("fixture")).toString();
    controls.account = scenario.value(QStringLiteral("account")).toObject();
    controls.credentials = scenario.value(QStringLiteral("credentials")).toObject();
    if (scenario.value(QStringLiteral("requires2FA")).isBool())
        controls.requires2FA = scenario.value(QStringLiteral("requires2FA")).toBool();
    // An empty array is kept as a value, distinct from a missing "apps" key, which leaves the
    // optional unset.
    if (scenario.value(QStringLiteral("apps")).isArray())
        controls.apps = scenario.value(QStringLiteral("apps")).toArray();
    controls.firstLoginMs =
        std::clamp<qint64>(scenario.value(QStringLiteral("firstLoginMs")).toInteger(), 0, 24 * 3600 * 1000);
    controls.commands = scenario.value(QStringLiteral("commands")).toObject();
    controls.stateDirectory = qEnvironmentVariable("FAKE_IPATOOL_STATE");
    return controls;
}

QJsonObject Controls::behaviourFor(Command command, int call) const
{
    // Calls count from 1; 0 or less is treated as the first.
    const qsizetype index = std::max(call, 1) - 1;
    if (const char *name = environmentName(command)) {
        QList<QByteArray> names;
        for (const QByteArray &item : qgetenv(name).split(',')) {
            if (!item.trimmed().isEmpty())
                names.append(item.trimmed());
        }
        // With "ok, expired" call 1 gives ok, and call 2 and later give expired. A list of nothing
        // but commas and blanks falls through to the scenario.
        if (!names.isEmpty())
            return asBehaviour(QString::fromUtf8(names.at(std::min(index, names.size() - 1))));
    }
    const QJsonValue entry = commandEntry(commands, command);
    if (entry.isArray()) {
        const QJsonArray list = entry.toArray();
        if (list.isEmpty())
            return asBehaviour(QJsonValue());
        return asBehaviour(list.at(std::min(index, list.size() - 1)));
    }
    return asBehaviour(entry);
}
