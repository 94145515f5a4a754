#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Decoders for Apple's LZFSE container (blocks "bvx1", "bvx2", "bvxn", "bvx-", ending with "bvx$") and
// for raw LZVN streams. Both treat their input as hostile: every read is checked against the end, and
// output never grows past `maxOutput` bytes.
namespace Lzfse {

// Decodes a whole LZFSE stream. Fails (nullopt) on malformed input, on a stream without its end block,
// or when the output would exceed `maxOutput`. As asset catalogs hold them, a four-byte length in front
// of the first block and further streams after the end block (directly or after four zero bytes) are
// accepted and their outputs appended; other bytes after the end block are ignored.
std::optional<QByteArray> decode(QByteArrayView input, qsizetype maxOutput);

} // namespace Lzfse

namespace Lzvn {

// Decodes a raw LZVN stream (no block header) up to its end-of-stream instruction. Fails on malformed
// input or when the output would exceed `maxOutput`.
std::optional<QByteArray> decode(QByteArrayView input, qsizetype maxOutput);

} // namespace Lzvn
