#pragma once

#include "car/CarLimits.h"

// Decode limits for the catalog fuzz targets: smaller than the reader's defaults, so that single runs
// stay fast, but large enough for every path of the decoders.
inline CarLimits carFuzzLimits()
{
    CarLimits limits;
    limits.maxRenditionBytes = std::int64_t(16) << 20;
    limits.maxCatalogBytes = std::int64_t(48) << 20;
    limits.maxSide = 4096;
    return limits;
}
