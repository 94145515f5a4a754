/*
 * Turns the tab choice into its stored text and back; load and save share text(), so renaming a
 * label also changes which stored values are recognised.
 */
#include "DetailTab.h"

namespace DetailTabs {

QString text(DetailTab tab)
{
    return tab == DetailTab::browser ? QStringLiteral("Browser") : QStringLiteral("Info");
}

DetailTab load(const QSettings &settings)
{
    const QVariant stored = settings.value(QLatin1String(settingKey));
    return stored.toString() == text(DetailTab::browser) ? DetailTab::browser : DetailTab::info;
}

void save(QSettings &settings, DetailTab tab)
{
    settings.setValue(QLatin1String(settingKey), text(tab));
}

} // namespace DetailTabs
