/*
 * Converts between release text and three numbers; parse() gives no value when any part is
 * unreadable, and v2.0.x comes back from text() as 2.0.0.
 */
#include "Version.h"

#include <QStringList>

std::optional<Version> Version::parse(QStringView text)
{
    QStringView rest = text.trimmed();
    if (rest.startsWith(u'v') || rest.startsWith(u'V'))
        rest = rest.mid(1);
    const auto parts = rest.split(u'.');
    if (parts.isEmpty() || parts.size() > 3)
        return std::nullopt;
    int numbers[3] = {0, 0, 0};
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QStringView part = parts.at(i);
        // The major part must be a number, so "x" alone is refused.
        if (i > 0 && (part == u"x" || part == u"X"))
            continue;
        bool ok = false;
        const int value = part.toInt(&ok);
        // An empty part, as in 2..1, is refused rather than read as 0.
        if (!ok || value < 0 || value > 999 || part.isEmpty())
            return std::nullopt;
        numbers[i] = value;
    }
    return Version{numbers[0], numbers[1], numbers[2]};
}

QString Version::text() const
{
    return QStringLiteral("%1.%2.%3").arg(majorNumber).arg(minorNumber).arg(patchNumber);
}
