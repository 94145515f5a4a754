/*
 * Turns a tab into its text and back, so the stored setting and the label shown cannot drift
 * apart.
 */
#include "DetailTab.h"

namespace DetailTabs {

QString text(DetailTab tab)
{
    switch (tab) {
    case DetailTab::browser:
        return QStringLiteral("Browser");
    case DetailTab::security:
        return QStringLiteral("Security");
    case DetailTab::info:
        break;
    }
    return QStringLiteral("Info");
}

DetailTab load(const QSettings &settings)
{
    const QString stored = settings.value(QLatin1String(settingKey)).toString();
    // The info tab needs no test, being the fallback. Matching is exact: "browser" in lower case
    // loads as info.
    for (DetailTab tab : {DetailTab::browser, DetailTab::security})
        if (stored == text(tab))
            return tab;
    return DetailTab::info;
}

void save(QSettings &settings, DetailTab tab)
{
    settings.setValue(QLatin1String(settingKey), text(tab));
}

} // namespace DetailTabs
