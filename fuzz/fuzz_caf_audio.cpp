#include "formats/CafAudio.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// CAF files come from untrusted packages. Besides memory errors, check what the player relies on: the
// parsed views lie inside the input, the listed packets fit the audio, and a conversion names its type.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<CafAudio::File> file = CafAudio::parse(bytes);
    if (file) {
        const auto inside = [&](QByteArrayView part) {
            return part.isEmpty() ||
                   (part.data() >= bytes.data() && part.data() + part.size() <= bytes.data() + size);
        };
        std::uint64_t total = 0;
        for (const CafAudio::Packet &packet : file->packets)
            total += packet.bytes;
        if (!inside(file->audio) || !inside(file->cookie) || total > std::uint64_t(file->audio.size()))
            std::abort();
    }
    const std::optional<CafAudio::Playable> playable = CafAudio::toPlayable(bytes);
    if (playable && (!file || playable->mimeType.isEmpty()))
        std::abort();
    return 0;
}
