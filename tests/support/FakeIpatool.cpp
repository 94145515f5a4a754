#include "FakeIpatool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A new control of the tool has to be added here as well, or a value from the surrounding
// environment would reach the tool whenever a test does not set it.
const char *const kControlVariables[] = {
    "FAKE_IPATOOL_RECORD",  "FAKE_IPATOOL_RECORD_SECRETS", "FAKE_IPATOOL_SCENARIO", "FAKE_IPATOOL_LOGIN",
    "FAKE_IPATOOL_INFO",    "FAKE_IPATOOL_REVOKE",         "FAKE_IPATOOL_SEARCH",   "FAKE_IPATOOL_DOWNLOAD",
    "FAKE_IPATOOL_EMULATE", "FAKE_IPATOOL_TIME",           "FAKE_IPATOOL_FIXTURE",  "FAKE_IPATOOL_STATE"};

QString outcomeVariable(FakeIpatool::Command command)
{
    switch (command) {
    case FakeIpatool::Command::Login:
        return QStringLiteral("FAKE_IPATOOL_LOGIN");
    case FakeIpatool::Command::Info:
        return QStringLiteral("FAKE_IPATOOL_INFO");
    case FakeIpatool::Command::Revoke:
        return QStringLiteral("FAKE_IPATOOL_REVOKE");
    case FakeIpatool::Command::Search:
        return QStringLiteral("FAKE_IPATOOL_SEARCH");
    case FakeIpatool::Command::Download:
        break;
    }
    return QStringLiteral("FAKE_IPATOOL_DOWNLOAD");
}

// The version the tool will emulate: the variable, else the scenario file's "emulate", else its default.
QString emulatedVersion(const QList<std::pair<QString, std::optional<QString>>> &variables)
{
    QString scenarioPath;
    // An emulated version with a value wins at once, wherever it stands in the list; the scenario
    // path is only remembered until the whole list has been searched.
    for (const auto &[name, value] : variables) {
        if (name == QStringLiteral("FAKE_IPATOOL_EMULATE") && value)
            return *value;
        if (name == QStringLiteral("FAKE_IPATOOL_SCENARIO") && value)
            scenarioPath = *value;
    }
    QFile file(scenarioPath);
    // A file that is not valid JSON or has no "emulate" string gives an empty string, the same as
    // no scenario.
    if (!scenarioPath.isEmpty() && file.open(QIODevice::ReadOnly))
        return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("emulate")).toString();
    return {};
}

} // namespace

FakeIpatool::FakeIpatool()
{
    // Only the home folder is made here; the other paths are just names handed to the tool.
    QDir().mkpath(home());
    setVariable(QStringLiteral("HOME"), home());
    setVariable(QStringLiteral("XDG_STATE_HOME"), stateHome());
    setVariable(QStringLiteral("XDG_CACHE_HOME"), cacheHome());
    setVariable(QStringLiteral("FAKE_IPATOOL_STATE"), bookkeeping());
    setVariable(QStringLiteral("FAKE_IPATOOL_RECORD"), recordPath());
    setTime(QStringLiteral("2026-09-20T14:03:19Z"));
}

FakeIpatool::~FakeIpatool()
{
    restore();
}

QString FakeIpatool::executable()
{
    return QStringLiteral(FAKE_IPATOOL_EXE);
}

QString FakeIpatool::home() const
{
    return m_root.filePath(QStringLiteral("home"));
}

QString FakeIpatool::cacheHome() const
{
    return m_root.filePath(QStringLiteral("cache"));
}

QString FakeIpatool::stateHome() const
{
    return m_root.filePath(QStringLiteral("xdg-state"));
}

QString FakeIpatool::bookkeeping() const
{
    return m_root.filePath(QStringLiteral("bookkeeping"));
}

QString FakeIpatool::recordPath() const
{
    return m_root.filePath(QStringLiteral("record.jsonl"));
}

QString FakeIpatool::sessionFolder() const
{
    // "v2.4.1" becomes 2, 4, 1 and selects ~/.ipatool, while "2.5.0" and "3.0" select the state
    // folder. An empty version splits into a single part and so counts as new.
    const QStringList parts = emulatedVersion(m_variables).remove(u'v').split(u'.');
    const bool xdg =
        parts.size() < 2 || parts.at(0).toInt() > 2 || (parts.at(0).toInt() == 2 && parts.at(1).toInt() >= 5);
    return xdg ? stateHome() + QStringLiteral("/ipatool") : home() + QStringLiteral("/.ipatool");
}

