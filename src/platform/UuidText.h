#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace UuidText {

// Canonical 36-character form with hyphens and upper-case hexadecimal digits.
QString canonical(const QUuid &uuid);

// Accepts the 36-character hyphenated form in either letter case, nothing else.
std::optional<QUuid> parse(QStringView text);

} // namespace UuidText
