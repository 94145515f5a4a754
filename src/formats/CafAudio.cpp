/*
 * Turns a CAF recording into bytes in a more widely playable form. One pass over the chunks
 * collects the description, cookie, packet table and audio, and the format id then picks a
 * converter: PCM and companded samples get a WAV header, IMA blocks are decoded to 16-bit WAV, AAC
 * and Apple Lossless packets are rewrapped in MP4 without decoding, and MP3 audio is copied out as
 * it is. The parsed file holds views into the input, so the input has to outlive it, while a
 * finished result owns its bytes. Damage or an unsupported layout gives nothing.
 */
#include "formats/CafAudio.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

namespace CafAudio {

namespace {

// Packs the characters in the order `Cursor::u32` reads them, so a code compares directly with a
// number from the file: "lpcm" is 0x6c70636d. The array of five admits only literals of four
// characters and the terminator, which is why "aac " needs its space.
constexpr std::uint32_t fourCc(const char (&code)[5])
{
    return (std::uint32_t(std::uint8_t(code[0])) << 24) | (std::uint32_t(std::uint8_t(code[1])) << 16) |
           (std::uint32_t(std::uint8_t(code[2])) << 8) | std::uint32_t(std::uint8_t(code[3]));
}

constexpr std::uint32_t kLinearPcm = fourCc("lpcm");
constexpr std::uint32_t kImaAdpcm = fourCc("ima4");
constexpr std::uint32_t kMuLaw = fourCc("ulaw");
constexpr std::uint32_t kALaw = fourCc("alaw");
constexpr std::uint32_t kAac = fourCc("aac ");
constexpr std::uint32_t kAppleLossless = fourCc("alac");
constexpr std::uint32_t kMp3 = fourCc(".mp3");

constexpr std::uint32_t kPcmIsFloat = 1;
constexpr std::uint32_t kPcmIsLittleEndian = 2;

constexpr std::uint32_t kMaxChannels = 16;
constexpr std::uint32_t kMaxFramesPerPacket = 1 << 20;
// Bounds the packet list `parse` builds from a constant packet size, which could otherwise reach
// one entry per byte of audio.
constexpr qsizetype kMaxConstantPackets = 1 << 22;
constexpr int kImaPacketBytes = 34; // per channel: a two-byte header and 64 four-bit samples
constexpr int kImaPacketFrames = 64;

// Big-endian reads that fail instead of running past the end.
class Cursor {
public:
    explicit Cursor(QByteArrayView bytes) : m_bytes(bytes) {}

    qsizetype position() const { return m_at; }
    qsizetype remaining() const { return m_bytes.size() - m_at; }
    bool ok() const { return m_ok; }

    // Failure sticks: a short read leaves the position alone, and every later read gives zero.
    // Callers can therefore read several fields in a row and ask `ok` once, before they rely on
    // the values.
    std::uint64_t read(int count)
    {
        if (!m_ok || remaining() < count) {
            m_ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < count; ++i)
            value = (value << 8) | std::uint8_t(m_bytes[m_at + i]);
        m_at += count;
        return value;
    }
    std::uint32_t u32() { return std::uint32_t(read(4)); }
    std::uint64_t u64() { return read(8); }
    std::uint8_t u8() { return std::uint8_t(read(1)); }

    // The result is a view into the same bytes, not a copy. An empty view is also the answer to a
    // count of zero, so only `ok` tells a failure apart.
    QByteArrayView take(qsizetype count)
    {
        if (!m_ok || count < 0 || remaining() < count) {
            m_ok = false;
            return {};
        }
        const QByteArrayView part = m_bytes.sliced(m_at, count);
        m_at += count;
        return part;
    }