void FakeIpatool::setOutcomes(Command command, const QString &names)
{
    setVariable(outcomeVariable(command), names);
}

void FakeIpatool::setEmulatedVersion(const QString &version)
{
    setVariable(QStringLiteral("FAKE_IPATOOL_EMULATE"), version);
}

void FakeIpatool::setFixture(const QString &ipaPath)
{
    setVariable(QStringLiteral("FAKE_IPATOOL_FIXTURE"), ipaPath);
}

void FakeIpatool::setTime(const QString &rfc3339)
{
    setVariable(QStringLiteral("FAKE_IPATOOL_TIME"),
                rfc3339.isEmpty() ? std::nullopt : std::optional<QString>(rfc3339));
}

void FakeIpatool::setVariable(const QString &name, const std::optional<QString> &value)
{
    // Replaces in place, so a name has one entry at most. A nullopt is stored like a value, since
    // it has to travel on as an order to unset.
    for (auto &variable : m_variables) {
        if (variable.first == name) {
            variable.second = value;
            return;
        }
    }
    m_variables.append({name, value});
}

bool FakeIpatool::writeScenario(const QJsonObject &scenario)
{
    const QString path = m_root.filePath(QStringLiteral("scenario.json"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(QJsonDocument(scenario).toJson()) < 0)
        return false;
    // Reached only when the file was opened and written, so after a failure the variable keeps its
    // earlier value.
    setVariable(QStringLiteral("FAKE_IPATOOL_SCENARIO"), path);
    return true;
}

QList<std::pair<QString, std::optional<QString>>> FakeIpatool::environment() const
{
    QList<std::pair<QString, std::optional<QString>>> all = m_variables;
    // Controls this object does not set must not leak in from the surrounding environment.
    for (const char *name : kControlVariables) {
        const QString variable = QLatin1String(name);
        const bool set =
            std::any_of(all.begin(), all.end(), [&](const auto &item) { return item.first == variable; });
        if (!set)
            all.append({variable, std::nullopt});
    }
    return all;
}

QProcessEnvironment FakeIpatool::processEnvironment() const
{
    QProcessEnvironment result = QProcessEnvironment::systemEnvironment();
    for (const auto &[name, value] : environment()) {
        if (value)
            result.insert(name, *value);
        else
            result.remove(name);
    }
    return result;
}

void FakeIpatool::apply()
{
    // Without this, a second apply() would save the values set by the first one as if they were
    // the originals.
    restore();
    for (const auto &[name, value] : environment()) {
        const QByteArray key = name.toLocal8Bit();
        // qgetenv gives an empty result for an empty and for an unset variable, so the extra check
        // decides which of the two restore() brings back.
        m_saved.append({key, qEnvironmentVariableIsSet(key.constData())
                                 ? std::optional(qgetenv(key.constData()))
                                 : std::nullopt});
        if (value)
            qputenv(key.constData(), value->toLocal8Bit());
        else
            qunsetenv(key.constData());
    }
    m_applied = true;
}

void FakeIpatool::restore()
{
    // Makes the call do nothing before apply() and when repeated, so the destructor can follow an
    // explicit restore().
    if (!m_applied)
        return;
    // In reverse, so a variable listed twice ends with its first saved value.
    for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
        if (it->second)
            qputenv(it->first.constData(), *it->second);
        else
            qunsetenv(it->first.constData());
    }
    m_saved.clear();
    m_applied = false;
}

QList<QJsonObject> FakeIpatool::records() const
{
    QFile file(recordPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QJsonObject> list;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Skips the empty piece after the last newline. A line that is not a JSON object still
        // adds an empty object to the list.
        if (!line.trimmed().isEmpty())
            list.append(QJsonDocument::fromJson(line).object());
    }
    return list;
}

QList<QByteArray> FakeIpatool::arguments(const QJsonObject &record)
{
    QList<QByteArray> list;
    for (const QJsonValue &value : record.value(QStringLiteral("argv")).toArray()) {
        if (value.isObject())
            list.append(QByteArray::fromBase64(
                value.toObject().value(QStringLiteral("base64")).toString().toLatin1()));
        else
            list.append(value.toString().toUtf8());
    }
    return list;
}

bool FakeIpatool::installAt(const QString &path) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // QFile::link does not replace an existing file, so an old one at this path has to go first.
    QFile::remove(path);
    return QFile::link(executable(), path);
}
