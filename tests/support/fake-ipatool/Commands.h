#pragma once

#include "Context.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The outcomes of auth login, auth info, auth revoke and search (download has its own file).
namespace Commands {

// Runs the command's outcome; std::nullopt when `outcome` is not one of that command's outcomes.
std::optional<int> run(Context &context, const QString &outcome, const QJsonObject &parameters);

} // namespace Commands
