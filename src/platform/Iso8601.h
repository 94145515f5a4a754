#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace Iso8601 {

// "2025-03-01T10:20:30Z": UTC, whole seconds (a fraction is dropped), suffix Z.
QString format(const QDateTime &when);

// Accepts exactly the form `format` writes (YYYY-MM-DDTHH:MM:SSZ); anything else, a fraction included,
// gives std::nullopt.
std::optional<QDateTime> parseStrict(QStringView text);

// The current time, truncated to whole seconds, in UTC.
QDateTime nowWholeSeconds();

} // namespace Iso8601
