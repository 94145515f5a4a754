#pragma once

#include "CarCatalog.h"
#include "CarLimits.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>

// The rendition listing in the shape of `assetutil --info`: a JSON array whose first element describes
// the catalog and every further element one rendition, in RENDITIONS order. What that tool does not
// print (decode status and reason, layout, raw key, link frame) sits in one "x-inspector" object per
// rendition.
namespace CarListing {

inline constexpr int dumpToolVersion = 1;

struct Options {
    // Decode every bitmap to report whether it renders; off, the listing reads headers only.
    bool decode = true;
    CarLimits limits;
    // Decoding threads; each takes an equal share of the catalog budget.
    int threads = 1;
};

QJsonArray info(const CarCatalog &catalog, const Options &options = {});

// Pretty-printed as that tool prints it: two-space indentation, "key" : value, keys of every object
// sorted case-insensitively.
QByteArray write(const QJsonArray &listing);

// The printed names of key attributes and enumerations.
QString attributeName(std::uint32_t attribute);
QString idiomName(int idiom);

} // namespace CarListing
