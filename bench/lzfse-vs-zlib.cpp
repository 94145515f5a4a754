// Decode throughput of our LZFSE decoder against zlib's inflate on the same data: every LZFSE stream
// found in the sample asset catalogs is decoded many times, and its decoded bytes, deflated by zlib at
// level 6, are inflated as many times. Both sides are timed in alternating rounds; the medians of output
// megabytes per second are printed.
//
// Usage: lzfse-vs-zlib [CATALOG_FOLDER] [ROUNDS]   (default: the samples' car folder, 9 rounds)

#include "car/Lzfse.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Both compressed forms expand to the same `raw`, so its size serves as the expected output length
// for each decoder and as the common measure of throughput.
struct Sample {
    QByteArray lzfse;    // one whole stream, up to and including its end block
    QByteArray raw;      // what it decodes to
    QByteArray deflated; // `raw` compressed by zlib
};

// Copies the bytes instead of casting the pointer, because a stream can begin at any offset in a
// catalog and the field may be misaligned. The caller must have checked that 4 bytes are there.
std::uint32_t le32(const char *p)
{
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

std::uint64_t le64(const char *p)
{
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Length of the stream starting at `start` (walking its block headers), or 0 when it is not one.
qsizetype streamLength(const QByteArray &file, qsizetype start)
{
    // Each pass adds one block's header and payload sizes to `pos`. A "bvx-" block holding 100
    // bytes moves it by 108, and an end marker right after that gives a length of 112.
    qsizetype pos = start;
    while (pos + 4 <= file.size()) {
        const char *h = file.constData() + pos;
        const QByteArrayView magic(h, 4);
        const qsizetype left = file.size() - pos;
        if (magic == "bvx$")
            return pos + 4 - start;
        // The length check comes before the field reads, which reach up to byte 31 of the header.
        // The block's size is the sum of a 32-bit header size and two 20-bit payload sizes cut out
        // of packed 64-bit words.
        if (magic == "bvx2" && left >= 32)
            pos += static_cast<qsizetype>((le64(h + 24) & 0xFFFFFFFF) + ((le64(h + 8) >> 20) & 0xFFFFF) +
                                          ((le64(h + 16) >> 40) & 0xFFFFF));
        else if (magic == "bvx1" && left >= 772)
            pos += 772 + static_cast<qsizetype>(le32(h + 20)) + le32(h + 24);
        else if (magic == "bvxn" && left >= 12)
            pos += 12 + static_cast<qsizetype>(le32(h + 8));
        else if (magic == "bvx-" && left >= 8)
            pos += 8 + static_cast<qsizetype>(le32(h + 4));
        else
            return 0;
    }
    // Reached when a block's stated size runs to or past the end of the file, or leaves under 4
    // bytes, before an end marker was seen.
    return 0;
}

std::vector<Sample> collect(const QString &folder)
{
    std::vector<Sample> samples;
    const QDir dir(folder);
    for (const QString &name : dir.entryList({QStringLiteral("*.car")}, QDir::Files, QDir::Name)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        qsizetype pos = 0;
        while ((pos = bytes.indexOf("bvx", pos)) >= 0) {
            const qsizetype length = streamLength(bytes, pos);
            // A match at the very end of the file has no fourth byte, so it is treated like an end
            // marker and skipped. A lone "bvx$" would otherwise count as a 4-byte stream without
            // data.
            const char kind = pos + 3 < bytes.size() ? bytes[pos + 3] : '$';
            if (length == 0 || kind == '$') {
                pos += 3;
                continue;
            }
            Sample s;
            s.lzfse = bytes.mid(pos, length);
            const std::optional<QByteArray> raw = Lzfse::decode(s.lzfse, 256 << 20);
            // Moves on before the result is checked, so a stream that fails to decode is passed
            // over whole and later blocks of a stream are not collected again as streams of their
            // own.
            pos += length;
            if (!raw)
                continue;
            s.raw = *raw;
            // `size` goes in as the worst-case capacity and comes back as the bytes written, to
            // which the buffer is then cut.
            uLongf size = compressBound(static_cast<uLong>(s.raw.size()));
            s.deflated.resize(static_cast<qsizetype>(size));
            compress2(reinterpret_cast<Bytef *>(s.deflated.data()), &size,
                      reinterpret_cast<const Bytef *>(s.raw.constData()), static_cast<uLong>(s.raw.size()),
                      6);
            s.deflated.resize(static_cast<qsizetype>(size));
            samples.push_back(std::move(s));
        }
    }
    return samples;
}

double seconds(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Takes a copy, so sorting leaves the caller's rates in round order. The list must not be empty; 9
// values give the fifth smallest, and an even count gives the upper of the two middle ones.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // An empty first argument also selects the default folder, which lets the round count be given
    // alone.
    const QString folder = argc > 1 && argv[1][0]
                               ? QString::fromLocal8Bit(argv[1])
                               : QStringLiteral(ZENTROPE_FIXTURES_DIR) + QStringLiteral("/car");
    // At least one round is run, as `median` needs a value; text that is not a number becomes 0
    // and is raised to 1.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    const std::vector<Sample> samples = collect(folder);
    if (samples.empty()) {
        std::fprintf(stderr, "no LZFSE streams found in %s\n", qPrintable(folder));
        return 1;
    }
    qint64 rawBytes = 0, lzfseBytes = 0, zlibBytes = 0;
    qsizetype largest = 0;
    for (const Sample &s : samples) {
        rawBytes += s.raw.size();
        lzfseBytes += s.lzfse.size();
        zlibBytes += s.deflated.size();
        largest = std::max(largest, s.raw.size());
    }
    std::printf("%zu LZFSE streams: %.2f MB decoded; LZFSE %.2f MB, zlib level 6 %.2f MB\n", samples.size(),
                rawBytes / 1e6, lzfseBytes / 1e6, zlibBytes / 1e6);

    // Each round decodes the whole set enough times to last about half a second.
    const int repeats = std::max<qint64>(1, 400'000'000 / rawBytes);
    // One buffer, as large as the biggest sample, takes the output of every inflate call, so no
    // allocation falls inside the zlib timing.
    QByteArray inflated(largest, Qt::Uninitialized);
    std::vector<double> lzfseRates, zlibRates;
    // Adding a byte of each output and printing the sum keeps the decoding work from being
    // optimised away.
    std::uint64_t check = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = std::chrono::steady_clock::now();
        for (int r = 0; r < repeats; ++r)
            for (const Sample &s : samples) {
                const std::optional<QByteArray> out = Lzfse::decode(s.lzfse, s.raw.size());
                if (!out || out->size() != s.raw.size()) {
                    std::fprintf(stderr, "LZFSE decoding failed\n");
                    return 1;
                }
                check += static_cast<std::uint8_t>(out->back());
            }
        // Counts decoded bytes, not compressed ones, so both rates share a scale: 400 MB in half a
        // second is 800 MB/s.
        lzfseRates.push_back(rawBytes * repeats / seconds(std::chrono::steady_clock::now() - start) / 1e6);

        start = std::chrono::steady_clock::now();
        for (int r = 0; r < repeats; ++r)
            for (const Sample &s : samples) {
                // Must be set again for each call, since `uncompress` reads it as the buffer's
                // capacity and overwrites it with the output length.
                uLongf size = static_cast<uLongf>(inflated.size());
                if (uncompress(reinterpret_cast<Bytef *>(inflated.data()), &size,
                               reinterpret_cast<const Bytef *>(s.deflated.constData()),
                               static_cast<uLong>(s.deflated.size())) != Z_OK ||
                    size != static_cast<uLongf>(s.raw.size())) {
                    std::fprintf(stderr, "inflate failed\n");
                    return 1;
                }
                check += static_cast<std::uint8_t>(inflated[static_cast<qsizetype>(size) - 1]);
            }
        zlibRates.push_back(rawBytes * repeats / seconds(std::chrono::steady_clock::now() - start) / 1e6);
    }
    // A printed ratio above 1 means that LZFSE decoded faster than zlib.
    const double lzfse = median(lzfseRates), zlib = median(zlibRates);
    std::printf(
        "LZFSE decode: %.0f MB/s\nzlib inflate: %.0f MB/s\nratio LZFSE/zlib: %.2f (median of %d rounds, "
        "checksum %llu)\n",
        lzfse, zlib, lzfse / zlib, rounds, static_cast<unsigned long long>(check));
    return 0;
}
