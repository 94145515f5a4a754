/*
 * Turns JSON text into Qt values and back. Parsing hands a text that opens with a bracket or brace
 * to QJsonDocument whole, while a bare scalar is first cut out as a single token and wrapped in an
 * array, since the Qt parser needs a container at the top. Every parse error goes through the
 * failure helpers, which fill the caller's message and give the empty result. Writing is one
 * recursive walk that appends to a single byte array and sorts object keys on the way. No state
 * outlives a call.
 */
#include "formats/Json.h"

#include "platform/CodePointOrder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QVariant>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Returning the empty result from here lets a caller report and leave in one statement. A null
// error pointer just drops the message.
std::optional<QJsonValue> failure(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return std::nullopt;
}

// textSize is the length of the caller's text, not of the wrapped token, so the offset must
// already be mapped back into that text. With a 5-byte text, offset 5 reads as the end and offset
// 4 is printed as a number.
std::optional<QJsonValue> failure(QString *error, const QJsonParseError &parseError, qsizetype offset,
                                  qsizetype textSize)
{
    if (offset >= textSize)
        return failure(error, QStringLiteral("%1 at the end of the text").arg(parseError.errorString()));
    return failure(error, QStringLiteral("%1 at offset %2").arg(parseError.errorString()).arg(offset));
}

// Works on UTF-8 bytes rather than QChars, so a character outside ASCII is copied through byte by
// byte.
void writeString(QByteArray &out, const QString &text)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.append('"');
    for (const char c : text.toUtf8()) {
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '/':
            out.append("\\/");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            // Bytes of multi-byte UTF-8 sequences are all >= 0x80, so only ASCII controls land here.
            if (static_cast<unsigned char>(c) < 0x20) {
                out.append("\\u00");
                out.append(hex[(c >> 4) & 0xF]);
                out.append(hex[c & 0xF]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

void writeNumber(QByteArray &out, const QJsonValue &value)
{
    // Qt keeps integers it parsed (and qint64 values it was given) as integers; only those stored as
    // doubles need the checks below.
    const QVariant variant = value.toVariant();
    // Going through a double would round integers past 2^53: 9007199254740993 would come out as
    // 9007199254740992.
    if (variant.typeId() == QMetaType::LongLong) {
        out.append(QByteArray::number(variant.toLongLong()));
        return;
    }
    const double d = value.toDouble();
    if (!std::isfinite(d)) {
        out.append("null"); // JSON has no spelling for these
        return;
    }
    // 2^63 is exact as a double; every integral double below it converts to qint64 without loss.
    if (d == std::trunc(d) && std::fabs(d) < 9223372036854775808.0) {
        // An integral double is written without point or exponent, so 1000.0 becomes 1000 and
        // negative zero becomes 0.
        out.append(QByteArray::number(static_cast<qint64>(d)));
        return;
    }
    // The shortest form that reads back to the same double takes at most 24 characters, as in
    // -2.2250738585072014e-308, so the buffer cannot run out and the result's error code needs no
    // test. to_chars also ignores the locale, which keeps the decimal mark a point.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    out.append(buffer, result.ptr - buffer);
}

void newline(QByteArray &out, int depth)
{
    out.append('\n');
    out.append(QByteArray(depth * 2, ' '));
}

// depth is the level of the value itself: its closing bracket is indented by depth and its members
// by depth + 1. The opening bracket gets no line break of its own, because the caller has already
// placed the cursor. Each level of nesting takes one stack frame.
void writeValue(QByteArray &out, const QJsonValue &value, bool pretty, int depth)
{
    switch (value.type()) {
    case QJsonValue::Null:
    // An undefined value has no JSON spelling, so it is written as null to keep the output well
    // formed.
    case QJsonValue::Undefined:
        out.append("null");
        break;
    case QJsonValue::Bool:
        out.append(value.toBool() ? "true" : "false");
        break;
    case QJsonValue::Double:
        writeNumber(out, value);
        break;
    case QJsonValue::String:
        writeString(out, value.toString());
        break;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        out.append('[');
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (i > 0)
                out.append(',');
            if (pretty)
                newline(out, depth + 1);
            writeValue(out, array.at(i), pretty, depth + 1);
        }
        if (pretty && !array.isEmpty())
            newline(out, depth);
        out.append(']');
        break;
    }
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QStringList keys = object.keys();
        // Comparing UTF-16 units would give another order for characters beyond U+FFFF: U+1F600
        // starts with the surrogate D83D and would sort before U+FF5E, although its code point is
        // larger.
        std::sort(keys.begin(), keys.end(),
                  [](const QString &a, const QString &b) { return CodePointOrder::lessThan(a, b); });
        out.append('{');
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (i > 0)
                out.append(',');
            if (pretty)
                newline(out, depth + 1);
            writeString(out, keys.at(i));
            out.append(pretty ? " : " : ":");
            writeValue(out, object.value(keys.at(i)), pretty, depth + 1);
        }
        if (pretty && !keys.isEmpty())
            newline(out, depth);
        out.append('}');
        break;
    }
    }
}

} // namespace

