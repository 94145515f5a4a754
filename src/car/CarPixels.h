#pragma once

#include "platform/Expected.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>

#include <cstdint>

// Stored catalog pixels to straight-alpha RGBA.
namespace CarPixels {

// Straight value of an 8-bit color sample premultiplied by `alpha`.
inline std::uint8_t unpremultiply(std::uint8_t color, std::uint8_t alpha)
{
    if (alpha == 0)
        return 0;
    if (alpha == 255)
        return color;
    const unsigned straight = (unsigned(color) * 255 + alpha / 2) / alpha;
    return static_cast<std::uint8_t>(straight > 255 ? 255 : straight);
}

// IEEE binary16 to float.
float halfToFloat(std::uint16_t half);

// Converts `width` × `height` tightly packed pixels in the layout of the CSI pixel `format` ("ARGB":
// B,G,R,A; "GA8 ": gray, alpha; "GRAY"; "RGB5"; "GA16"; "RGBW") into a QImage::Format_RGBA8888 image
// with straight alpha. `premultiplied` says whether the samples carry premultiplied color; `opaque`
// forces alpha to 255. Color space ids 4 and 5 mark half-float RGBW samples; id 3 tags the image as
// Display P3.
Expected<QImage> toRgba(QByteArrayView stored, int width, int height, const QByteArray &format,
                        int colorSpace, bool premultiplied, bool opaque);

} // namespace CarPixels
