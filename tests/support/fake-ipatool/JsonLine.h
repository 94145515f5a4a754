#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// One log line of the real tool. Its JSON form keeps the logger's field order: "level", the event's
// fields in the order they were added, "time", then "message" when there is one.
class JsonLine {
public:
    enum class Level { Info, Error, Debug };

    explicit JsonLine(Level level = Level::Info) : m_level(level) {}
    // The line every command prints once before exit status 1.
    static JsonLine failure(const QString &error);

    JsonLine &text(const char *key, const QString &value);
    JsonLine &flag(const char *key, bool value);
    // Replaces the field's value, or adds the field when the line has none.
    JsonLine &setFlag(const char *key, bool value);
    JsonLine &integer(const char *key, qint64 value);
    JsonLine &raw(const char *key, const QByteArray &json); // an already encoded JSON value
    JsonLine &message(const QString &text);

    Level level() const { return m_level; }
    // `invalidBytes`, when given, is spliced raw into a string value (the error, message, name or output).
    QByteArray toJson(QByteArrayView time, QByteArrayView invalidBytes = {}) const;
    // The console form: "3:04PM INF message key=value ...".
    QByteArray toText(QStringView time) const;

private:
    struct Field {
        QByteArray key;
        QByteArray json;
        bool isText = false;
        QString plain;
    };
    Level m_level;
    QList<Field> m_fields;
    std::optional<QString> m_message;
};
