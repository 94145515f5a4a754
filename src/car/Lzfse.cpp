/*
 * Decompresses LZFSE streams and bare LZVN instruction streams into a QByteArray no larger than
 * the caller's limit. The LZFSE entry point walks the block headers twice: first to check that the
 * blocks fit the input and to add up the output size, then to decode each block by a plain copy,
 * the LZVN decoder or the FSE decoder. All blocks append to one output buffer, so a match may
 * reach back into earlier blocks. Bare LZVN states no size, so its buffer grows while decoding.
 * Failures return nothing rather than partial output.
 */
#include "Lzfse.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Every output and literal buffer keeps this many bytes past its logical end, so copies may move whole
// 8- or 16-byte words and spill a little; the spill is overwritten later or cut off at the end.
constexpr std::size_t kSlack = 64;

// Reads a little-endian number on any host; memcpy allows for addresses that are not aligned.
inline u32 load32(const u8 *p)
{
    u32 v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap32(v);
    return v;
}

inline u64 load64(const u8 *p)
{
    u64 v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big)
        v = __builtin_bswap64(v);
    return v;
}

inline u16 load16(const u8 *p)
{
    return static_cast<u16>(p[0] | (p[1] << 8));
}

// Copies `n` bytes in 16-byte steps; may write up to 15 bytes past dst + n and read as far past src + n.
inline void wildCopy16(u8 *dst, const u8 *src, std::size_t n)
{
    // The loop copies before it tests, so even n = 0 would write 16 bytes; callers skip empty
    // copies. For n = 17 it takes two steps and writes 32 bytes.
    u8 *const end = dst + n;
    do {
        std::memcpy(dst, src, 16);
        dst += 16;
        src += 16;
    } while (dst < end);
}

