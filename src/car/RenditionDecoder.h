#pragma once

#include "CarCatalog.h"
#include "CarLimits.h"
#include "CarRendition.h"

#include <QHash>
#include <QImage>
#include <QSet>
#include <QString>

#include <cstdint>

enum class CarDecodeStatus { decoded, notBitmap, unsupported, failed };

struct CarDecoded {
    QImage image; // straight-alpha Format_RGBA8888 when decoded
    CarDecodeStatus status = CarDecodeStatus::failed;
    QString reason; // why there is no image

    bool operator==(const CarDecoded &) const = default;
};

// Turns renditions of one catalog into straight-alpha RGBA images: bitmaps of every compression, JPEG
// and HEIF originals, and internal links cropped out of their atlas pages. Decoded link targets are kept
// for the decoder's lifetime, so the atlas behind many links is decoded once. All decoding of one
// decoder shares the catalog budget of its limits; past it, renditions fail.
class RenditionDecoder {
public:
    explicit RenditionDecoder(const CarCatalog &catalog, CarLimits limits = {});

    CarDecoded decode(qsizetype index);
    // Whether the rendition should give pixels (bitmaps, links, JPEG/HEIF originals), as opposed to
    // colors, vectors, data and descriptors.
    static bool isBitmap(const CarRendition &rendition);
    std::int64_t decodedBytes() const { return m_spent; }

private:
    const CarCatalog &m_catalog;
    CarLimits m_limits;
    std::int64_t m_spent = 0;
    QHash<qsizetype, CarDecoded> m_targets;

    CarDecoded decodeAt(qsizetype index, int depth, QSet<qsizetype> &chain);
    CarDecoded decodeLink(const CarRendition &rendition, int depth, QSet<qsizetype> &chain);
    CarDecoded decodeOriginal(const CarRendition &rendition);
    CarDecoded decodeBitmap(const CarRendition &rendition);
    std::int64_t budget() const;
};
