/*
 * Collects the fields of one log line and renders them as JSON or as console text. The adders
 * return the line itself so calls can be chained, and each field is encoded when it is added, so
 * toJson mostly joins finished pieces. The level, time and message are kept apart from the field
 * list because their places in the output are fixed.
 */
#include "JsonLine.h"

#include "JsonText.h"

namespace {

QByteArray levelName(JsonLine::Level level)
{
    switch (level) {
    case JsonLine::Level::Error:
        return "error";
    case JsonLine::Level::Debug:
        return "debug";
    case JsonLine::Level::Info:
        break;
    }
    return "info";
}

QByteArray consoleLevel(JsonLine::Level level)
{
    switch (level) {
    case JsonLine::Level::Error:
        return "ERR";
    case JsonLine::Level::Debug:
        return "DBG";
    case JsonLine::Level::Info:
        break;
    }
    return "INF";
}

// A console value is quoted only when it would otherwise be ambiguous.
QByteArray consoleValue(const QString &text)
{
    // An empty value counts as ambiguous too, since "key=" alone would look unfinished. "a b" and
    // "a=b" come out quoted, while "a-b" stays bare.
    bool plain = !text.isEmpty();
    for (const QChar ch : text) {
        if (ch.isSpace() || ch == u'"' || ch == u'=' || ch.unicode() < 0x20)
            plain = false;
    }
    return plain ? text.toUtf8() : JsonText::string(text);
}

QByteArray spliced(const QByteArray &json, QByteArrayView bytes)
{
    // Drops the closing quote, adds the bytes and closes the string again, so `json` must be an
    // encoded string. This has to happen after encoding, because a QString cannot carry invalid
    // UTF-8.
    return json.left(json.size() - 1) + bytes.toByteArray() + '"';
}

} // namespace

JsonLine JsonLine::failure(const QString &error)
{
    JsonLine line(Level::Error);
    line.text("error", error).flag("success", false);
    return line;
}

JsonLine &JsonLine::text(const char *key, const QString &value)
{
    // Keeps both forms: the JSON text for toJson, and the plain text because toText has its own
    // rule for quoting.
    m_fields.append({key, JsonText::string(value), true, value});
    return *this;
}

JsonLine &JsonLine::flag(const char *key, bool value)
{
    m_fields.append({key, value ? "true" : "false", false, {}});
    return *this;
}

JsonLine &JsonLine::setFlag(const char *key, bool value)
{
    // The field is replaced in place, so it keeps its position in the output order. Only the first
    // field with this key changes.
    for (Field &field : m_fields) {
        if (field.key == key) {
            field = {key, value ? "true" : "false", false, {}};
            return *this;
        }
    }
    return flag(key, value);
}

JsonLine &JsonLine::integer(const char *key, qint64 value)
{
    m_fields.append({key, QByteArray::number(value), false, {}});
    return *this;
}

JsonLine &JsonLine::raw(const char *key, const QByteArray &json)
{
    m_fields.append({key, json, false, {}});
    return *this;
}

JsonLine &JsonLine::message(const QString &text)
{
    m_message = text;
    return *this;
}

QByteArray JsonLine::toJson(QByteArrayView time, QByteArrayView invalidBytes) const
{
    // Choose the string that carries the invalid bytes: the first of these that the line has.
    qsizetype target = -1;
    bool intoMessage = false;
    if (!invalidBytes.isEmpty()) {
        // The order here is the priority. A line with both "error" and "name" gets the bytes in
        // "error", and fields that are not text are passed over because they have no closing quote
        // to splice before.
        for (const char *key : {"error", "message", "name", "output"}) {
            if (QByteArrayView(key) == "message" && m_message) {
                intoMessage = true;
                break;
            }
            for (qsizetype i = 0; i < m_fields.size() && target < 0; ++i) {
                if (m_fields.at(i).isText && m_fields.at(i).key == key)
                    target = i;
            }
            if (target >= 0)
                break;
        }
    }
    QByteArray out = "{\"level\":\"" + levelName(m_level) + '"';
    for (qsizetype i = 0; i < m_fields.size(); ++i) {
        const Field &field = m_fields.at(i);
        out += ",\"" + field.key + "\":" + (i == target ? spliced(field.json, invalidBytes) : field.json);
    }
    // With no string to carry them, the bytes get a "note" field of their own, so they are never
    // dropped.
    if (!invalidBytes.isEmpty() && target < 0 && !intoMessage)
        out += ",\"note\":\"" + invalidBytes.toByteArray() + '"';
    out += ",\"time\":" + JsonText::string(QString::fromUtf8(time));
    if (m_message) {
        const QByteArray message = JsonText::string(*m_message);
        out += ",\"message\":" + (intoMessage ? spliced(message, invalidBytes) : message);
    }
    return out + '}';
}

QByteArray JsonLine::toText(QStringView time) const
{
    QByteArray out = time.toUtf8() + ' ' + consoleLevel(m_level);
    if (m_message)
        out += ' ' + m_message->toUtf8();
    for (const Field &field : m_fields)
        out += ' ' + field.key + '=' + (field.isText ? consoleValue(field.plain) : field.json);
    return out;
}