std::optional<QJsonValue> Json::parse(QByteArrayView text, QString *error)
{
    qsizetype begin = 0;
    while (begin < text.size() && isJsonSpace(text[begin]))
        ++begin;
    // This also guarantees that text[begin] exists for all the code below.
    if (begin == text.size())
        return failure(error, QStringLiteral("the text holds no JSON value"));

    // The whole text goes in, leading whitespace included, so the parser's offset already counts
    // from the start of the text and needs no mapping.
    if (text[begin] == '[' || text[begin] == '{') {
        QJsonParseError parseError{};
        const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &parseError);
        if (parseError.error != QJsonParseError::NoError)
            return failure(error, parseError, parseError.offset, text.size());
        return document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());
    }

    // QJsonDocument takes only an array or object at the top, so a scalar is parsed as the one element of an
    // array of our own. Only the scalar's own token goes inside: with more text, a "]" in it could close our
    // array and make "1],[2" look like an array holding 1.
    qsizetype end = begin;
    // A backslash skips the byte after it, so the escaped quote in "a\"b" does not end the token.
    // If the text stops before a closing quote, end can run past the size; the clamp brings it
    // back, and the parser then rejects the unterminated token.
    if (text[end] == '"') {
        for (++end; end < text.size() && text[end] != '"'; ++end) {
            if (text[end] == '\\')
                ++end;
        }
        end = qMin(end + 1, text.size());
    } else {
        while (end < text.size() && !isJsonSpace(text[end]) &&
               !QByteArrayView(",:[]{}\"").contains(text[end]))
            ++end;
    }
    // Happens when the first byte is a comma, a colon or a closing bracket, which cannot start a
    // value.
    if (end == begin)
        return failure(
            error, QStringLiteral("unexpected '%1' at offset %2").arg(QLatin1Char(text[begin])).arg(begin));
    // Only whitespace may follow the token. For "1],[2" the token is "1", rest stops at the "]"
    // and the text is refused.
    qsizetype rest = end;
    while (rest < text.size() && isJsonSpace(text[rest]))
        ++rest;
    if (rest < text.size())
        return failure(error, QStringLiteral("unexpected text after the value at offset %1").arg(rest));

    const QByteArrayView token = text.sliced(begin, end - begin);
    QByteArray wrapped;
    wrapped.reserve(token.size() + 2);
    wrapped.append('[').append(token).append(']');
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        // Qt's offset counts our "[": map it back into the text.
        const qsizetype offset = begin + qBound(qsizetype(0), qsizetype(parseError.offset) - 1, token.size());
        // A parser offset of 1 is the token's first byte and maps to begin. The clamp keeps an
        // offset that points at one of the added brackets within the token or just behind it.
        return failure(error, parseError, offset, text.size());
    }
    const QJsonArray array = document.array();
    if (array.size() != 1) // cannot happen for a single token; kept so a parser quirk can never pass
        return failure(error, QStringLiteral("unexpected text at offset %1").arg(begin));
    return array.first();
}

void Json::appendString(QByteArray &out, const QString &text)
{
    writeString(out, text);
}

// The walk starts at depth 0, so the outermost brackets are not indented, and no line break
// follows the value.
QByteArray Json::write(const QJsonValue &value, bool pretty)
{
    QByteArray out;
    writeValue(out, value, pretty, 0);
    return out;
}

std::optional<qint64> Json::integer(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The bound lies just under 2^63, about 9.223e18, so the cast below is defined for both signs.
    // 3.0 passes as 3, while 1.5 fails the comparison with its truncated self.
    if (!std::isfinite(number) || number != std::trunc(number) || std::fabs(number) >= 9.2e18)
        return std::nullopt;
    return static_cast<qint64>(number);
}
