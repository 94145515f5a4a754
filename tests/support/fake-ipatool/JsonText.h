#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringView>

// JSON written the way the real tool's logger writes it: UTF-8, quotes and control characters escaped,
// "<", ">", "&" and "/" left alone, numbers without needless decimals.
namespace JsonText {

QByteArray string(QStringView text);
// Bytes that may not be valid UTF-8: each invalid sequence becomes U+FFFD, as in the real output.
QByteArray string(const QByteArray &bytes);
QByteArray number(double value);
// Any value from a scenario file; objects come out with their keys sorted.
QByteArray value(const QJsonValue &value);

} // namespace JsonText
