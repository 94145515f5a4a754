#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// Where an internal-link rendition finds its pixels: a rectangle of another rendition (an atlas page).
// `y` counts from the bottom edge of the atlas, as stored.
struct CarInternalLink {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t layout = 0;
    QList<std::pair<std::uint16_t, std::uint16_t>> tokens; // (attribute id, value), without the end pair

    bool operator==(const CarInternalLink &) const = default;
};

// The parsed CSI header of one rendition value, its TLV records and the framing of its payload. Parsing
// reads headers only; pixels are decoded elsewhere on demand.
struct CarRendition {
    static constexpr int headerSize = 184;

    bool valid = false;
    QString problem; // why the value is not readable, or what was wrong with its TLV list

    std::uint32_t flags = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t scaleFactor = 0; // scale × 100
    QByteArray pixelFormat;        // the format's name ("ARGB", "GA8 ", "JPEG"), empty for none
    std::uint32_t colorSpace = 0;  // low 4 bits of the CSI field
    std::uint16_t layout = 0;
    QString name;
    QByteArrayView value;
    QByteArrayView tlvs;
    QByteArrayView payload;
    QByteArray payloadTag; // first four payload bytes as the name reads ("CELM", "RAWD"), empty when short

    std::optional<std::uint32_t> bytesPerRow;
    std::optional<std::uint32_t> exifOrientation;
    QString uti;
    std::optional<CarInternalLink> link;

    // Bitmap (CELM) framing; compression is -1 when the payload is not a bitmap.
    std::uint32_t celmFlags = 0;
    int compression = -1;
    // Raw-data (RAWD) content.
    QByteArrayView rawData;
    std::uint32_t rawDataLength = 0;

    static CarRendition parse(QByteArrayView value);

    bool isLink() const { return link.has_value(); }
    bool isCelm() const { return payloadTag == "CELM"; }
    bool isRawData() const { return payloadTag == "RAWD"; }
    bool celmOpaque() const { return (celmFlags & 2) != 0; }
    // Bytes per pixel of the stored pixel format, 0 for formats that are not raw pixels.
    int bytesPerPixel() const;
    bool isGray() const;
    bool isDeep() const { return pixelFormat == "RGBW" || pixelFormat == "GA16"; }
};

// The name of a compression type as the `assetutil --info` listing prints it.
namespace CarCompression {
QString name(int type);
}
