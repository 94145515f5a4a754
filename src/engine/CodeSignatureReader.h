#pragma once

#include "SecurityReport.h"

#include <QByteArrayView>

#include <cstdint>

// Reads the code signature of one Mach-O slice from its LC_CODE_SIGNATURE blob: the CodeDirectories,
// the entitlements (XML, or DER decoded) and the CMS blob's certificates. Every read is bounds-checked;
// a blob that cannot be read gives `malformed`, never a crash.
namespace CodeSignatureReader {

// `file` holds the whole file; the slice starts at `sliceOffset` (0 for a thin file). `present` is false
// when the slice has no LC_CODE_SIGNATURE. A universal file at `sliceOffset` is read at its arm64 slice,
// else its first.
CodeSignature read(QByteArrayView file, std::uint64_t sliceOffset = 0);

} // namespace CodeSignatureReader
