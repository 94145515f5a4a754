/*
 * Turns Qt JSON values and strings into compact JSON bytes without using QJsonDocument. value
 * hands over to the recursive valueAt, which sends scalars to string and number and puts arrays
 * and objects together itself. Nothing is kept between calls.
 */
#include "JsonText.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

namespace JsonText {

namespace {

constexpr int kMaxDepth = 64;

QByteArray valueAt(const QJsonValue &value, int depth)
{
    // Bounds the recursion: the outermost value is at depth 0, so anything below depth 64 is
    // written as null.
    if (depth > kMaxDepth)
        return "null";
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? "true" : "false";
    case QJsonValue::Double:
        return number(value.toDouble());
    case QJsonValue::String:
        return string(value.toString());
    case QJsonValue::Array: {
        QByteArray out = "[";
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0)
                out += ',';
            out += valueAt(array.at(i), depth + 1);
        }
        return out + ']';
    }
    case QJsonValue::Object: {
        QByteArray out = "{";
        const QJsonObject object = value.toObject();
        bool first = true;
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!first)
                out += ',';
            first = false;
            out += string(it.key()) + ':' + valueAt(it.value(), depth + 1);
        }
        return out + '}';
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return "null";
}

} // namespace

QByteArray string(QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char ch : utf8) {
        // char may be signed, and a byte such as 0xC3 would then be negative and pass the control
        // character test below.
        const auto byte = static_cast<unsigned char>(ch);
        switch (byte) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

QByteArray string(const QByteArray &bytes)
{
    return string(QString::fromUtf8(bytes));
}

QByteArray number(double value)
{
    // JSON has no way to write NaN or infinity.
    if (!std::isfinite(value))
        return "0";
    // Whole numbers below 1e15 are exact in a double and fit a qint64, so 3.0 is written as 3.
    // Others use the shortest text that reads back as the same value, such as 0.5.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return QByteArray::number(static_cast<qint64>(value));
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

QByteArray value(const QJsonValue &value)
{
    return valueAt(value, 0);
}

} // namespace JsonText
