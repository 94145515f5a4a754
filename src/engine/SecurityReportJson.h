#pragma once

#include "SecurityReport.h"

#include <QJsonObject>
#include <QJsonValue>

#include <optional>

// The record's "security" key. Dates are ISO 8601 in UTC with whole seconds.
//
// Entitlements are written twice: "entitlements" is the property list shaped as JSON for readers of the
// output (dictionaries as objects, dates as ISO 8601 strings, data as base64), which loses the order of
// keys and the difference between a date and a string; "entitlementsPlist" is the same list as XML
// property-list text, which decoding reads back so that a record reads as it was written.
namespace SecurityReportJson {

QJsonObject encode(const SecurityReport &report);
// Strict, like the record's decoding: a missing key or a value of the wrong type gives std::nullopt. The
// record's reader then treats the report as absent rather than losing the whole history.
std::optional<SecurityReport> decode(const QJsonValue &value);

// A property list as JSON: dictionaries as objects, arrays, dates as ISO 8601 strings, data as base64,
// integers, reals and booleans as JSON numbers and booleans.
QJsonValue plistToJson(const PlistValue &value);

} // namespace SecurityReportJson
