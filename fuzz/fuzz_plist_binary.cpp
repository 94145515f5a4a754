#include "PlistFuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Binary property lists come from untrusted packages (Info.plist, compiled .strings). Besides memory errors
// and runaway recursion, check the shape of every result and that the XML writer reproduces it. The
// previews' reading, which keeps shared objects shared, takes everything the counting reading takes and
// reads it the same.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<PlistValue> value = PlistReader::parseBinary(bytes);
    if (value)
        PlistFuzz::checkValue(*value);
    const std::optional<PlistValue> shared = PlistReader::parseBinaryShared(bytes);
    if (value && (!shared || !shared->sameAs(*value)))
        std::abort();
    return 0;
}
