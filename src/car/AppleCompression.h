#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The compressed streams found inside catalog payloads, with the untidy framings real files use. Every
// function stops at `maxOutput` bytes of output and fails rather than return more.
namespace AppleCompression {

// LZFSE in any of its catalog framings: one stream, several streams back to back (optionally separated
// by four zero bytes), or a four-byte length before the first block. Data without a "bvx" magic is taken
// as a raw LZVN stream.
std::optional<QByteArray> decode(QByteArrayView data, qsizetype maxOutput);

// A deflate stream with a gzip or zlib wrapper, or raw deflate.
std::optional<QByteArray> inflate(QByteArrayView data, qsizetype maxOutput);

} // namespace AppleCompression
