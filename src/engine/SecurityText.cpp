/*
 * Formats security report values as display text, with each result depending on the argument
 * alone.
 */
#include "engine/SecurityText.h"

#include "engine/SecurityReport.h"

namespace SecurityText {

QString yesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

// Converting to UTC first can shift the day: 2024-01-01 00:30 at +02:00 reads as 2023-12-31.
QString dateText(const QDateTime &date)
{
    return date.isValid() ? date.toUTC().toString(QStringLiteral("yyyy-MM-dd")) : QStringLiteral("—");
}

// "NSPrivacyAccessedAPICategoryUserDefaults" reads as "UserDefaults".
QString shortName(const QString &name)
{
    // The Purpose prefix must precede the shorter one it begins with, or
    // "NSPrivacyCollectedDataTypePurposeAnalytics" would give "PurposeAnalytics" instead of
    // "Analytics". The size test keeps a name from being cut to nothing.
    for (const QLatin1String prefix :
         {QLatin1String("NSPrivacyAccessedAPICategory"), QLatin1String("NSPrivacyCollectedDataTypePurpose"),
          QLatin1String("NSPrivacyCollectedDataType")})
        if (name.startsWith(prefix) && name.size() > prefix.size())
            return name.mid(prefix.size());
    return name;
}

QStringList shortNames(const QStringList &names)
{
    QStringList out;
    for (const QString &name : names)
        out.append(shortName(name));
    return out;
}

QStringList libraryKinds(const LinkedLibrary &library)
{
    QStringList kinds;
    if (library.weak)
        kinds.append(QStringLiteral("weak"));
    if (library.reexported)
        kinds.append(QStringLiteral("re-exported"));
    if (library.lazy)
        kinds.append(QStringLiteral("lazy"));
    if (library.upward)
        kinds.append(QStringLiteral("upward"));
    return kinds;
}

} // namespace SecurityText
