#pragma once

#include "CommandLine.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The command-line record: one JSON line per run, appended before the run prints anything, so that runs
// that hang or crash are recorded too. Holds the only clear copy of the secrets a runner passes.
namespace Record {

// `hashSecrets` writes "sha256:<hex>" in place of each secret value.
bool append(const QString &path, const QList<QByteArray> &arguments, const QList<SecretSpan> &secrets,
            bool hashSecrets, QString *error);

} // namespace Record
