#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QString>

// A syntax check of JSON text that builds no value: memory stays flat whatever the document holds, so
// large files can be judged without parsing them. It accepts what Json::parse accepts: RFC 8259 with a
// top-level scalar, strict UTF-8 in strings, nesting up to 1,024 levels, and Qt's leniencies (control
// characters in strings, any character after a backslash, numbers such as ".5" and "1.").
namespace JsonScan {

inline constexpr int maxDepth = 1024;

struct Shape {
    bool valid = false;
    bool object = false; // the top-level value is an object
    // The top-level object's first `maxKeys` keys, decoded, with the first byte of each one's value:
    // '{', '[', '"', 't', 'f', 'n', '-' or a digit.
    QHash<QString, char> keys;
};

Shape scan(QByteArrayView text, qsizetype maxKeys = 64);

} // namespace JsonScan