// Copies an LZ match of `length` bytes from `distance` bytes back (distance <= bytes already written),
// with the byte-by-byte semantics of overlapping copies: a short distance repeats its pattern. May
// write up to 15 bytes past dst + length.
inline void copyMatch(u8 *dst, std::size_t distance, std::size_t length)
{
    const u8 *src = dst - distance;
    u8 *const end = dst + length;
    // At this distance a 16-byte step never overlaps its own source, which memcpy requires.
    // Distances 8 to 15 use 8-byte steps below for the same reason.
    if (distance >= 16) {
        wildCopy16(dst, src, length);
        return;
    }
    if (distance >= 8) {
        do {
            std::memcpy(dst, src, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
        return;
    }
    if (distance == 1) {
        std::memset(dst, src[0], length);
        return;
    }
    // The match repeats with period `distance`, so it also repeats with the first multiple of it that
    // reaches 8; once that many bytes exist behind the cursor, whole words can be moved.
    const std::size_t period = distance * ((8 + distance - 1) / distance);
    // For distance 3, `period` is 9 and `head` is 6: six single bytes are written, then the source
    // is set 9 bytes behind the cursor, which is where the match began. From there 8-byte steps no
    // longer overlap.
    const std::size_t head = period - distance;
    if (length <= head) {
        for (std::size_t i = 0; i < length; ++i)
            dst[i] = src[i];
        return;
    }
    for (std::size_t i = 0; i < head; ++i)
        dst[i] = src[i];
    dst += head;
    src = dst - period;
    while (dst < end) {
        std::memcpy(dst, src, 8);
        dst += 8;
        src += 8;
    }
}

// The decoded bytes: a QByteArray that grows only on request, never past `limit`, always followed by
// kSlack spare bytes.
class Output {
public:
    explicit Output(std::size_t limit) : m_limit(limit) {}

    // The pointer holds until reserve() next enlarges the buffer, so it has to be fetched again
    // after that.
    u8 *data() { return reinterpret_cast<u8 *>(m_bytes.data()); }
    std::size_t size() const { return m_size; }
    std::size_t capacity() const { return m_capacity; }
    // Records how many bytes are valid; it neither allocates nor checks, so the caller must have
    // reserved the room.
    void setSize(std::size_t size) { m_size = size; }

    // Makes room for `total` bytes in all; false when that passes the limit.
    bool reserve(std::size_t total)
    {
        // The null test makes the first call allocate even for 0 bytes, so that the slack exists
        // for an empty output too.
        if (total <= m_capacity && !m_bytes.isNull())
            return true;
        if (total > m_limit)
            return false;
        // Grow by half again when the final size is unknown, but never past the limit.
        std::size_t wanted = std::max(total, m_capacity + m_capacity / 2);
        // With a capacity of 1000, a limit of 1200 and a request for 1100, growth by half gives
        // 1500 and is cut to 1200. The result still covers `total`, which passed the limit check
        // above.
        wanted = std::min(wanted, m_limit);
        m_bytes.resize(static_cast<qsizetype>(wanted + kSlack));
        m_capacity = wanted;
        return true;
    }

    // Cuts off the slack and the unused tail and moves the buffer out, so the object is finished
    // afterwards. Memory is given back only when the waste is over 4096 bytes and over an eighth
    // of the result: 9000 spare bytes behind 80000 are kept.
    QByteArray take()
    {
        m_bytes.resize(static_cast<qsizetype>(m_size));
        if (m_capacity - m_size > std::max<std::size_t>(4096, m_size / 8))
            m_bytes.squeeze();
        return std::move(m_bytes);
    }

private:
    QByteArray m_bytes;
    std::size_t m_size = 0;
    std::size_t m_capacity = 0;
    std::size_t m_limit;
};

// ---------------------------------------------------------------------------------------------------
// LZVN

enum class LzvnOp : u8 {
    // The four distance kinds hold a literal count of 0 to 3 and a match in one instruction. The
    // literal and match kinds hold just one of the two, and those match kinds reuse the previous
    // distance.
    SmallDistance,
    PreviousDistance,
    LargeDistance,
    MediumDistance,
    SmallLiteral,
    LargeLiteral,
    SmallMatch,
    LargeMatch,
    Nop,
    End,
    Invalid,
};

// The order of the tests matters. End and Nop share their low bits with invalid codes and must be
// picked first, and the fixed ranges must come before the tests on the low three bits: 0xA6 is
// MediumDistance although its low bits are 6, while 0x46 is PreviousDistance and 0x26 is invalid.
constexpr std::array<LzvnOp, 256> makeLzvnOps()
{
    std::array<LzvnOp, 256> ops{};
    for (int b = 0; b < 256; ++b) {
        LzvnOp op;
        if (b == 0x06)
            op = LzvnOp::End;
        else if (b == 0x0E || b == 0x16)
            op = LzvnOp::Nop;
        else if ((b < 0x40 && (b & 7) == 6) || (b >= 0x70 && b <= 0x7F) || (b >= 0xD0 && b <= 0xDF))
            op = LzvnOp::Invalid;
        else if (b >= 0xA0 && b <= 0xBF)
            op = LzvnOp::MediumDistance;
        else if (b == 0xE0)
            op = LzvnOp::LargeLiteral;
        else if (b > 0xE0 && b < 0xF0)
            op = LzvnOp::SmallLiteral;
        else if (b == 0xF0)
            op = LzvnOp::LargeMatch;
        else if (b > 0xF0)
            op = LzvnOp::SmallMatch;
        else if ((b & 7) == 6)
            op = LzvnOp::PreviousDistance;
        else if ((b & 7) == 7)
            op = LzvnOp::LargeDistance;
        else
            op = LzvnOp::SmallDistance;
        ops[static_cast<std::size_t>(b)] = op;
    }
    return ops;
}

constexpr std::array<LzvnOp, 256> kLzvnOps = makeLzvnOps();

// Decodes one LZVN instruction stream from [in, inEnd) up to its end instruction, appending to `out`
// but never past the absolute output position `outEnd`. Matches may reach back into everything `out`
// already holds.
bool decodeLzvn(const u8 *in, const u8 *inEnd, Output &out, std::size_t outEnd)
{
    // Working copies of the output's state. `base` and `capacity` must be read again after
    // reserve(), and `pos` has to be written back before a successful return.
    u8 *base = out.data();
    std::size_t pos = out.size();
    std::size_t capacity = out.capacity();
    // Zero stands for no distance yet; a match that would use it is refused by the check before
    // copyMatch.
    std::size_t previousDistance = 0;

    while (in < inEnd) {
        const u8 op = in[0];
        const std::size_t avail = static_cast<std::size_t>(inEnd - in);
        std::size_t literal = 0;
        std::size_t match = 0;
        std::size_t distance = previousDistance;
        switch (kLzvnOps[op]) {
        case LzvnOp::SmallDistance:
            if (avail < 2)
                return false;
            // Example: 0x49 followed by 0x20 gives 1 literal, a match of 1 + 3 = 4 bytes and the
            // distance 0x120 = 288.
            literal = op >> 6;
            match = ((op >> 3) & 7) + 3;
            distance = (static_cast<std::size_t>(op & 7) << 8) | in[1];
            in += 2;
            break;
        case LzvnOp::PreviousDistance:
            literal = op >> 6;
            match = ((op >> 3) & 7) + 3;
            in += 1;
            break;
        case LzvnOp::LargeDistance:
            if (avail < 3)
                return false;
            literal = op >> 6;
            match = ((op >> 3) & 7) + 3;
            distance = load16(in + 1);
            in += 3;
            break;
        case LzvnOp::MediumDistance: {
            if (avail < 3)
                return false;
            // The low two bits of the word finish the match length and the other 14 are the
            // distance. Example: 0xA9 with the word 0x0402 gives 1 literal, a match of (4 | 2) + 3
            // = 9 and the distance 256.
            const u16 word = load16(in + 1);
            literal = (op >> 3) & 3;
            match = ((static_cast<std::size_t>(op & 7) << 2) | (word & 3)) + 3;
            distance = word >> 2;
            in += 3;
            break;
        }
        case LzvnOp::SmallLiteral:
            literal = op & 15;
            in += 1;
            break;
        case LzvnOp::LargeLiteral:
            if (avail < 2)
                return false;
            // Continues where the one-byte form stops at 15, giving 16 to 271. LargeMatch counts
            // in the same way.
            literal = static_cast<std::size_t>(in[1]) + 16;
            in += 2;
            break;
        case LzvnOp::SmallMatch:
            match = op & 15;
            in += 1;
            break;
        case LzvnOp::LargeMatch:
            if (avail < 2)
                return false;
            match = static_cast<std::size_t>(in[1]) + 16;
            in += 2;
            break;
        case LzvnOp::Nop:
            in += 1;
            continue;
        case LzvnOp::End:
            out.setSize(pos);
            return true;
        case LzvnOp::Invalid:
            return false;
        }

        const std::size_t produced = literal + match;
        // The comparison subtracts from the capacity, which `pos` does not exceed, so nothing
        // wraps. `outEnd` is consulted only when the buffer is too small; Lzfse::decode, whose
        // buffer already has room for all its blocks, compares the final size with the block's
        // end.
        if (produced > capacity - pos) {
            if (produced > outEnd - pos)
                return false;
            out.setSize(pos);
            if (!out.reserve(pos + produced))
                return false;
            base = out.data();
            capacity = out.capacity();
        }
        if (literal) {
            const std::size_t left = static_cast<std::size_t>(inEnd - in);
            if (literal > left)
                return false;
            // The wide copy can read 15 bytes past the literals, so near the end of the input an
            // exact copy takes over.
            if (left >= literal + 16)
                wildCopy16(base + pos, in, literal);
            else
                std::memcpy(base + pos, in, literal);
            in += literal;
            pos += literal;
        }
        if (match) {
            // Tested after the literals have moved `pos`, because a match may start within them. A
            // larger distance would point before the first output byte.
            if (distance == 0 || distance > pos)
                return false;
            copyMatch(base + pos, distance, match);
            pos += match;
            previousDistance = distance;
        }
    }
    return false; // ran out of input before the end instruction
}

// ---------------------------------------------------------------------------------------------------
// LZFSE blocks

constexpr u32 magic(char a, char b, char c, char d)
{
    // The first character lands in the lowest byte, to agree with load32: 'b', 'v', 'x', '2'
    // becomes 0x32787662.
    return static_cast<u32>(static_cast<u8>(a)) | static_cast<u32>(static_cast<u8>(b)) << 8 |
           static_cast<u32>(static_cast<u8>(c)) << 16 | static_cast<u32>(static_cast<u8>(d)) << 24;
}

constexpr u32 kEndMagic = magic('b', 'v', 'x', '$');
constexpr u32 kRawMagic = magic('b', 'v', 'x', '-');
constexpr u32 kLzvnMagic = magic('b', 'v', 'x', 'n');
constexpr u32 kV1Magic = magic('b', 'v', 'x', '1');
constexpr u32 kV2Magic = magic('b', 'v', 'x', '2');

// The fixed fields take 50 bytes and the 360 two-byte frequencies end at 770; the last two bytes
// are not read.
constexpr std::size_t kV1HeaderBytes = 772;
constexpr std::size_t kV2FixedHeaderBytes = 32;

constexpr std::size_t kMaxLiterals = 40000;
constexpr std::size_t kMaxMatches = 10000;
// The last match symbol has base 312 and 11 extra bits: 312 + 2047 = 2359.
constexpr std::size_t kMaxMatchLength = 2359;
// The most output one LZVN input byte can stand for (a two-byte match instruction of 271 bytes).
constexpr std::size_t kLzvnMaxExpansion = 136;

// The state counts are powers of two, which spreadStates relies on when it works out bit counts
// from leading zeros.
constexpr int kLiteralStates = 1024;
constexpr int kLStates = 64;
constexpr int kMStates = 64;
constexpr int kDStates = 256;
constexpr int kLSymbols = 20;
constexpr int kMSymbols = 20;
constexpr int kDSymbols = 64;
constexpr int kLiteralSymbols = 256;
constexpr int kFrequencyCount = kLSymbols + kMSymbols + kDSymbols + kLiteralSymbols;

// A symbol stands for its base plus the number in its extra bits, and the ranges join without
// gaps: literal run symbol 17 has base 20 and 3 bits, so it covers 20 to 27, and symbol 18 starts
// at 28.
constexpr std::array<u8, kLSymbols> kLExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8};
constexpr std::array<u16, kLSymbols> kLBase{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                            10, 11, 12, 13, 14, 15, 16, 20, 28, 60};
constexpr std::array<u8, kMSymbols> kMExtraBits{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11};
constexpr std::array<u16, kMSymbols> kMBase{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                            10, 11, 12, 13, 14, 15, 16, 24, 56, 312};
constexpr std::array<u32, kDSymbols> kDBase{
    0,     1,     2,     3,     4,     6,     8,     10,     12,     16,     20,     24,    28,
    36,    44,    52,    60,    76,    92,    108,   124,    156,    188,    220,    252,   316,
    380,   444,   508,   636,   764,   892,   1020,  1276,   1532,   1788,   2044,   2556,  3068,
    3580,  4092,  5116,  6140,  7164,  8188,  10236, 12284,  14332,  16380,  20476,  24572, 28668,
    32764, 40956, 49148, 57340, 65532, 81916, 98300, 114684, 131068, 163836, 196604, 229372};

// What the stream walker needs of a block: its kind, output size and footprint in the input.
struct BlockHeader {
    u32 magic = 0;
    std::size_t rawBytes = 0;
    std::size_t headerBytes = 0;
    std::size_t payloadBytes = 0; // everything after the header
};

// Reads the header of the block at `offset`; nothing when it is malformed or does not fit the input.
// Sizes are checked here, so walking the headers alone bounds the output before anything is allocated.
std::optional<BlockHeader> readBlockHeader(const u8 *in, std::size_t size, std::size_t offset)
{
    // `offset` must not exceed `size`. That holds in both walks because a block is accepted only
    // if it lies within what is left.
    const std::size_t left = size - offset;
    const u8 *p = in + offset;
    if (left < 4)
        return std::nullopt;
    BlockHeader h;
    h.magic = load32(p);
    switch (h.magic) {
    case kEndMagic:
        h.headerBytes = 4;
        return h;
    case kRawMagic:
        if (left < 8)
            return std::nullopt;
        h.headerBytes = 8;
        h.rawBytes = load32(p + 4);
        h.payloadBytes = h.rawBytes;
        break;
    case kLzvnMagic:
        if (left < 12)
            return std::nullopt;
        h.headerBytes = 12;
        h.rawBytes = load32(p + 4);
        h.payloadBytes = load32(p + 8);
        // Turns down an impossible size before memory is reserved for it: a payload of 100 bytes
        // may claim at most 13600 bytes of output.
        if (h.rawBytes > h.payloadBytes * kLzvnMaxExpansion)
            return std::nullopt;
        break;
    case kV1Magic: {
        if (left < kV1HeaderBytes)
            return std::nullopt;
        h.headerBytes = kV1HeaderBytes;
        h.rawBytes = load32(p + 4);
        const std::size_t literals = load32(p + 12);
        const std::size_t matches = load32(p + 16);
        // The counts are capped first, which keeps the product small. A block yields its literals
        // plus its matches, so 10 literals and 2 matches allow at most 10 + 2 × 2359 = 4728 bytes.
        if (literals > kMaxLiterals || matches > kMaxMatches ||
            h.rawBytes > literals + matches * kMaxMatchLength)
            return std::nullopt;
        h.payloadBytes = std::size_t(load32(p + 20)) + load32(p + 24);
        break;
    }
    case kV2Magic: {
        if (left < kV2FixedHeaderBytes)
            return std::nullopt;
        h.rawBytes = load32(p + 4);
        const u64 w0 = load64(p + 8);
        const u64 w1 = load64(p + 16);
        const u64 w2 = load64(p + 24);
        const std::size_t literals = w0 & 0xFFFFF;
        const std::size_t matches = (w0 >> 40) & 0xFFFFF;
        if (literals > kMaxLiterals || matches > kMaxMatches ||
            h.rawBytes > literals + matches * kMaxMatchLength)
            return std::nullopt;
        h.headerBytes = w2 & 0xFFFFFFFF;
        // The stated header size includes the frequency table that follows the fixed 32 bytes, so
        // a smaller value would place the payload inside the fixed fields.
        if (h.headerBytes < kV2FixedHeaderBytes)
            return std::nullopt;
        h.payloadBytes = ((w0 >> 20) & 0xFFFFF) + ((w1 >> 40) & 0xFFFFF);
        break;
    }
    default:
        return std::nullopt;
    }
    // Compared in two steps, with the subtraction after the header is known to fit, so that no
    // large size can wrap around.
    if (h.headerBytes > left || h.payloadBytes > left - h.headerBytes)
        return std::nullopt;
    return h;
}

bool startsWithBlockMagic(const u8 *p, std::size_t left)
{
    if (left < 4)
        return false;
    const u32 m = load32(p);
    return m == kRawMagic || m == kLzvnMagic || m == kV1Magic || m == kV2Magic || m == kEndMagic;
}

// After an end block: the offset of a further stream concatenated to this one (directly or after four
// zero bytes), or nothing when the input ends or continues with something else.
std::optional<std::size_t> nextStream(const u8 *in, std::size_t size, std::size_t offset)
{
    if (startsWithBlockMagic(in + offset, size - offset))
        return offset;
    if (size - offset >= 8 && load32(in + offset) == 0 &&
        startsWithBlockMagic(in + offset + 4, size - offset - 4))
        return offset + 4;
    return std::nullopt;
}

// The header fields of an LZFSE block, bvx1 and bvx2 alike.
struct FseParams {
    std::size_t literals = 0;
    std::size_t matches = 0;
    std::size_t literalPayloadBytes = 0;
    std::size_t lmdPayloadBytes = 0;
    // Both bit counts run from -7 to 0: minus the number of unused top bits in the last byte of
    // their stream. BackwardBits::init takes them as `padding`.
    int literalBits = 0;
    int lmdBits = 0;
    std::array<u32, 4> literalStates{};
    u32 lState = 0;
    u32 mState = 0;
    u32 dState = 0;
    std::array<u16, kFrequencyCount> frequencies{}; // L, M, D, then literals
};

// bvx2 frequency tables: a prefix code read least-significant bit first.
bool decodeFrequencies(const u8 *p, const u8 *end, u16 *out)
{
    u32 acc = 0;
    int bits = 0;
    for (int i = 0; i < kFrequencyCount; ++i) {
        // Stopping above 24 bits leaves room for a whole byte in 32 bits, and while input lasts it
        // leaves at least 25 bits, more than the longest code of 14.
        while (bits <= 24 && p < end) {
            acc |= static_cast<u32>(*p++) << bits;
            bits += 8;
        }
        int length;
        u32 value;
        // The codes of 2, 3, 5, 8 and 14 bits cover the values 0–1, 2–3, 4–7, 8–23 and 24–1047.
        // Example: the bits 01011 end in 011, so the length is 5 and the value is 4 + 1 = 5.
        if ((acc & 1) == 0) {
            length = 2;
            value = (acc >> 1) & 1;
        } else if ((acc & 3) == 1) {
            length = 3;
            value = 2 + ((acc >> 2) & 1);
        } else if ((acc & 7) == 3) {
            length = 5;
            value = 4 + ((acc >> 3) & 3);
        } else if ((acc & 15) == 7) {
            length = 8;
            value = 8 + ((acc >> 4) & 15);
        } else {
            length = 14;
            value = 24 + ((acc >> 4) & 1023);
        }
        // Past the end of the input the accumulator is filled with zeros that may look like a
        // code; this refuses any code that is longer than the bits really read.
        if (length > bits)
            return false;
        out[i] = static_cast<u16>(value);
        acc >>= length;
        bits -= length;
    }
    // The table must fill the header to its end, with less than a byte of padding left over.
    return p == end && bits < 8;
}

// Brings both header forms into one struct: bvx1 keeps plain fields at fixed offsets, bvx2 packs
// them into three 64-bit words. The frequencies are not checked here; decodeFseBlock does that.
std::optional<FseParams> readFseParams(const u8 *h, const BlockHeader &header)
{
    FseParams f;
    if (header.magic == kV1Magic) {
        f.literals = load32(h + 12);
        f.matches = load32(h + 16);
        f.literalPayloadBytes = load32(h + 20);
        f.lmdPayloadBytes = load32(h + 24);
        const auto literalBits = static_cast<std::int32_t>(load32(h + 28));
        const auto lmdBits = static_cast<std::int32_t>(load32(h + 40));
        if (literalBits < -7 || literalBits > 0 || lmdBits < -7 || lmdBits > 0)
            return std::nullopt;
        f.literalBits = literalBits;
        f.lmdBits = lmdBits;
        for (int i = 0; i < 4; ++i)
            f.literalStates[static_cast<std::size_t>(i)] = load16(h + 32 + 2 * i);
        f.lState = load16(h + 44);
        f.mState = load16(h + 46);
        f.dState = load16(h + 48);
        for (int i = 0; i < kFrequencyCount; ++i)
            f.frequencies[static_cast<std::size_t>(i)] = load16(h + 50 + 2 * i);
    } else {
        const u64 w0 = load64(h + 8);
        const u64 w1 = load64(h + 16);
        const u64 w2 = load64(h + 24);
        f.literals = w0 & 0xFFFFF;
        f.literalPayloadBytes = (w0 >> 20) & 0xFFFFF;
        f.matches = (w0 >> 40) & 0xFFFFF;
        // The three-bit field is stored with 7 added, so 5 means -2.
        f.literalBits = static_cast<int>((w0 >> 60) & 7) - 7;
        for (int i = 0; i < 4; ++i)
            f.literalStates[static_cast<std::size_t>(i)] = static_cast<u32>((w1 >> (10 * i)) & 0x3FF);
        f.lmdPayloadBytes = (w1 >> 40) & 0xFFFFF;
        f.lmdBits = static_cast<int>((w1 >> 60) & 7) - 7;
        f.lState = static_cast<u32>((w2 >> 32) & 0x3FF);
        f.mState = static_cast<u32>((w2 >> 42) & 0x3FF);
        f.dState = static_cast<u32>((w2 >> 52) & 0x3FF);
        // A header of just 32 bytes carries no table, and all frequencies stay zero.
        if (header.headerBytes > kV2FixedHeaderBytes &&
            !decodeFrequencies(h + kV2FixedHeaderBytes, h + header.headerBytes, f.frequencies.data()))
            return std::nullopt;
    }
    // The decoding loops index their tables with the states unchecked, so the starting states must
    // be in range. The later ones are, by the way spreadStates builds its ranges.
    for (u32 s : f.literalStates)
        if (s >= kLiteralStates)
            return std::nullopt;
    if (f.lState >= kLStates || f.mState >= kMStates || f.dState >= kDStates)
        return std::nullopt;
    return f;
}

// A larger sum would make spreadStates write past the table. A smaller one is accepted, and the
// table builders fill the remaining slots.
bool frequenciesFit(const u16 *freq, int symbols, int states)
{
    int sum = 0;
    for (int i = 0; i < symbols; ++i)
        sum += freq[i];
    return sum <= states;
}

// One decoding step: emit `symbol`, then move to the state `delta` plus the next `bits` bits.
struct LiteralEntry {
    u8 bits;
    u8 symbol;
    u16 delta;
};

// As LiteralEntry, but `totalBits` covers the bits for the next state and the `extraBits` of the
// value together, so that one read fetches both.
struct ValueEntry {
    u8 totalBits;
    u8 extraBits;
    u16 delta;
    u32 base;
};

// Calls assign(slot, symbol, bits, delta) for every table slot a symbol owns; returns the slots used.
template <typename Assign> int spreadStates(const u16 *freq, int symbols, int states, Assign assign)
{
    // Example with 64 states and f = 5: k is 4 and j0 is 3. Three slots read 4 bits from deltas
    // 16, 32 and 48, and two read 3 bits from 0 and 8, which together cover states 0 to 63 once.
    // When f equals `states`, k is 0 and j0 equals f, so the branch with k - 1 is not reached.
    const int statesZeros = std::countl_zero(static_cast<u32>(states));
    int slot = 0;
    for (int s = 0; s < symbols; ++s) {
        const int f = freq[s];
        if (f == 0)
            continue;
        const int k = std::countl_zero(static_cast<u32>(f)) - statesZeros;
        const int j0 = ((2 * states) >> k) - f;
        for (int j = 0; j < f; ++j, ++slot) {
            if (j < j0)
                assign(slot, s, k, ((f + j) << k) - states);
            else
                assign(slot, s, k - 1, (j - j0) << (k - 1));
        }
    }
    return slot;
}

void buildLiteralTable(const u16 *freq, LiteralEntry *table)
{
    const int used =
        spreadStates(freq, kLiteralSymbols, kLiteralStates, [&](int slot, int s, int bits, int delta) {
            table[slot] = {static_cast<u8>(bits), static_cast<u8>(s), static_cast<u16>(delta)};
        });
    // Slots no symbol owns cannot come from valid data; keep them harmless.
    for (int slot = used; slot < kLiteralStates; ++slot)
        table[slot] = {0, 0, 0};
}

void buildValueTable(const u16 *freq, int symbols, int states, const u8 *extraBits, const u32 *base,
                     ValueEntry *table)
{
    const int used = spreadStates(freq, symbols, states, [&](int slot, int s, int bits, int delta) {
        table[slot] = {static_cast<u8>(bits + extraBits[s]), extraBits[s], static_cast<u16>(delta), base[s]};
    });
    // Unowned slots read no bits, stand for the value 0 and lead to state 0, so they cannot leave
    // the table.
    for (int slot = used; slot < states; ++slot)
        table[slot] = {0, 0, 0, 0};
}

// Reads an FSE bit stream from its end toward its start. Encoders do not pad the start of a stream, so
// the last refills may ask for bytes before it: those read as zeros and are counted, and a stream that
// actually consumes them is rejected by exhausted().
class BackwardBits {
public:
    bool init(const u8 *begin, std::size_t size, int padding)
    {
        m_begin = begin;
        m_size = size;
        m_pos = size;
        // A padding of -3 loads 8 bytes and counts 61 bits, whose three unused top bits must be
        // zero. Without padding 7 bytes are loaded, because a count of 64 would make the shifts by
        // m_bits undefined.
        if (padding != 0) {
            m_acc = take(8);
            m_bits = 64 + padding;
            // The encoder leaves the unused top bits zero.
            return (m_acc >> m_bits) == 0 && !exhausted();
        }
        m_acc = take(7);
        m_bits = 56;
        return !exhausted();
    }

    // Tops the accumulator up to 56..63 bits.
    void refill()
    {
        // Rounds down to whole bytes: with 41 bits held, 22 would fit, so 16 are added to make 57.
        const int add = (63 - m_bits) & ~7;
        if (add == 0)
            return;
        m_acc = (m_acc << add) | take(static_cast<std::size_t>(add) >> 3);
        m_bits += add;
    }

    u64 read(int n)
    {
        // Takes the highest bits first, and n = 0 gives 0. There is no check for a shortage, so
        // the reads between two refills must need no more than the 56 bits a refill guarantees.
        m_bits -= n;
        const u64 value = m_acc >> m_bits;
        m_acc &= (u64(1) << m_bits) - 1;
        return value;
    }

    // True once bits from before the start of the stream have been consumed.
    bool exhausted() const { return m_bits < m_missingBits; }

private:
    // The `count` (1..8) bytes below the read position as a little-endian number.
    u64 take(std::size_t count)
    {
        // The quick way loads 8 bytes and masks off those above `count`, which were read before.
        // It needs all 8 to lie within the stream, so the first load of 7 bytes and loads near the
        // start go the slow way.
        if (m_pos >= count && m_pos - count + 8 <= m_size) {
            m_pos -= count;
            const u64 word = load64(m_begin + m_pos);
            return count == 8 ? word : word & ((u64(1) << (8 * count)) - 1);
        }
        u8 bytes[8] = {};
        const std::size_t real = std::min(count, m_pos);
        const std::size_t missing = count - real;
        m_pos -= real;
        // The bytes that exist are the more significant ones, so the zeros go below them: with
        // count 4 and one byte left, it lands in bytes[3] and 24 missing bits are counted.
        std::memcpy(bytes + missing, m_begin + m_pos, real);
        m_missingBits += static_cast<int>(8 * missing);
        return load64(bytes);
    }

    const u8 *m_begin = nullptr;
    std::size_t m_size = 0;
    std::size_t m_pos = 0;
    u64 m_acc = 0;
    int m_bits = 0;
    // The made-up zeros lie at the bottom of the accumulator and are consumed last. With 16 of
    // them, holding 20 bits is fine, while holding 12 means that 4 have been used.
    int m_missingBits = 0;
};

inline u8 decodeLiteral(u32 &state, const LiteralEntry *table, BackwardBits &bits)
{
    const LiteralEntry e = table[state];
    state = e.delta + static_cast<u32>(bits.read(e.bits));
    return e.symbol;
}

// The high part of the field picks the next state and the low part is added to the base. Example:
// base 12, 2 extra bits and the field 10111 give the value 12 + 3 = 15 and the next state delta +
// 5.
inline u32 decodeValue(u32 &state, const ValueEntry *table, BackwardBits &bits)
{
    const ValueEntry e = table[state];
    const u64 field = bits.read(e.totalBits);
    state = e.delta + static_cast<u32>(field >> e.extraBits);
    return e.base + static_cast<u32>(field & ((u64(1) << e.extraBits) - 1));
}

// Tables and the literal buffer of one LZFSE block; reused from block to block.
struct FseWorkspace {
    std::array<LiteralEntry, kLiteralStates> literalTable;
    std::array<ValueEntry, kLStates> lTable;
    std::array<ValueEntry, kMStates> mTable;
    std::array<ValueEntry, kDStates> dTable;
    // The slack lets wildCopy16 read past the last literal and lets the groups of four run over
    // the count.
    std::array<u8, kMaxLiterals + kSlack> literals;
};

// buildValueTable takes 32-bit bases because the distance bases pass 65535; the literal run and
// match bases are widened to suit.
constexpr std::array<u32, kLSymbols> widen(const std::array<u16, kLSymbols> &values)
{
    std::array<u32, kLSymbols> out{};
    for (std::size_t i = 0; i < values.size(); ++i)
        out[i] = values[i];
    return out;
}

constexpr std::array<u32, kLSymbols> kLBase32 = widen(kLBase);
constexpr std::array<u32, kMSymbols> kMBase32 = widen(kMBase);
constexpr std::array<u8, kDSymbols> makeDExtraBits()
{
    std::array<u8, kDSymbols> bits{};
    // Four symbols in a row share a bit count, from 0 for the first four up to 15 for the last.
    for (std::size_t s = 0; s < bits.size(); ++s)
        bits[s] = static_cast<u8>(s / 4);
    return bits;
}
constexpr std::array<u8, kDSymbols> kDExtraBits = makeDExtraBits();

// Decodes all literals into the workspace, then replays triples of literal run, match length and
// distance. The caller must have reserved room for header.rawBytes, because the output pointer is
// fetched once and the buffer does not grow here. The output's size changes only on success.
bool decodeFseBlock(const u8 *block, const BlockHeader &header, FseWorkspace &ws, Output &out)
{
    const std::optional<FseParams> params = readFseParams(block, header);
    if (!params)
        return false;
    const FseParams &f = *params;
    if (f.literals > kMaxLiterals || f.matches > kMaxMatches)
        return false;
    const u16 *freq = f.frequencies.data();
    const u16 *lFreq = freq;
    const u16 *mFreq = lFreq + kLSymbols;
    const u16 *dFreq = mFreq + kMSymbols;
    const u16 *literalFreq = dFreq + kDSymbols;
    if (!frequenciesFit(lFreq, kLSymbols, kLStates) || !frequenciesFit(mFreq, kMSymbols, kMStates) ||
        !frequenciesFit(dFreq, kDSymbols, kDStates) ||
        !frequenciesFit(literalFreq, kLiteralSymbols, kLiteralStates))
        return false;
    // readBlockHeader checked that the whole payload lies in the input; requiring the two parts to
    // add up to it keeps both streams inside.
    if (f.literalPayloadBytes + f.lmdPayloadBytes != header.payloadBytes)
        return false;

    const u8 *literalStream = block + header.headerBytes;
    const u8 *lmdStream = literalStream + f.literalPayloadBytes;

    // Literals: four interleaved states, decoded in groups of four.
    u8 *const literals = ws.literals.data();
    if (f.literals > 0) {
        buildLiteralTable(literalFreq, ws.literalTable.data());
        const LiteralEntry *table = ws.literalTable.data();
        BackwardBits bits;
        if (!bits.init(literalStream, f.literalPayloadBytes, f.literalBits))
            return false;
        u32 s0 = f.literalStates[0], s1 = f.literalStates[1], s2 = f.literalStates[2],
            s3 = f.literalStates[3];
        for (std::size_t i = 0; i < f.literals; i += 4) {
            // One refill serves four literals: with 1024 states each reads at most 10 bits, 40 in
            // all. The four calls share one bit stream, so their order is part of the format.
            bits.refill();
            literals[i + 0] = decodeLiteral(s0, table, bits);
            literals[i + 1] = decodeLiteral(s1, table, bits);
            literals[i + 2] = decodeLiteral(s2, table, bits);
            literals[i + 3] = decodeLiteral(s3, table, bits);
        }
        // One check after the loop is enough: reading past the start yields zeros, and the states
        // stay within the table meanwhile.
        if (bits.exhausted())
            return false;
    }
    // Clears what the last group of four wrote beyond the count and the slack after it, so that
    // wide copies do not read uninitialised memory.
    std::memset(literals + f.literals, 0, kSlack);

    const std::size_t start = out.size();
    const std::size_t end = start + header.rawBytes;
    u8 *const base = out.data();
    std::size_t pos = start;
    std::size_t literalPos = 0;
    if (f.matches > 0) {
        buildValueTable(lFreq, kLSymbols, kLStates, kLExtraBits.data(), kLBase32.data(), ws.lTable.data());
        buildValueTable(mFreq, kMSymbols, kMStates, kMExtraBits.data(), kMBase32.data(), ws.mTable.data());
        buildValueTable(dFreq, kDSymbols, kDStates, kDExtraBits.data(), kDBase.data(), ws.dTable.data());
        const ValueEntry *lTable = ws.lTable.data();
        const ValueEntry *mTable = ws.mTable.data();
        const ValueEntry *dTable = ws.dTable.data();
        BackwardBits bits;
        if (!bits.init(lmdStream, f.lmdPayloadBytes, f.lmdBits))
            return false;
        u32 lState = f.lState, mState = f.mState, dState = f.dState;
        std::size_t distance = 0; // none yet
        for (std::size_t i = 0; i < f.matches; ++i) {
            // One refill serves a whole triple, which needs at most 14 + 17 + 23 = 54 bits,
            // counting state bits and extra bits.
            bits.refill();
            const std::size_t l = decodeValue(lState, lTable, bits);
            const std::size_t m = decodeValue(mState, mTable, bits);
            const std::size_t d = decodeValue(dState, dTable, bits);
            // A decoded distance of 0 means the one before. It does not carry over from an earlier
            // block, so a first match without a distance is refused below.
            if (d != 0)
                distance = d;
            // Both lengths are checked before anything is copied, which confines the wide copies
            // to the block's own output plus the slack.
            if (l > f.literals - literalPos || l + m > end - pos)
                return false;
            if (l) {
                wildCopy16(base + pos, literals + literalPos, l);
                pos += l;
                literalPos += l;
            }
            if (m) {
                // `pos` counts from the start of the whole output, not of this block, so distances
                // may reach into earlier blocks.
                if (distance == 0 || distance > pos)
                    return false;
                copyMatch(base + pos, distance, m);
                pos += m;
            }
        }
        if (bits.exhausted())
            return false;
    }
    // The size promised by the header must be met exactly; unused literals at the end do not
    // matter.
    if (pos != end)
        return false;
    out.setSize(pos);
    return true;
}

// Offset of the first block: streams may carry a four-byte length in front of their first magic.
std::size_t firstBlockOffset(const u8 *in, std::size_t size)
{
    // A magic at offset 0 takes precedence. If neither place has one, 0 is returned and
    // readBlockHeader turns the input down.
    if (!startsWithBlockMagic(in, size) && size >= 8 && startsWithBlockMagic(in + 4, size - 4))
        return 4;
    return 0;
}

// A limit of zero or below becomes 0, which admits nothing but an empty output.
std::size_t clampLimit(qsizetype maxOutput)
{
    return maxOutput > 0 ? static_cast<std::size_t>(maxOutput) : 0;
}

} // namespace

