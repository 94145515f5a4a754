#include "engine/CodeSignatureReader.h"

namespace CodeSignatureReader {

CodeSignature read(QByteArrayView file, std::uint64_t sliceOffset)
{
    Q_UNUSED(file);
    Q_UNUSED(sliceOffset);
    return {};
}

} // namespace CodeSignatureReader
