#pragma once

#include <QtGlobal>

#include <algorithm>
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

    // The limits of each of `threads` decoders that work together within this catalog budget.
    CarLimits shared(int threads) const
    {
        CarLimits share = *this;
        share.maxCatalogBytes /= threads > 1 ? threads : 1;
        return share;
    }
    // The least work per thread that makes Parallel::forSlices split `count` items over `threads`.
    static qsizetype sliceFor(qsizetype count, int threads)
    {
        return threads > 1 ? std::max<qsizetype>(1, count / threads) : count + 1;
    }

    bool operator==(const CarLimits &) const = default;
};
