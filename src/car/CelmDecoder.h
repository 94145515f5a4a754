#pragma once

#include "CarLimits.h"
#include "CarRendition.h"
#include "platform/Expected.h"

#include <QByteArray>
#include <QImage>

// Decodes the pixels of a bitmap (CELM) payload: the chunk framing and every compression type. Errors
// carry code 1 for what this reader does not support and code 2 for corrupt data.
namespace CelmDecoder {

struct Pixels {
    QByteArray data;           // width × height pixels, tightly packed in the CSI pixel format's layout
    bool premultiplied = true; // false for codecs that give straight color
    QImage image;              // set instead of `data` by codecs that produce a finished image (HEIF)
};

// `maxBytes` bounds every buffer the decode allocates.
Expected<Pixels> decode(const CarRendition &rendition, const CarLimits &limits, std::int64_t maxBytes);

// One RLE-coded chunk of `rows` rows: a row table, then per row 32-bit packets (count in the low 24
// bits; high byte 0x00 literal run, 0x80 one repeated pixel). Gives tight rows.
Expected<QByteArray> decodeRle(QByteArrayView data, int width, int rows, int bytesPerPixel);

// One decompressed palette image (magic 0xCAFEF00D): a palette, then rows of packed indices.
Expected<QByteArray> decodePalette(QByteArrayView data, int width, int rows, const QByteArray &format);

} // namespace CelmDecoder