    // The packet table's numbers: seven bits a byte, most significant first, high bit set on all but
    // the last byte. Values beyond 32 bits are refused.
    std::uint32_t varint()
    {
        std::uint64_t value = 0;
        // Five bytes carry 35 bits, which is why the sum is kept in 64 and compared with the
        // 32-bit limit at the end. The bytes 0x82 0x2c give (2 << 7) | 44 = 300.
        for (int i = 0; i < 5; ++i) {
            // Past the end this reads as zero, whose clear high bit ends the loop: the caller gets
            // 0 and finds `ok` false.
            const std::uint8_t byte = u8();
            value = (value << 7) | (byte & 0x7f);
            if (!(byte & 0x80))
                return value <= UINT32_MAX ? std::uint32_t(value) : fail();
        }
        return fail();
    }

private:
    std::uint32_t fail()
    {
        m_ok = false;
        return 0;
    }

    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    bool m_ok = true;
};

// Appends big- or little-endian numbers; boxes (size-prefixed MP4 atoms) nest by patching their size
// when they close.
class Writer {
public:
    QByteArray bytes;

    void be(std::uint64_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bytes.append(char((value >> (8 * i)) & 0xff));
    }
    void le(std::uint64_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            bytes.append(char((value >> (8 * i)) & 0xff));
    }
    void tag(const char (&code)[5]) { bytes.append(code, 4); }
    void zeros(int count) { bytes.append(count, '\0'); }

