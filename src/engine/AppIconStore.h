#pragma once

#include "AnalysisRecord.h"
#include "BundleFiles.h"

#include <QImage>
#include <QString>
#include <QUuid>

#include <optional>

// The icons of analysed apps: found in the bundle while the analysis runs, kept as "<record id>.png" in
// the icons folder, fetched from the store's artwork when no file exists, and served through a memory
// cache that any thread may use.
namespace AppIconStore {

// The icons folder ("icons" in the support folder unless set), created when missing.
QString directory();
void setDirectory(const QString &folder);
// The icon file of a record.
QString filePath(const QUuid &id);

// The best icon of an unpacked bundle: the asset catalog's group named by Info.plist (default
// "AppIcon"), else the widest PNG whose name starts with one of the listed icon file prefixes.
QImage bundleIcon(const BundleFiles &bundle);

// The record's icon from the cache, its file, or the store's artwork (then saved). Blocks while it
// fetches: call from background tasks.
std::optional<QImage> icon(const AnalysisRecord &record);

// Forgets and deletes the icon of the record with this id.
void remove(const QUuid &id);

// Empties the memory cache (icons load again from their files); for memory pressure and tests.
void clearCache();

} // namespace AppIconStore
