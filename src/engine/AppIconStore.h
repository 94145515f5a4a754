#pragma once

#include "BundleFiles.h"

#include <QImage>
#include <QString>
#include <QUuid>

// The icons of analysed apps as the analysis sees them: found in the bundle while the analysis runs and
// kept as "<record id>.png" in the icons folder. Serving them to the window, with the store's artwork
// when a record has none, is the model's icon store (model/IconStore); nothing here touches the network.
namespace AppIconStore {

// The name of a record's icon file inside the icons folder.
QString fileName(const QUuid &id);

// The best icon of an unpacked bundle: the asset catalog's group named by Info.plist (default
// "AppIcon"), else the widest PNG whose name starts with one of the listed icon file prefixes.
QImage bundleIcon(const BundleFiles &bundle);

} // namespace AppIconStore
