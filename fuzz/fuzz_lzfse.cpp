#include "car/Lzfse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// LZFSE streams come from untrusted asset catalogs. Besides memory errors, check the output limit: a
// stream that decodes never passes it, decodes the same with its exact size as the limit and fails with
// one byte less.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    constexpr qsizetype limit = 1 << 20;
    const std::optional<QByteArray> out = Lzfse::decode(bytes, limit);
    if (!out)
        return 0;
    if (out->size() > limit)
        std::abort();
    const std::optional<QByteArray> exact = Lzfse::decode(bytes, out->size());
    if (!exact || *exact != *out)
        std::abort();
    if (!out->isEmpty() && Lzfse::decode(bytes, out->size() - 1))
        std::abort();
    return 0;
}