    // Gives the box's offset rather than a pointer, because later appends may move the buffer. The
    // four zero bytes hold the place of the size until `close`.
    qsizetype open(const char (&type)[5])
    {
        const qsizetype start = bytes.size();
        be(0, 4);
        tag(type);
        return start;
    }
    qsizetype openFull(const char (&type)[5], std::uint32_t versionAndFlags = 0)
    {
        const qsizetype start = open(type);
        be(versionAndFlags, 4);
        return start;
    }
    // The size runs from the box's first byte to the current end, its own header included, so a
    // box must be closed right after its last byte and inner boxes before outer ones. A full box
    // with four bytes of content gets 4 + 4 + 4 + 4 = 16.
    void close(qsizetype start)
    {
        qToBigEndian<quint32>(quint32(bytes.size() - start), bytes.data() + start);
    }
};

// Keeps the later rounding of the rate and the products with the channel count in range. Zero
// frames per packet passes, since it means the packet table has them; bytes per packet and bits
// per channel are left to the converters.
bool validDescription(const Description &d)
{
    return std::isfinite(d.sampleRate) && d.sampleRate >= 1 && d.sampleRate <= 1e6 &&
           d.channelsPerFrame >= 1 && d.channelsPerFrame <= kMaxChannels &&
           d.framesPerPacket <= kMaxFramesPerPacket;
}

// Reads the packet table: what the description leaves variable comes from the table, one varint each.
bool readPackets(QByteArrayView body, const Description &d, qsizetype audioBytes, File &file)
{
    Cursor in(body);
    const std::uint64_t count = in.u64();
    const std::int64_t validFrames = std::int64_t(in.u64());
    in.u32(); // priming frames
    in.u32(); // remainder frames
    // Every packet holds at least a byte of audio, so there can be no more packets than audio bytes.
    if (!in.ok() || count > std::uint64_t(audioBytes))
        return false;
    // A negative count leaves the field as it was; the converters apply the limit only when it is
    // zero or more.
    if (validFrames >= 0)
        file.validFrames = validFrames;
    if (d.bytesPerPacket != 0 && d.framesPerPacket != 0)
        return true; // nothing variable: the table only carries the frame counts
    // Each packet takes at least one byte of the table as well.
    if (count > std::uint64_t(in.remaining()))
        return false;
    // A table longer than `maxPackets` keeps its beginning, and the cap also bounds the
    // reservation below.
    const std::uint64_t kept = std::min(count, std::uint64_t(maxPackets));
    file.packets.reserve(qsizetype(kept));
    std::uint64_t total = 0;
    for (std::uint64_t i = 0; i < kept; ++i) {
        // Starts from the constant values and replaces those given as zero, size before frames, as
        // the table stores them. With 0 bytes and 1024 frames described, each packet takes one
        // varint, its size.
        Packet packet{d.bytesPerPacket, d.framesPerPacket};
        if (d.bytesPerPacket == 0)
            packet.bytes = in.varint();
        if (d.framesPerPacket == 0)
            packet.frames = in.varint();
        // The running sum is compared with the audio after each packet, so the listed packets can
        // never claim more bytes than there are; `mp4` relies on this when it copies them.
        total += packet.bytes;
        if (!in.ok() || packet.bytes == 0 || total > std::uint64_t(audioBytes))
            return false;
        file.packets.append(packet);
    }
    return true;
}

QByteArray wav(std::uint16_t formatTag, const Description &d, std::uint32_t bitsPerSample,
               const QByteArray &samples)
{
    // Bytes of one frame over all channels: 16-bit stereo gives 2 * 2 = 4, and at 44100 Hz the
    // byte rate is 176400.
    const std::uint32_t blockAlign = d.channelsPerFrame * (bitsPerSample / 8);
    const std::uint32_t rate = std::uint32_t(std::lround(d.sampleRate));
    Writer w;
    w.tag("RIFF");
    // The RIFF size leaves out its own eight bytes: "WAVE", the format chunk's header and body,
    // the data chunk's header and the samples. 1000 bytes of samples give 1036.
    w.le(std::uint64_t(4 + 8 + 16 + 8) + std::uint64_t(samples.size()), 4);
    w.tag("WAVE");
    w.tag("fmt ");
    w.le(16, 4);
    w.le(formatTag, 2);
    w.le(d.channelsPerFrame, 2);
    w.le(rate, 4);
    w.le(std::uint64_t(rate) * blockAlign, 4);
    w.le(blockAlign, 2);
    w.le(bitsPerSample, 2);
    w.tag("data");
    w.le(std::uint64_t(samples.size()), 4);
    return w.bytes + samples;
}

// Whole frames of `bytes`, at most maxOutputBytes of them: a longer recording plays its beginning.
qsizetype wholeFrames(qsizetype bytes, qsizetype frameBytes, std::int64_t validFrames)
{
    // The callers have already matched `frameBytes` against a product of at least one, so the
    // division is defined. Ten bytes of four-byte frames give two frames, or 8 bytes; with one
    // valid frame, 4 bytes.
    qsizetype frames = std::min(bytes, qsizetype(maxOutputBytes)) / frameBytes;
    if (validFrames >= 0 && validFrames < frames)
        frames = qsizetype(validFrames);
    return frames * frameBytes;
}

// Integer and floating-point PCM of any byte order becomes the little-endian PCM of WAV (whose 8-bit
// samples are unsigned where CAF's are signed).
std::optional<Playable> linearPcm(const File &file)
{
    const Description &d = file.description;
    const bool isFloat = d.formatFlags & kPcmIsFloat;
    const bool little = d.formatFlags & kPcmIsLittleEndian;
    const std::uint32_t bits = d.bitsPerChannel;
    const bool supported =
        isFloat ? (bits == 32 || bits == 64) : (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const std::uint32_t sampleBytes = bits / 8;
    // Only packed samples pass: 24-bit audio stored in four bytes a sample is refused. The match
    // also makes the frame size nonzero for `wholeFrames`.
    if (!supported || d.framesPerPacket != 1 || d.bytesPerPacket != sampleBytes * d.channelsPerFrame)
        return std::nullopt;
    // A copy, so that the samples can be changed in place without touching the caller's bytes. It
    // holds whole frames, so the loop below never meets a partial sample.
    QByteArray samples =
        file.audio.first(wholeFrames(file.audio.size(), d.bytesPerPacket, file.validFrames)).toByteArray();
    char *data = samples.data();
    for (qsizetype at = 0; at < samples.size(); at += sampleBytes) {
        // Single bytes have no byte order, so they are handled first. Flipping the top bit moves
        // the signed range up by 128: -128 (0x80) becomes 0 and 0 becomes 128.
        if (sampleBytes == 1)
            data[at] = char(std::uint8_t(data[at]) ^ 0x80);
        else if (!little)
            std::reverse(data + at, data + at + sampleBytes);
    }
    return Playable{wav(isFloat ? 3 : 1, d, bits, samples), "audio/x-wav"};
}

// The samples stay companded, because WAV has a format tag for each of the two laws. One byte per
// channel and frame is the only layout taken.
std::optional<Playable> companded(const File &file, std::uint16_t formatTag)
{
    const Description &d = file.description;
    if (d.framesPerPacket != 1 || d.bytesPerPacket != d.channelsPerFrame)
        return std::nullopt;
    const QByteArray samples =
        file.audio.first(wholeFrames(file.audio.size(), d.bytesPerPacket, file.validFrames)).toByteArray();
    return Playable{wav(formatTag, d, 8, samples), "audio/x-wav"};
}

constexpr std::array<int, 89> kImaSteps{
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the nibble without its sign bit: small differences shrink the step slowly, large ones
// raise it quickly.
constexpr std::array<int, 8> kImaIndexSteps{-1, -1, -1, -1, 2, 4, 6, 8};

// One channel's 34-byte block: the predictor's upper nine bits and the step index, then 64 nibbles,
// low nibble first. Samples go to every `stride`-th slot of `out`.
void decodeImaBlock(const char *block, qint16 *out, int stride)
{
    const int header = (std::uint8_t(block[0]) << 8) | std::uint8_t(block[1]);
    // The cast restores the sign: 0xff80 becomes -128. Every block carries its own starting state,
    // so packets decode independently of each other.
    int predictor = qint16(header & 0xff80);
    // Seven bits reach 127 but the step table ends at 88.
    int index = std::min(header & 0x7f, 88);
    for (int i = 0; i < kImaPacketFrames; ++i) {
        const std::uint8_t byte = std::uint8_t(block[2 + i / 2]);
        const int nibble = (i % 2 == 0) ? (byte & 0x0f) : (byte >> 4);
        const int step = kImaSteps[std::size_t(index)];
        // Sums fractions of the step chosen by the nibble's bits, plus an eighth for rounding.
        // With step 7 and nibble 5 this is 0 + 7 + 1 = 8, and the index then rises by 4.
        int diff = step >> 3;
        if (nibble & 4)
            diff += step;
        if (nibble & 2)
            diff += step >> 1;
        if (nibble & 1)
            diff += step >> 2;
        predictor = std::clamp(predictor + ((nibble & 8) ? -diff : diff), -32768, 32767);
        // Moves the index only after the sample is done, since a nibble is scaled by the step that
        // the ones before it left behind.
        index = std::clamp(index + kImaIndexSteps[std::size_t(nibble & 7)], 0, 88);
        out[i * stride] = qint16(predictor);
    }
}

std::optional<Playable> imaAdpcm(const File &file)
{
    const Description &d = file.description;
    const std::uint32_t packetBytes = kImaPacketBytes * d.channelsPerFrame;
    if (d.framesPerPacket != kImaPacketFrames || d.bytesPerPacket != packetBytes)
        return std::nullopt;
    // Each packet of 34 bytes a channel becomes 128: the decoded stream is held to maxOutputBytes.
    const qsizetype packetOutput = qsizetype(kImaPacketFrames) * d.channelsPerFrame * 2;
    const qsizetype packets =
        std::min(file.audio.size() / qsizetype(packetBytes), qsizetype(maxOutputBytes) / packetOutput);
    qsizetype frames = packets * kImaPacketFrames;
    if (file.validFrames >= 0 && file.validFrames < frames)
        frames = qsizetype(file.validFrames);
    std::vector<qint16> pcm(std::size_t(kImaPacketFrames) * d.channelsPerFrame);
    // Left uninitialized because the loop fills it all: `frames` is never more than the packets
    // hold.
    QByteArray samples(frames * d.channelsPerFrame * 2, Qt::Uninitialized);
    for (qsizetype p = 0; p < packets; ++p) {
        const char *packet = file.audio.data() + p * packetBytes;
        // Each channel has its own block in the packet; starting at slot `c` and stepping by the
        // channel count interleaves them as WAV expects.
        for (std::uint32_t c = 0; c < d.channelsPerFrame; ++c)
            decodeImaBlock(packet + c * kImaPacketBytes, pcm.data() + c, int(d.channelsPerFrame));
        const qsizetype first = p * kImaPacketFrames * d.channelsPerFrame;
        // Cuts the output at the valid frames and may go negative, in which case nothing is
        // copied. Three mono packets with 100 valid frames write 64, then 36, then none (100 - 128
        // = -28).
        const qsizetype count =
            std::min(qsizetype(pcm.size()), frames * qsizetype(d.channelsPerFrame) - first);
        for (qsizetype i = 0; i < count; ++i)
            qToLittleEndian<qint16>(pcm[std::size_t(i)], samples.data() + 2 * (first + i));
    }
    return Playable{wav(1, d, 16, samples), "audio/x-wav"};
}

// An MPEG-4 descriptor's length: up to four bytes of seven bits each.
std::optional<std::uint32_t> descriptorLength(Cursor &in)
{
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t byte = in.u8();
        length = (length << 7) | (byte & 0x7f);
        // Has to come before the test of the high bit: a failed read gives zero, which would pass
        // for a finished length.
        if (!in.ok())
            return std::nullopt;
        if (!(byte & 0x80))
            return length;
    }
    return std::nullopt;
}

// The AudioSpecificConfig inside the ES descriptor that CAF keeps as the AAC cookie.
QByteArray aacConfigFromCookie(QByteArrayView cookie)
{
    Cursor in(cookie);
    // Descriptors that contain others are entered rather than skipped: only their fixed fields are
    // consumed, and the next round reads the first one inside. Any other tag is passed over whole,
    // until the specific info turns up.
    while (in.ok() && in.remaining() > 0) {
        const std::uint8_t tag = in.u8();
        const std::optional<std::uint32_t> length = descriptorLength(in);
        if (!length || *length > std::uint32_t(in.remaining()))
            return {};
        if (tag == 0x03) { // ES descriptor: id, flags and what the flags announce, then sub-descriptors
            in.read(2);
            const std::uint8_t flags = in.u8();
            if (flags & 0x80)
                in.read(2);
            if (flags & 0x40)
                in.take(in.u8());
            if (flags & 0x20)
                in.read(2);
        } else if (tag == 0x04) { // decoder configuration: 13 bytes, then the specific info
            in.take(13);
        } else if (tag == 0x05) {
            return in.take(*length).toByteArray();
        } else {
            in.take(*length);
        }
    }
    // Empty means no configuration was found, and `mp4` then derives one from the description.
    return {};
}

// Without a cookie: AAC low complexity at the described rate and channel count.
QByteArray aacConfigFromDescription(const Description &d)
{
    // The order matters: a rate's position is the frequency index written into the configuration.
    static constexpr std::array<int, 13> rates{96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                               22050, 16000, 12000, 11025, 8000,  7350};
    const auto found = std::find(rates.begin(), rates.end(), int(std::lround(d.sampleRate)));
    if (found == rates.end() || d.channelsPerFrame > 7)
        return {};
    const int index = int(found - rates.begin());
    // Five bits of object type (2, low complexity), four of rate index, four of channels. 44100 Hz
    // stereo gives 0x1000 | 0x200 | 0x10 = 0x1210, stored as 0x12 0x10.
    const std::uint16_t bits = std::uint16_t((2 << 11) | (index << 7) | (d.channelsPerFrame << 3));
    QByteArray config;
    config.append(char(bits >> 8));
    config.append(char(bits & 0xff));
    return config;
}

// The 24-byte ALACSpecificConfig: the cookie itself, or inside an 'alac' atom among others ('frma', a
// terminator), as the encoder writes it.
QByteArray alacConfigFromCookie(QByteArrayView cookie)
{
    constexpr qsizetype configBytes = 24;
    if (cookie.size() == configBytes)
        return cookie.toByteArray();
    Cursor in(cookie);
    while (in.remaining() >= 8) {
        const std::uint32_t size = in.u32();
        const std::uint32_t type = in.u32();
        // Sizes include the eight-byte header, so anything smaller would wrap the subtraction. It
        // also means each round moves forward by at least eight bytes.
        if (size < 8 || size - 8 > std::uint32_t(in.remaining()))
            return {};
        const QByteArrayView body = in.take(size - 8);
        // The atom's version and flags word comes first.
        if (type == kAppleLossless && body.size() >= 4 + configBytes)
            return body.sliced(4, configBytes).toByteArray();
    }
    return {};
}

void esds(Writer &w, const QByteArray &config)
{
    const qsizetype box = w.openFull("esds");
    // Lengths come before contents, so they are added up from the inside out. Each is written as
    // one byte, which holds only values below 128: a two-byte configuration gives 25 for the
    // outermost, and the 100 bytes `mp4` admits give 123.
    const int specific = 2 + int(config.size());
    const int decoder = 2 + 13 + specific;
    const int es = 2 + 3 + decoder + 3;
    w.be(0x03, 1);
    w.be(std::uint64_t(es - 2), 1);
    w.be(1, 2); // ES id
    w.be(0, 1);
    w.be(0x04, 1);
    w.be(std::uint64_t(decoder - 2), 1);
    w.be(0x40, 1); // MPEG-4 audio
    // Stream type 5 (audio) shifted left by two, with the reserved low bit set.
    w.be(0x15, 1); // audio stream
    w.be(0, 3);    // buffer size
    w.be(0, 4);    // maximum bit rate
    w.be(0, 4);    // average bit rate
    w.be(0x05, 1);
    w.be(std::uint64_t(config.size()), 1);
    w.bytes.append(config);
    w.be(0x06, 1); // SL configuration: predefined for MP4
    w.be(1, 1);
    w.be(2, 1);
    w.close(box);
}

// An MP4 audio file of one track whose samples are the CAF packets, stored in order in one chunk.
std::optional<Playable> mp4(const File &file, bool lossless)
{
    const Description &d = file.description;
    // The converted stream holds at most maxOutputBytes of audio: the packets after that are left out.
    QList<Packet> packets;
    std::uint64_t kept = 0;
    for (const Packet &packet : file.packets) {
        // Stops at the first packet that does not fit instead of trying smaller ones after it: the
        // kept packets must be an unbroken beginning of the audio.
        if (kept + packet.bytes > std::uint64_t(maxOutputBytes))
            break;
        kept += packet.bytes;
        packets.append(packet);
    }
    if (packets.isEmpty())
        return std::nullopt;
    QByteArray config;
    if (lossless) {
        config = alacConfigFromCookie(file.cookie);
    } else {
        config = aacConfigFromCookie(file.cookie);
        if (config.isEmpty())
            config = aacConfigFromDescription(d);
    }
    // The upper bound keeps every length in `esds` within a single byte.
    if (config.isEmpty() || config.size() > 100)
        return std::nullopt;

    std::uint64_t audioBytes = 0;
    std::uint64_t frames = 0;
    for (const Packet &packet : packets) {
        audioBytes += packet.bytes;
        frames += packet.frames;
    }
    // Shortens only the stated duration; the sample tables below still list every kept packet.
    if (file.validFrames >= 0 && std::uint64_t(file.validFrames) < frames)
        frames = std::uint64_t(file.validFrames);
    // With the sample rate as the time scale, durations are plain frame counts.
    const std::uint32_t timescale = std::uint32_t(std::lround(d.sampleRate));
    const std::uint32_t duration = std::uint32_t(std::min<std::uint64_t>(frames, UINT32_MAX));
    static constexpr std::array<std::uint32_t, 9> identity{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};

    Writer w;
    const qsizetype ftyp = w.open("ftyp");
    w.tag("M4A ");
    w.be(0, 4);
    w.tag("M4A ");
    w.tag("mp42");
    w.tag("isom");
    w.close(ftyp);

    const qsizetype moov = w.open("moov");
    const qsizetype mvhd = w.openFull("mvhd");
    w.be(0, 8); // creation and modification times
    w.be(timescale, 4);
    w.be(duration, 4);
    w.be(0x10000, 4); // rate 1.0
    w.be(0x100, 2);   // volume 1.0
    w.zeros(10);
    for (std::uint32_t value : identity)
        w.be(value, 4);
    w.zeros(24);
    w.be(2, 4); // next track id
    w.close(mvhd);

    const qsizetype trak = w.open("trak");
    const qsizetype tkhd = w.openFull("tkhd", 7); // enabled, in movie, in preview
    w.be(0, 8);
    w.be(1, 4); // track id
    w.be(0, 4);
    w.be(duration, 4);
    w.zeros(8);
    w.be(0, 2);     // layer
    w.be(0, 2);     // alternate group
    w.be(0x100, 2); // volume
    w.be(0, 2);
    for (std::uint32_t value : identity)
        w.be(value, 4);
    w.be(0, 4); // width
    w.be(0, 4); // height
    w.close(tkhd);

    const qsizetype mdia = w.open("mdia");
    const qsizetype mdhd = w.openFull("mdhd");
    w.be(0, 8);
    w.be(timescale, 4);
    w.be(duration, 4);
    // Three letters of five bits, each counted from 0x60: 21, 14 and 4.
    w.be(0x55c4, 2); // language "und"
    w.be(0, 2);
    w.close(mdhd);
    const qsizetype hdlr = w.openFull("hdlr");
    w.be(0, 4);
    w.tag("soun");
    w.zeros(12);
    // Thirteen bytes take the terminating zero along.
    w.bytes.append("SoundHandler", 13);
    w.close(hdlr);

    const qsizetype minf = w.open("minf");
    const qsizetype smhd = w.openFull("smhd");
    w.be(0, 4); // balance and reserved
    w.close(smhd);
    const qsizetype dinf = w.open("dinf");
    const qsizetype dref = w.openFull("dref");
    w.be(1, 4);
    const qsizetype url = w.openFull("url ", 1); // the data is in this file
    w.close(url);
    w.close(dref);
    w.close(dinf);

    const qsizetype stbl = w.open("stbl");
    const qsizetype stsd = w.openFull("stsd");
    w.be(1, 4);
    const qsizetype entry = lossless ? w.open("alac") : w.open("mp4a");
    w.zeros(6);
    w.be(1, 2); // data reference index
    w.zeros(8);
    w.be(d.channelsPerFrame, 2);
    // Byte 5 follows the four-byte frame length and the version byte. It exists because a lossless
    // configuration is always 24 bytes here.
    w.be(lossless ? std::uint8_t(config[5]) : 16, 2); // ALAC's bit depth sits in its configuration
    w.be(0, 4);
    // The field is 16.16 fixed point, so rates above 65535 do not fit: 96000 is written as 0, and
    // the time scale still carries it.
    w.be(timescale <= 0xffff ? std::uint64_t(timescale) << 16 : 0, 4);
    if (lossless) {
        // Opening a full box puts back the version and flags word that `alacConfigFromCookie`
        // leaves out.
        const qsizetype alac = w.openFull("alac");
        w.bytes.append(config);
        w.close(alac);
    } else {
        esds(w, config);
    }
    w.close(entry);
    w.close(stsd);

    // Sample durations, run-length coded.
    const qsizetype stts = w.openFull("stts");
    // The number of runs is known only after the loop, so its place is remembered and filled in.
    // Packets of 1024, 1024, 1024 and 512 frames become two runs: (3, 1024) and (1, 512).
    const qsizetype countAt = w.bytes.size();
    w.be(0, 4);
    std::uint32_t runs = 0;
    for (qsizetype i = 0; i < packets.size();) {
        qsizetype j = i;
        while (j < packets.size() && packets[j].frames == packets[i].frames)
            ++j;
        w.be(std::uint64_t(j - i), 4);
        w.be(packets[i].frames, 4);
        ++runs;
        i = j;
    }
    qToBigEndian<quint32>(runs, w.bytes.data() + countAt);
    w.close(stts);

    const qsizetype stsc = w.openFull("stsc");
    // One entry: from chunk 1 on, a chunk holds all the packets and uses sample description 1.
    w.be(1, 4);
    w.be(1, 4);
    w.be(std::uint64_t(packets.size()), 4);
    w.be(1, 4);
    w.close(stsc);

    const qsizetype stsz = w.openFull("stsz");
    // Zero here says that the sizes differ and follow one by one.
    w.be(0, 4);
    w.be(std::uint64_t(packets.size()), 4);
    for (const Packet &packet : packets)
        w.be(packet.bytes, 4);
    w.close(stsz);

    const qsizetype stco = w.openFull("stco");
    w.be(1, 4);
    // The audio comes after these tables, so its offset is not known yet.
    const qsizetype offsetAt = w.bytes.size();
    w.be(0, 4);
    w.close(stco);

    w.close(stbl);
    w.close(minf);
    w.close(mdia);
    w.close(trak);
    w.close(moov);

    const qsizetype mdat = w.open("mdat");
    // With the header of `mdat` just written, the current end is where the first audio byte will
    // land. Nothing may be inserted before this point afterwards.
    qToBigEndian<quint32>(quint32(w.bytes.size()), w.bytes.data() + offsetAt);
    w.bytes.append(file.audio.first(qsizetype(audioBytes)));
    w.close(mdat);
    return Playable{w.bytes, "audio/mp4"};
}

} // namespace

bool isCaf(QByteArrayView bytes)
{
    // Version 1, big-endian. The two flag bytes after it are not looked at, but must be there
    // because `parse` skips eight bytes.
    return bytes.size() >= 8 && bytes.first(4) == QByteArrayView("caff", 4) && bytes[4] == 0 && bytes[5] == 1;
}

std::optional<File> parse(QByteArrayView bytes)
{
    if (!isCaf(bytes) || bytes.size() > maxBytes)
        return std::nullopt;
    Cursor in(bytes);
    in.take(8);
    File file;
    bool haveDescription = false;
    bool haveAudio = false;
    QByteArrayView packetTable;
    // Twelve bytes are one chunk header, a type and a 64-bit size; a shorter tail is ignored.
    while (in.ok() && in.remaining() >= 12) {
        const std::uint32_t type = in.u32();
        const std::int64_t size = std::int64_t(in.u64());
        // Only the audio data may leave its size open (-1): it then runs to the end of the file.
        const qsizetype length = (size == -1 && type == fourCc("data")) ? in.remaining() : qsizetype(size);
        if (size < -1 || (size == -1 && type != fourCc("data")) || size > std::int64_t(in.remaining()))
            return std::nullopt;
        const QByteArrayView body = in.take(length);
        if (type == fourCc("desc")) {
            // A cursor of its own keeps the reads inside this chunk, so a short description cannot
            // borrow fields from the next one. Extra bytes at its end are ignored.
            Cursor d(body);
            file.description.sampleRate = std::bit_cast<double>(d.u64());
            file.description.formatId = d.u32();
            file.description.formatFlags = d.u32();
            file.description.bytesPerPacket = d.u32();
            file.description.framesPerPacket = d.u32();
            file.description.channelsPerFrame = d.u32();
            file.description.bitsPerChannel = d.u32();
            haveDescription = d.ok();
        } else if (type == fourCc("data")) {
            if (body.size() < 4)
                return std::nullopt;
            file.audio = body.sliced(4); // after the edit count
            haveAudio = true;
        } else if (type == fourCc("kuki")) {
            file.cookie = body;
        } else if (type == fourCc("pakt")) {
            // Only set aside here, since reading it needs the description and the audio size, and
            // either may come later in the file.
            packetTable = body;
        }
    }
    if (!haveDescription || !haveAudio || !validDescription(file.description))
        return std::nullopt;
    const Description &d = file.description;
    if (!packetTable.isEmpty()) {
        if (!readPackets(packetTable, d, file.audio.size(), file))
            return std::nullopt;
    } else if (d.bytesPerPacket == 0 || d.framesPerPacket == 0) {
        return std::nullopt; // variable packets need their table
    }
    // Constant-size packets of a compressed format: list them, for the MP4 sample table.
    if (file.packets.isEmpty() && d.bytesPerPacket != 0 && d.framesPerPacket != 0 &&
        (d.formatId == kAac || d.formatId == kAppleLossless)) {
        // Rounds down, so an incomplete last packet is dropped.
        const qsizetype count = file.audio.size() / d.bytesPerPacket;
        if (count > kMaxConstantPackets)
            return std::nullopt;
        file.packets.fill(Packet{d.bytesPerPacket, d.framesPerPacket}, count);
    }
    return file;
}

std::optional<Playable> toPlayable(QByteArrayView bytes)
{
    const std::optional<File> file = parse(bytes);
    if (!file)
        return std::nullopt;
    switch (file->description.formatId) {
    case kLinearPcm:
        return linearPcm(*file);
    case kMuLaw:
        // WAV's format tags: 7 for mu-law, 6 for A-law.
        return companded(*file, 7);
    case kALaw:
        return companded(*file, 6);
    case kImaAdpcm:
        return imaAdpcm(*file);
    case kAac:
        return mp4(*file, false);
    case kAppleLossless:
        return mp4(*file, true);
    case kMp3:
        // MPEG audio frames carry their own headers, so the packets in a row play without a
        // container.
        return Playable{file->audio.toByteArray(), "audio/mpeg"};
    default:
        return std::nullopt;
    }
}

} // namespace CafAudio
