#pragma once

#include <cstdint>

// How much work one catalog may cause. Catalogs come from untrusted packages, so every decode is
// bounded: an image side, the bytes one rendition may decode to, and the bytes all renditions of one
// reading together may decode to.
struct CarLimits {
    int maxSide = 16384;
    std::int64_t maxRenditionBytes = std::int64_t(256) << 20;
    std::int64_t maxCatalogBytes = std::int64_t(2) << 30;
    int maxChunks = 65536;
    int maxLinkDepth = 16;

    bool operator==(const CarLimits &) const = default;
};
