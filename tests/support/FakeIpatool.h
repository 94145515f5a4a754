#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <utility>

// Surroundings for the stand-in download tool (tests/support/fake-ipatool): a private HOME, session,
// cache and bookkeeping folder, the FAKE_IPATOOL_* controls, and the record of the command lines it got.
//
// Either hand environment() to a child process, or apply() it to this process so that code which starts
// the tool itself (the runner) passes it on; the destructor puts the environment back.
class FakeIpatool {
public:
    enum class Command { Login, Info, Revoke, Search, Download };

    FakeIpatool();
    ~FakeIpatool();
    FakeIpatool(const FakeIpatool &) = delete;
    FakeIpatool &operator=(const FakeIpatool &) = delete;

    bool isValid() const { return m_root.isValid(); }
    // The built stand-in, an executable named "ipatool".
    static QString executable();

    QString root() const { return m_root.path(); }
    QString home() const;
    QString cacheHome() const;
    QString stateHome() const;   // XDG_STATE_HOME given to the tool
    QString bookkeeping() const; // FAKE_IPATOOL_STATE
    QString recordPath() const;  // FAKE_IPATOOL_RECORD
    // Where the pretend session lives: under stateHome() when emulating 2.5 or later, else ~/.ipatool.
    QString sessionFolder() const;
    QString accountPath() const { return sessionFolder() + QStringLiteral("/account"); }

    // Outcome names for successive calls of one command, e.g. setOutcomes(Command::Login, "twofactor,ok").
    void setOutcomes(Command command, const QString &names);
    void setEmulatedVersion(const QString &version);
    void setFixture(const QString &ipaPath);
    void setTime(const QString &rfc3339); // "" for the real clock
    // Any other variable for the tool (FAKE_IPATOOL_RECORD_SECRETS, XDG_DATA_HOME...); nullopt unsets it.
    void setVariable(const QString &name, const std::optional<QString> &value);
    // Writes the scenario file and points FAKE_IPATOOL_SCENARIO at it.
    bool writeScenario(const QJsonObject &scenario);

    // Every variable the tool should see, with nullopt for those that must be unset.
    QList<std::pair<QString, std::optional<QString>>> environment() const;
    // The current process environment with environment() applied, for QProcess.
    QProcessEnvironment processEnvironment() const;
    void apply();
    void restore();

    // The record, one object per run in the order they started.
    QList<QJsonObject> records() const;
    // A record's argv, base64-flagged entries decoded.
    static QList<QByteArray> arguments(const QJsonObject &record);
    // Makes the stand-in reachable at `path` (a symbolic link), e.g. "<dir>/.build/ipatool".
    bool installAt(const QString &path) const;

private:
    QTemporaryDir m_root;
    QList<std::pair<QString, std::optional<QString>>> m_variables;
    QList<std::pair<QByteArray, std::optional<QByteArray>>> m_saved;
    bool m_applied = false;
};
