#pragma once

#include <QByteArrayView>
#include <QImage>

#include <optional>

// PNGs "crushed" for iOS: a CgBI chunk before IHDR, image data as raw deflate (no zlib wrapper), pixels
// in BGR(A) order with premultiplied alpha. Ordinary PNG readers reject or mis-colour them. The input
// is hostile: every chunk is bounds-checked and the inflated size must match the header exactly.
namespace CrushedPng {

// Largest width or height decoded.
constexpr int maxDimension = 16384;
// Largest decoded image accepted, in bytes of 32-bit pixels.
constexpr qint64 maxDecodedBytes = qint64(256) << 20;

// True for a PNG signature followed by a CgBI chunk ahead of IHDR.
bool isCrushed(QByteArrayView bytes);

// Decodes an 8-bit grey, grey+alpha, RGB or RGBA crushed PNG (interlaced or not) to straight-alpha
// QImage::Format_RGBA8888; nothing for anything malformed or unsupported.
std::optional<QImage> decode(QByteArrayView bytes);

} // namespace CrushedPng
