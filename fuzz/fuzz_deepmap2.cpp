#include "car/Deepmap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Deep map payloads of bitmap renditions, Deepmap2 and the older Deepmap. The first two bytes choose the
// rendition's size and layout, the rest is the payload. A success must give exactly the pixels asked for.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const int width = 1 + (data[0] & 0x3F);
    const int rows = 1 + (data[1] & 0x3F);
    static constexpr int layouts[] = {1, 2, 4, 4};
    const int channels = layouts[(data[0] >> 6) & 3];
    const bool legacy = (data[1] & 0x80) != 0;
    const QByteArrayView payload(reinterpret_cast<const char *>(data + 2), static_cast<qsizetype>(size - 2));
    constexpr std::int64_t maxBytes = std::int64_t(8) << 20;
    const Expected<QByteArray> pixels =
        legacy ? Deepmap::decodeLegacy(payload, width, rows, channels, maxBytes)
               : Deepmap::decodeDeepmap2(payload, width, rows, channels, maxBytes);
    if (pixels && pixels->size() != qsizetype(width) * rows * channels)
        std::abort();
    if (!pixels && pixels.error().message.isEmpty())
        std::abort();
    return 0;
}