std::optional<QByteArray> Lzfse::decode(QByteArrayView input, qsizetype maxOutput)
{
    const auto *in = reinterpret_cast<const u8 *>(input.data());
    const auto size = static_cast<std::size_t>(input.size());
    const std::size_t limit = clampLimit(maxOutput);
    const std::size_t first = firstBlockOffset(in, size);

    // Walk the block headers first: this proves the stream is complete and gives its exact output size,
    // so the output is allocated once.
    std::size_t total = 0;
    bool needsWorkspace = false;
    for (std::size_t offset = first;;) {
        const std::optional<BlockHeader> h = readBlockHeader(in, size, offset);
        if (!h)
            return std::nullopt;
        offset += h->headerBytes + h->payloadBytes;
        if (h->magic == kEndMagic) {
            const std::optional<std::size_t> next = nextStream(in, size, offset);
            // This is the sole way out of the walk with success, so input that stops without an
            // end block fails at the next header read.
            if (!next)
                break;
            offset = *next;
            continue;
        }
        // `total` never exceeds `limit`, so the subtraction cannot wrap, whereas adding first
        // could.
        if (h->rawBytes > limit - total)
            return std::nullopt;
        total += h->rawBytes;
        needsWorkspace = needsWorkspace || h->magic == kV1Magic || h->magic == kV2Magic;
    }

    // The exact total serves as the limit, so the buffer stays in place for the whole second walk.
    Output out(total);
    if (!out.reserve(total))
        return std::nullopt;
    std::unique_ptr<FseWorkspace> workspace;
    if (needsWorkspace)
        workspace.reset(new FseWorkspace); // left uninitialised: every part is written before it is read

    for (std::size_t offset = first;;) {
        const std::optional<BlockHeader> h = readBlockHeader(in, size, offset);
        if (!h)
            return std::nullopt;
        const u8 *block = in + offset;
        offset += h->headerBytes + h->payloadBytes;
        switch (h->magic) {
        case kEndMagic: {
            const std::optional<std::size_t> next = nextStream(in, size, offset);
            if (!next)
                return out.take();
            offset = *next;
            break;
        }
        case kRawMagic:
            std::memcpy(out.data() + out.size(), block + h->headerBytes, h->rawBytes);
            out.setSize(out.size() + h->rawBytes);
            break;
        case kLzvnMagic: {
            const std::size_t end = out.size() + h->rawBytes;
            const u8 *payload = block + h->headerBytes;
            // The size comparison catches a block that ends early as well as one that runs on into
            // the room meant for later blocks.
            if (!decodeLzvn(payload, payload + h->payloadBytes, out, end) || out.size() != end)
                return std::nullopt;
            break;
        }
        // Only bvx1 and bvx2 get here, as readBlockHeader returns nothing for unknown magics, and
        // for these two the first walk has made sure that the workspace exists.
        default:
            if (!decodeFseBlock(block, *h, *workspace, out))
                return std::nullopt;
            break;
        }
    }
}

// Takes an instruction stream without any block header. The end instruction decides where it
// stops, and input bytes after it are ignored.
std::optional<QByteArray> Lzvn::decode(QByteArrayView input, qsizetype maxOutput)
{
    const auto *in = reinterpret_cast<const u8 *>(input.data());
    const std::size_t limit = clampLimit(maxOutput);
    Output out(limit);
    // The output size is unknown: start from a typical ratio and grow.
    const std::size_t guess = static_cast<std::size_t>(input.size()) * 4 + 256;
    // 1000 input bytes start with room for 4256, or for the limit if that is smaller; decodeLzvn
    // asks for more when needed.
    if (!out.reserve(std::min(limit, guess)))
        return std::nullopt;
    if (!decodeLzvn(in, in + input.size(), out, limit))
        return std::nullopt;
    return out.take();
}
