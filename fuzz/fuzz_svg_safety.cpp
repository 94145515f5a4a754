#include "formats/SvgSafety.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// An SVG document from a package is hostile. Besides memory errors, check that wrapping a document as the
// picture of another never makes it pass: a document carried in a data: URL is judged like the document
// itself (one level deeper).
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const bool alone = SvgSafety::isSelfContained(bytes);
    const QByteArray wrapped =
        "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'>"
        "<image xlink:href='data:image/svg+xml;base64," +
        bytes.toBase64() + "'/></svg>";
    if (SvgSafety::isSelfContained(wrapped) && !alone)
        std::abort();
    return 0;
}
