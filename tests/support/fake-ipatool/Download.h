#pragma once

#include "Context.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// The download command: where the file goes, and the real tool's sequence of files on the way there.
namespace Download {

// Runs one of the download outcomes; std::nullopt when `outcome` is not one of them.
std::optional<int> run(Context &context, const QString &outcome, const QJsonObject &parameters);
// Keeps adding to <dest>.tmp while a run hangs, for `ms` milliseconds (negative: for ever).
void growWhileHanging(Context &context, const QJsonObject &parameters, qint64 ms);

} // namespace Download
