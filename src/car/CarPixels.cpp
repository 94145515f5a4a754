/*
 * Turns the packed samples of a stored bitmap into 8-bit straight-alpha RGBA. toRgba first maps
 * the format tag to a layout and a pixel stride, then checks the dimensions and the length of the
 * data, and only then allocates the image and reads samples. ARGB has a loop of its own; the other
 * layouts share a second one, in which the 16-bit formats divide by alpha at full depth and write
 * their pixel themselves, while the 8-bit and 5-bit ones go through the common unpremultiply step.
 */
#include "CarPixels.h"

#include "CarBytes.h"

#include <QColorSpace>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

AppError failed(const QString &message)
{
    return AppError{QStringLiteral("CarReader"), 2, message};
}

std::uint16_t u16At(const unsigned char *p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// A deep sample as a fraction of full intensity.
float deepSample(std::uint16_t raw, bool half)
{
    return half ? CarPixels::halfToFloat(raw) : float(raw) / 65535.0f;
}

// Rounds a fraction to a byte, so 0.5 gives 128. The negated comparison also catches NaN, which
// becomes 0, and the upper clamp takes infinity and values above 1 before lround sees them.
std::uint8_t to8(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return 255;
    return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

} // namespace

float CarPixels::halfToFloat(std::uint16_t half)
{
    const int sign = (half >> 15) & 1;
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    float value;
    // Exponent 0 holds zero and the subnormals, which have no implicit leading bit. For normal
    // numbers 0x400 adds that bit: 0x3C00 has exponent 15 and mantissa 0, giving 1024 * 2^-10 =
    // 1.0.
    if (exponent == 0)
        value = std::ldexp(float(mantissa), -24);
    else if (exponent == 31)
        value = mantissa ? NAN : INFINITY;
    else
        value = std::ldexp(float(mantissa | 0x400), exponent - 25);
    return sign ? -value : value;
}

Expected<QImage> CarPixels::toRgba(QByteArrayView stored, int width, int height, const QByteArray &format,
                                   int colorSpace, bool premultiplied, bool opaque)
{
    enum Kind { Argb, Ga8, Gray, Rgb5, Ga16, Rgbw } kind;
    int bpp = 0;
    if (format == "ARGB")
        kind = Argb, bpp = 4;
    else if (format == "GA16")
        kind = Ga16, bpp = 4;
    else if (format == "GA8 ")
        kind = Ga8, bpp = 2;
    else if (format == "RGB5")
        kind = Rgb5, bpp = 2;
    else if (format == "RGBW")
        kind = Rgbw, bpp = 8;
    else if (format == "GRAY")
        kind = Gray, bpp = 1;
    else
        return AppError{QStringLiteral("CarReader"), 1,
                        QStringLiteral("pixel format %1 is not supported").arg(QString::fromLatin1(format))};
    if (width <= 0 || height <= 0)
        return failed(QStringLiteral("the image has no pixels"));
    // Computed in qsizetype because the product may not fit an int. Extra bytes after the last row
    // are accepted and ignored.
    if (stored.size() < qsizetype(width) * height * bpp)
        return failed(QStringLiteral("the pixel data is shorter than the image"));

    QImage image(width, height, QImage::Format_RGBA8888);
    if (image.isNull())
        return failed(QStringLiteral("not enough memory for the image"));
    // Only the RGBW branch looks at this; GA16 samples are read as integers whatever the color
    // space.
    const bool half = colorSpace == 4 || colorSpace == 5;
    const auto *in = reinterpret_cast<const unsigned char *>(stored.data());
    if (kind == Argb) {
        // Most pixels of most catalogs: a loop of its own, dividing only where alpha is partial.
        for (int y = 0; y < height; ++y) {
            unsigned char *out = image.scanLine(y);
            const unsigned char *p = in + qsizetype(y) * width * 4;
            for (int x = 0; x < width; ++x, out += 4, p += 4) {
                const std::uint8_t a = opaque ? 255 : p[3];
                // Without premultiplication, or at full alpha, the stored color is already
                // straight and only B,G,R has to be swapped to R,G,B. Otherwise a stored 64 at
                // alpha 128 becomes (64 * 255 + 64) / 128 = 128.
                if (a == 255 || !premultiplied) {
                    out[0] = p[2], out[1] = p[1], out[2] = p[0];
                } else {
                    out[0] = unpremultiply(p[2], a), out[1] = unpremultiply(p[1], a),
                    out[2] = unpremultiply(p[0], a);
                }
                out[3] = a;
            }
        }
        // This only tags the image; the sample values are not converted.
        if (colorSpace == 3)
            image.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
        return image;
    }
    for (int y = 0; y < height; ++y) {
        unsigned char *out = image.scanLine(y);
        const unsigned char *row = in + qsizetype(y) * width * bpp;
        for (int x = 0; x < width; ++x, out += 4) {
            const unsigned char *p = row + qsizetype(x) * bpp;
            std::uint8_t r, g, b, a;
            if (kind == Argb) {
                b = p[0], g = p[1], r = p[2], a = p[3];
            } else if (kind == Ga8) {
                r = g = b = p[0], a = p[1];
            } else if (kind == Gray) {
                r = g = b = p[0], a = 255;
            } else if (kind == Rgb5) {
                const std::uint16_t v = u16At(p);
                const int r5 = (v >> 10) & 31, g5 = (v >> 5) & 31, b5 = v & 31;
                // Copies the top bits into the low ones so that the full range is reached: 31
                // becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
                r = std::uint8_t((r5 << 3) | (r5 >> 2));
                g = std::uint8_t((g5 << 3) | (g5 >> 2));
                b = std::uint8_t((b5 << 3) | (b5 >> 2));
                a = 255;
            } else if (kind == Ga16) {
                const unsigned gray = u16At(p), alpha = opaque ? 65535 : u16At(p + 2);
                unsigned straight = gray;
                // Divides at 16 bits, before the reduction to 8, to keep precision: gray 16384 at
                // alpha 32768 gives 32768, which is then reduced to 128. The largest numerator,
                // 65535 * 65535 + 32767, still fits 32 unsigned bits.
                if (premultiplied && !opaque)
                    straight =
                        alpha == 0 ? 0 : std::min<unsigned>(65535, (gray * 65535u + alpha / 2) / alpha);
                r = g = b = std::uint8_t((straight * 255u + 32767u) / 65535u);
                out[0] = r, out[1] = g, out[2] = b, out[3] = std::uint8_t((alpha * 255u + 32767u) / 65535u);
                continue;
            } else { // RGBW: four 16-bit channels, R, G, B, A
                float rf = deepSample(u16At(p), half), gf = deepSample(u16At(p + 2), half),
                      bf = deepSample(u16At(p + 4), half), af = deepSample(u16At(p + 6), half);
                if (opaque)
                    af = 1.0f;
                // Zero alpha has no recoverable color, so it becomes black instead of a division
                // by zero. Quotients above 1 are clamped in to8.
                if (premultiplied && !opaque) {
                    if (af > 0.0f)
                        rf /= af, gf /= af, bf /= af;
                    else
                        rf = gf = bf = 0.0f;
                }
                out[0] = to8(rf), out[1] = to8(gf), out[2] = to8(bf), out[3] = to8(af);
                continue;
            }
            if (opaque) {
                a = 255;
            } else if (premultiplied) {
                r = unpremultiply(r, a);
                g = unpremultiply(g, a);
                b = unpremultiply(b, a);
            }
            out[0] = r, out[1] = g, out[2] = b, out[3] = a;
        }
    }
    if (colorSpace == 3)
        image.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    return image;
}
