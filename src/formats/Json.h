#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace Json {

// Parses any JSON text, a bare top-level scalar ("42", "\"x\"", "null") included. On failure gives
// std::nullopt and, when `error` is given, a short description of what went wrong.
std::optional<QJsonValue> parse(QByteArrayView text, QString *error = nullptr);

// The value as a 64-bit integer when it is a JSON number with no fraction that fits; nothing otherwise
// (store ids pass 32 bits, so no narrower conversion will do).
std::optional<qint64> integer(const QJsonValue &value);

// Writes `value` with the keys of every object sorted by code point, "/" escaped as "\/", control
// characters escaped, other characters as UTF-8. Pretty output puts one member per line, indented by two
// spaces, as `"key" : value`; empty arrays and objects are written as [] and {}.
QByteArray write(const QJsonValue &value, bool pretty);
// One string as `write` spells it, quotes included, appended to `out`: for writers that stream large
// documents without building them as values first.
void appendString(QByteArray &out, const QString &text);

} // namespace Json
