#include "formats/CrushedPng.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Crushed PNGs come from untrusted packages. Besides memory errors, check what callers rely on: only a
// crushed file decodes, and a decoded image is a valid RGBA8888 image within the size cap.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const bool crushed = CrushedPng::isCrushed(bytes);
    const std::optional<QImage> image = CrushedPng::decode(bytes);
    if (!image)
        return 0;
    if (!crushed || image->isNull() || image->format() != QImage::Format_RGBA8888 ||
        image->width() > CrushedPng::maxDimension || image->height() > CrushedPng::maxDimension)
        std::abort();
    return 0;
}
