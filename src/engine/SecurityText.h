#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

struct LinkedLibrary;

// How the security report's values read wherever they are shown (the Security tab, the exported report):
// "Yes"/"No", dates as yyyy-MM-dd ("—" when unknown), and privacy keys without their common prefix
// ("NSPrivacyAccessedAPICategoryUserDefaults" reads as "UserDefaults").
namespace SecurityText {

QString yesNo(bool value);
QString dateText(const QDateTime &date);
QString shortName(const QString &name);
QStringList shortNames(const QStringList &names);
// How a library is linked, beyond a plain link: "weak", "re-exported", "lazy", "upward"; empty for a plain
// one.
QStringList libraryKinds(const LinkedLibrary &library);

} // namespace SecurityText
