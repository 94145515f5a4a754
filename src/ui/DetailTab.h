#pragma once

#include <QSettings>
#include <QString>

// The detail pane's three tabs. The choice is a user setting ("detailTab", stored as the tab's text) that
// outlives the run and applies to every record.
enum class DetailTab { info, browser, security };

namespace DetailTabs {

inline constexpr auto settingKey = "detailTab";

QString text(DetailTab tab); // "Info", "Browser", "Security": stored value and picker label alike
// The stored choice; a missing or unknown value reads as the info tab.
DetailTab load(const QSettings &settings);
void save(QSettings &settings, DetailTab tab);

} // namespace DetailTabs
