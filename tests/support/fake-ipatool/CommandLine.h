#pragma once

#include "Command.h"
#include "Version.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One command line, understood the way the real tool's flag library understands it.
struct Invocation {
    Command command = Command::None;
    bool json = false;
    bool nonInteractive = false;
    bool verbose = false;
    bool help = false;
    bool version = false;
    QByteArray passphrase; // empty counts as not given
    std::optional<QByteArray> email;
    std::optional<QByteArray> password;
    std::optional<QByteArray> authCode;
    QByteArray term;
    qint64 limit = 5;
    std::optional<QByteArray> bundleId;
    std::optional<qint64> appId;
    std::optional<QByteArray> output;
    QString helpTopic;
    QString error; // a usage error: printed as the failure line, exit status 1
};

// Where a secret value sits in the arguments: its argument and the byte its value starts at.
struct SecretSpan {
    qsizetype index = 0;
    qsizetype offset = 0;

    bool operator==(const SecretSpan &) const = default;
};

namespace CommandLine {

Invocation parse(const QList<QByteArray> &arguments, const Version &emulate);
// The values of --password, --keychain-passphrase and --auth-code, found even on a line that does not parse.
QList<SecretSpan> secretSpans(const QList<QByteArray> &arguments);
QByteArray usage(const QString &topic);

} // namespace CommandLine
