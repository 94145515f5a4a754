#include "engine/CodeSignatureReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Code signatures come straight from untrusted packages. Besides memory errors, check what callers rely
// on: an absent signature says nothing else, and a cdhash is 20 bytes of lower-case hex.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const CodeSignature signature = CodeSignatureReader::read(bytes);
    if (!signature.present &&
        (signature.malformed || !signature.identifier.isEmpty() || signature.entitlements))
        std::abort();
    if (!signature.cdhash.isEmpty()) {
        if (signature.cdhash.size() != 40)
            std::abort();
        for (const QChar c : signature.cdhash) {
            if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
                std::abort();
        }
    }
    return 0;
}
