#pragma once

// Checks shared by the property-list fuzz targets: what every reader promises about its result, and
// that the XML writer reproduces any value it can represent exactly.

#include "formats/PlistReader.h"
#include "formats/PlistWriter.h"

#include <QSet>

#include <cstdlib>

namespace PlistFuzz {

inline bool representableText(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if ((c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c.unicode() >= 0xFFFE)
            return false;
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return false;
    }
    return true;
}

// The writer keeps dates to whole seconds in years 1 to 9999 and replaces characters XML 1.0 cannot
// carry; anything else must come back unchanged.
inline bool writesExactly(const PlistValue &value)
{
    switch (value.type()) {
    case PlistValue::Type::String:
        return representableText(value.toString());
    case PlistValue::Type::Date: {
        const QDateTime when = value.toDate();
        const int year = when.toUTC().date().year();
        return when.isValid() && when.toMSecsSinceEpoch() % 1000 == 0 && year >= 1 && year <= 9999;
    }
    case PlistValue::Type::Array:
        for (const PlistValue &item : value.toArray()) {
            if (!writesExactly(item))
                return false;
        }
        return true;
    case PlistValue::Type::Dictionary:
        for (const auto &[key, item] : value.toDictionary()) {
            if (!representableText(key) || !writesExactly(item))
                return false;
        }
        return true;
    default:
        return true;
    }
}

// Dictionaries never hold a key twice and nothing nests deeper than the readers accept.
inline void checkShape(const PlistValue &value, int depth)
{
    if (value.isArray() || value.isDictionary()) {
        if (++depth > PlistReader::maxDepth)
            std::abort();
    }
    if (value.isArray()) {
        for (const PlistValue &item : value.toArray())
            checkShape(item, depth);
    } else if (value.isDictionary()) {
        QSet<QString> keys;
        for (const auto &[key, item] : value.toDictionary()) {
            if (keys.contains(key))
                std::abort();
            keys.insert(key);
            checkShape(item, depth);
        }
    }
}

inline void checkValue(const PlistValue &value)
{
    checkShape(value, 0);
    const QByteArray xml = PlistWriter::toXml(value);
    if (!writesExactly(value))
        return;
    const std::optional<PlistValue> again = PlistReader::parse(xml);
    if (!again || !again->sameAs(value))
        std::abort();
}

} // namespace PlistFuzz
