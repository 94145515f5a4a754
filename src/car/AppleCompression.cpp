/*
 * Unpacks compressed payloads into a bounded buffer. decode() chooses between the LZFSE and LZVN
 * decoders by looking for a magic, while inflate() hands the data to zlib through inflateWith(),
 * once per framing. Failure, including output that would pass the limit, gives nothing, so partial
 * output is not returned.
 */
#include "AppleCompression.h"

#include "CarBytes.h"
#include "Lzfse.h"

#include <zlib.h>

using CarBytes::fits;

namespace {

// Four bytes must be present although only three are compared; the fourth differs between block
// types.
bool hasMagic(QByteArrayView data, std::int64_t at)
{
    return fits(data, at, 4) && data[at] == 'b' && data[at + 1] == 'v' && data[at + 2] == 'x';
}

std::optional<QByteArray> inflateWith(QByteArrayView data, qsizetype maxOutput, int windowBits)
{
    z_stream stream{};
    if (inflateInit2(&stream, windowBits) != Z_OK)
        return std::nullopt;
    QByteArray out;
    // Starts at four times the input, at least 4096 bytes and at most the limit: 1000 input bytes
    // give 4096, 2000 give 8000.
    out.resize(std::min<qsizetype>(maxOutput, std::max<qsizetype>(4096, data.size() * 4)));
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    qsizetype produced = 0;
    int status = Z_OK;
    while (true) {
        if (produced == out.size()) {
            if (out.size() >= maxOutput) {
                // Full: fine only if the stream has nothing left to give.
                unsigned char probe;
                // One spare byte tells an exact fit from an overflow. If zlib fills it, the output
                // is too long; if the stream ends without touching it, the full buffer is the
                // complete result.
                stream.next_out = &probe;
                stream.avail_out = 1;
                status = inflate(&stream, Z_NO_FLUSH);
                if (stream.avail_out == 0)
                    status = Z_BUF_ERROR;
                break;
            }
            out.resize(std::min<qsizetype>(maxOutput, out.size() * 2));
        }
        stream.next_out = reinterpret_cast<Bytef *>(out.data() + produced);
        stream.avail_out = static_cast<uInt>(out.size() - produced);
        status = inflate(&stream, Z_NO_FLUSH);
        produced = out.size() - stream.avail_out;
        if (status != Z_OK)
            break;
        // Both conditions matter: with the output full, zlib may still hold bytes to deliver
        // although no input is left.
        if (stream.avail_in == 0 && stream.avail_out != 0) {
            status = Z_BUF_ERROR; // input ended before the stream did
            break;
        }
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    out.truncate(produced);
    return out;
}

} // namespace

std::optional<QByteArray> AppleCompression::decode(QByteArrayView data, qsizetype maxOutput)
{
    // The LZFSE decoder itself accepts a length before the first block and streams back to back.
    if (hasMagic(data, 0) || hasMagic(data, 4))
        return Lzfse::decode(data, maxOutput);
    return Lzvn::decode(data, maxOutput);
}

std::optional<QByteArray> AppleCompression::inflate(QByteArrayView data, qsizetype maxOutput)
{
    if (data.isEmpty() || maxOutput <= 0)
        return std::nullopt;
    // Adding 32 to the 15 window bits makes zlib detect a gzip or zlib header. The negative value
    // means raw deflate without header or checksum, so it is tried only after detection fails,
    // from the first byte again.
    if (std::optional<QByteArray> wrapped = inflateWith(data, maxOutput, 15 + 32))
        return wrapped;
    return inflateWith(data, maxOutput, -15);
}
