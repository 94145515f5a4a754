#include "PlistFuzzCheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// XML property lists come from untrusted packages. Besides memory errors and
// runaway recursion, check the shape of every result and that the XML writer reproduces it, and that
// whatever the quick reader of plain documents takes, the full reader reads alike.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    if (const std::optional<PlistValue> quick = PlistReader::Internal::parseXmlQuickly(bytes)) {
        const std::optional<PlistValue> full = PlistReader::Internal::parseXmlFully(bytes);
        if (!full || !full->sameAs(*quick))
            std::abort();
    }
    if (const std::optional<PlistValue> value = PlistReader::parseXml(bytes))
        PlistFuzz::checkValue(*value);
    return 0;
}
