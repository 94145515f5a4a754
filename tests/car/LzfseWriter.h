/*
 * Turns bytes into compressed streams for checking a decoder. encode cuts the input into blocks,
 * parse finds the matches of a block, and either fseBlock or lzvn writes the result out; raw
 * blocks skip the parse. Matches may point into earlier blocks, so blocks have to be decoded in
 * order into one output. In fseBlock, normalize and spread first build the state tables, and
 * encodeStep then runs from the last symbol to the first, because the decoder consumes the bits in
 * the opposite direction.
 */
#pragma once

// A small LZFSE / LZVN encoder for tests: a greedy LZ parse, FSE coding of bvx1/bvx2 blocks and LZVN
// instruction streams using every instruction form. Slow and simple; it exists so the decoder can be
// checked on streams with known contents.

#include <QByteArray>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace LzfseWriter {

// V1 and V2 carry the same two coded streams and differ in the header: V1 stores its fields and
// frequencies at full width, V2 packs them into bits.
enum class Form { V1, V2, Lzvn, Raw };

// One step for the decoder: copy l literals, then copy m bytes from d bytes back in the output.
// parse produces l up to 315 and m of either 0 or 4 to 2359, and leaves d at 0 when m is 0.
struct Lmd {
    int l = 0; // literal bytes before the match
    int m = 0; // match length (0: literals only)
    int d = 0; // match distance; the FSE coder turns a repeat of the previous distance into 0
};

// The literals of all steps lie end to end without separators. The l values add up to their
// number, so a reader finds its place by counting.
struct Sequence {
    QByteArray literals;
    std::vector<Lmd> lmds;
};

// Greedy LZ parse of data[begin, end); matches may reach back to the start of `data`.
inline Sequence parse(const QByteArray &data, qsizetype begin, qsizetype end, int maxDistance)
{
    // The upper limits are the largest values the code tables below can express: 60 + 255 = 315
    // for a literal run and 312 + 2047 = 2359 for a match.
    constexpr int maxL = 315, maxM = 2359, minM = 4;
    Sequence seq;
    // Holds the latest position seen for each 16-bit hash of four bytes, or -1. Collisions do no
    // harm, because a candidate is compared byte by byte before it is used.
    std::vector<qsizetype> last(1 << 16, -1);
    auto hashAt = [&](qsizetype i) {
        std::uint32_t v;
        std::memcpy(&v, data.constData() + i, 4);
        return (v * 2654435761u) >> 16;
    };
    // Enters the positions before this block so that its first bytes can already match earlier
    // output. The bound i + 4 <= begin leaves out the last three positions, whose four bytes would
    // run into the block.
    for (qsizetype i = std::max<qsizetype>(0, begin - maxDistance); i + 4 <= begin; ++i)
        last[hashAt(i)] = i;
    int pending = 0;
    qsizetype i = begin;
    while (i < end) {
        int length = 0;
        qsizetype candidate = -1;
        if (i + 4 <= end) {
            const auto h = hashAt(i);
            // The old entry has to be read before it is overwritten, or the position would match
            // itself at distance 0.
            candidate = last[h];
            last[h] = i;
            if (candidate >= 0 && i - candidate <= maxDistance)
                while (length < maxM && i + length < end && data[candidate + length] == data[i + length])
                    ++length;
        }
        // The match may overlap the bytes it produces. For "aaaaaaaa", position 0 becomes a
        // literal, and position 1 then matches position 0 for 7 bytes, giving {1, 7, 1}.
        if (length >= minM) {
            seq.lmds.push_back({pending, length, static_cast<int>(i - candidate)});
            pending = 0;
            // Positions inside the match are entered as well, so later matches can start in the
            // middle of it.
            for (qsizetype j = i + 1; j < i + length && j + 4 <= end; ++j)
                last[hashAt(j)] = j;
            i += length;
            continue;
        }
        seq.literals.append(data[i]);
        ++i;
        // A run that reaches the limit is sent off without a match, since a larger l has no code.
        if (++pending == maxL) {
            seq.lmds.push_back({pending, 0, 0});
            pending = 0;
        }
    }
    if (pending > 0)
        seq.lmds.push_back({pending, 0, 0});
    return seq;
}

class BitWriter {
public:
    // Fills bytes from the lowest bit: 1 in one bit followed by 2 in two bits gives binary 101.
    // The value must fit in `bits`, because it is not masked and would spill into the next field.
    // Up to 7 bits can be waiting, so one call may add at most 57.
    void write(std::uint64_t value, int bits)
    {
        m_acc |= value << m_bits;
        m_bits += bits;
        while (m_bits >= 8) {
            m_bytes.append(static_cast<char>(m_acc & 0xFF));
            m_acc >>= 8;
            m_bits -= 8;
        }
    }
    // Pads to a whole byte; returns the number of zero bits added at the top.
    int finish()
    {
        // Three waiting bits need 5 zeros, and a stream that ends on a whole byte needs none. The
        // decoder starts at this end, so the block header has to tell it how many bits to skip.
        const int pad = m_bits ? 8 - m_bits : 0;
        if (m_bits)
            write(0, pad);
        return pad;
    }
    QByteArray bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    std::uint64_t m_acc = 0;
    int m_bits = 0;
};

inline void put16(QByteArray &out, qsizetype at, std::uint32_t v)
{
    // The low byte comes first, and higher bits of v are dropped. The buffer must already reach
    // past the last byte written.
    out[at] = static_cast<char>(v & 0xFF);
    out[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

inline void put32(QByteArray &out, qsizetype at, std::uint32_t v)
{
    put16(out, at, v & 0xFFFF);
    put16(out, at + 2, v >> 16);
}

inline void put64(QByteArray &out, qsizetype at, std::uint64_t v)
{
    put32(out, at, static_cast<std::uint32_t>(v));
    put32(out, at + 4, static_cast<std::uint32_t>(v >> 32));
}

// Normalises symbol counts to frequencies summing to `states`, keeping every used symbol.
inline std::vector<int> normalize(const std::vector<int> &counts, int states)
{
    std::vector<int> freq(counts.size(), 0);
    long long total = 0;
    for (int c : counts)
        total += c;
    // A block made only of matches has no literals; all its frequencies then stay 0, and spread
    // returns an empty table.
    if (total == 0)
        return freq;
    int sum = 0;
    for (std::size_t s = 0; s < counts.size(); ++s)
        if (counts[s] > 0)
            sum += freq[s] = std::max(1, static_cast<int>(counts[s] * states / total));
    // Rounding down and raising rare symbols to 1 leave the sum off the target, and the most
    // frequent symbol absorbs the difference. Counts {1, 1, 1} for 64 states give 21 each, and the
    // first then becomes 22. This works as long as there are no more used symbols than states.
    while (sum != states) {
        auto largest = std::max_element(freq.begin(), freq.end());
        *largest += sum < states ? 1 : -1;
        sum += sum < states ? 1 : -1;
    }
    return freq;
}

// The decoder's state table, seen from the encoder: for each slot its symbol, bit count and base.
struct Slot {
    // From this slot the decoder emits `symbol`, reads `bits` bits and goes on to slot delta +
    // value.
    int symbol, bits, delta;
};

inline std::vector<Slot> spread(const std::vector<int> &freq, int states)
{
    std::vector<Slot> slotTable;
    const int statesZeros = std::countl_zero(static_cast<std::uint32_t>(states));
    for (int s = 0; s < static_cast<int>(freq.size()); ++s) {
        const int f = freq[static_cast<std::size_t>(s)];
        if (f == 0)
            continue;
        // `states` must be a power of two. For 64 states and f = 3, k is 5 and j0 is 1: the first
        // slot reads 5 bits and reaches 32 to 63, and the other two read 4 bits and reach 0 to 15
        // and 16 to 31. The slots of a symbol thus cover each next state exactly once, which is
        // why encodeStep finds one match.
        const int k = std::countl_zero(static_cast<std::uint32_t>(f)) - statesZeros;
        const int j0 = ((2 * states) >> k) - f;
        for (int j = 0; j < f; ++j)
            slotTable.push_back(j < j0 ? Slot{s, k, ((f + j) << k) - states}
                                       : Slot{s, k - 1, (j - j0) << (k - 1)});
    }
    return slotTable;
}

// One step of FSE encoding, backwards: the slot for `symbol` from which the decoder reaches `next`.
inline int encodeStep(const std::vector<Slot> &slotTable, int symbol, int next, int &bits, int &value)
{
    // With the f = 3 slots worked out in spread, next = 40 selects the first slot, with 5 bits and
    // value 40 - 32 = 8. The search fails with -1 when the symbol has frequency 0, so everything
    // encoded must have been counted first.
    for (int s = 0; s < static_cast<int>(slotTable.size()); ++s) {
        const Slot &slot = slotTable[static_cast<std::size_t>(s)];
        if (slot.symbol == symbol && next >= slot.delta && next < slot.delta + (1 << slot.bits)) {
            bits = slot.bits;
            value = next - slot.delta;
            return s;
        }
    }
    return -1;
}

// Splits a number into a symbol, which is FSE coded, and `extra[symbol]` plain bits holding its
// distance from `base[symbol]`.
struct ValueCode {
    std::vector<int> extra;
    std::vector<int> base;
    int symbolOf(int v) const
    {
        // Searches downwards for the largest base not above v. The first base is 0, which stops
        // the loop for any v that is not negative.
        int s = static_cast<int>(base.size()) - 1;
        while (base[static_cast<std::size_t>(s)] > v)
            --s;
        return s;
    }
};

inline const ValueCode &lCode()
{
    // A run of 30 becomes symbol 18 (base 28) with the remainder 2 in 5 extra bits.
    static const ValueCode c{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 5, 8},
                             {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 20, 28, 60}};
    return c;
}

inline const ValueCode &mCode()
{
    // A length of 100 becomes symbol 18 (base 56) with the remainder 44 in 8 extra bits.
    static const ValueCode c{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 5, 8, 11},
                             {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 24, 56, 312}};
    return c;
}

inline const ValueCode &dCode()
{
    // Each group of four symbols has one more extra bit than the group before, and the ranges join
    // without gaps. Distance 100 becomes symbol 18 (base 92) with the remainder 8 in 4 bits. The
    // last range ends at 262139, the limit that encode passes to parse.
    static const ValueCode c = [] {
        ValueCode code;
        int base = 0;
        for (int s = 0; s < 64; ++s) {
            const int extra = s < 4 ? 0 : s / 4;
            code.extra.push_back(extra);
            code.base.push_back(base);
            base += 1 << extra;
        }
        return code;
    }();
    return c;
}

// One bvx1 or bvx2 block for `rawBytes` of output.
inline QByteArray fseBlock(Sequence seq, int rawBytes, bool v2)
{
    // Literals come in groups of four.
    while (seq.literals.size() % 4)
        seq.literals.append(seq.literals.isEmpty() ? '\0' : seq.literals.back());

    // Distances that repeat the previous one are sent as 0.
    std::vector<int> dCoded;
    // No real distance is -1, so the first match sends its distance in full. Steps without a match
    // send 0 but leave `previous` alone: distances 5, 5, none, 5, 9 become 5, 0, 0, 0, 9.
    int previous = -1;
    for (const Lmd &lmd : seq.lmds) {
        if (lmd.m == 0 || lmd.d == previous) {
            dCoded.push_back(0);
        } else {
            dCoded.push_back(lmd.d);
            previous = lmd.d;
        }
    }

    std::vector<int> litCounts(256), lCounts(20), mCounts(20), dCounts(64);
    for (char c : seq.literals)
        ++litCounts[static_cast<std::uint8_t>(c)];
    for (std::size_t i = 0; i < seq.lmds.size(); ++i) {
        ++lCounts[static_cast<std::size_t>(lCode().symbolOf(seq.lmds[i].l))];
        ++mCounts[static_cast<std::size_t>(mCode().symbolOf(seq.lmds[i].m))];
        // Counts the coded distance and not lmd.d. Otherwise symbol 0 could end up with no slots
        // although the stream uses it.
        ++dCounts[static_cast<std::size_t>(dCode().symbolOf(dCoded[i]))];
    }
    const auto litFreq = normalize(litCounts, 1024), lFreq = normalize(lCounts, 64),
               mFreq = normalize(mCounts, 64), dFreq = normalize(dCounts, 256);
    const auto litSlots = spread(litFreq, 1024), lSlots = spread(lFreq, 64), mSlots = spread(mFreq, 64),
               dSlots = spread(dFreq, 256);

    // Literal stream, written last literal first so the decoder meets the first literal first.
    BitWriter litBits;
    // Four interleaved states take turns, with literal i using state i % 4. They start at 0, so
    // the decoder's states are back at 0 after its last literals; the values left here are its
    // starting states and go into the header.
    std::array<int, 4> litState{};
    for (qsizetype i = seq.literals.size() - 1; i >= 0; --i) {
        int &state = litState[static_cast<std::size_t>(i % 4)];
        int bits = 0, value = 0;
        state = encodeStep(litSlots, static_cast<std::uint8_t>(seq.literals[i]), state, bits, value);
        litBits.write(static_cast<std::uint64_t>(value), bits);
    }
    const int litPad = litBits.finish();

    BitWriter lmdBits;
    int lState = 0, mState = 0, dState = 0;
    auto writeValue = [&](const std::vector<Slot> &slotTable, const ValueCode &code, int v, int &state) {
        const int s = code.symbolOf(v);
        const int extra = code.extra[static_cast<std::size_t>(s)];
        int bits = 0, value = 0;
        state = encodeStep(slotTable, s, state, bits, value);
        // The extra bits take the low end of the field and the state bits lie above them. The
        // remainder is always below 1 << extra, so the two parts cannot overlap.
        const std::uint64_t field = (static_cast<std::uint64_t>(value) << extra) |
                                    static_cast<std::uint64_t>(v - code.base[static_cast<std::size_t>(s)]);
        lmdBits.write(field, bits + extra);
    };
    for (qsizetype i = static_cast<qsizetype>(seq.lmds.size()) - 1; i >= 0; --i) {
        // Written as distance, match, literal from the last step to the first, so the decoder,
        // coming from the other end, meets literal, match, distance in forward order.
        writeValue(dSlots, dCode(), dCoded[static_cast<std::size_t>(i)], dState);
        writeValue(mSlots, mCode(), seq.lmds[static_cast<std::size_t>(i)].m, mState);
        writeValue(lSlots, lCode(), seq.lmds[static_cast<std::size_t>(i)].l, lState);
    }
    const int lmdPad = lmdBits.finish();

    const QByteArray litStream = litBits.bytes(), lmdStream = lmdBits.bytes();
    std::vector<int> freqs;
    // The table order is part of the format: 20 + 20 + 64 + 256 = 360 frequencies.
    for (const auto *table : {&lFreq, &mFreq, &dFreq, &litFreq})
        freqs.insert(freqs.end(), table->begin(), table->end());

    QByteArray block;
    if (!v2) {
        block = QByteArray(772, '\0');
        block.replace(0, 4, "bvx1");
        put32(block, 4, static_cast<std::uint32_t>(rawBytes));
        put32(block, 8, static_cast<std::uint32_t>(litStream.size() + lmdStream.size()));
        put32(block, 12, static_cast<std::uint32_t>(seq.literals.size()));
        put32(block, 16, static_cast<std::uint32_t>(seq.lmds.size()));
        put32(block, 20, static_cast<std::uint32_t>(litStream.size()));
        put32(block, 24, static_cast<std::uint32_t>(lmdStream.size()));
        // The padding is stored as a negative 32-bit number, so 5 bits become 0xFFFFFFFB.
        put32(block, 28, static_cast<std::uint32_t>(-litPad));
        for (int i = 0; i < 4; ++i)
            put16(block, 32 + 2 * i, static_cast<std::uint32_t>(litState[static_cast<std::size_t>(i)]));
        put32(block, 40, static_cast<std::uint32_t>(-lmdPad));
        put16(block, 44, static_cast<std::uint32_t>(lState));
        put16(block, 46, static_cast<std::uint32_t>(mState));
        put16(block, 48, static_cast<std::uint32_t>(dState));
        for (std::size_t i = 0; i < freqs.size(); ++i)
            put16(block, 50 + 2 * static_cast<qsizetype>(i), static_cast<std::uint32_t>(freqs[i]));
    } else {
        BitWriter header;
        // A prefix code in which the low bits tell the length, so small frequencies stay short. 0
        // and 1 take 2 bits, 2 and 3 take 3, 4 to 7 take 5, 8 to 23 take 8, and the rest take 14.
        // A frequency of 10 is written as (2 << 4) | 7 = 39 in 8 bits.
        for (int f : freqs) {
            if (f < 2)
                header.write(static_cast<std::uint64_t>(f) << 1, 2);
            else if (f < 4)
                header.write((static_cast<std::uint64_t>(f - 2) << 2) | 1, 3);
            else if (f < 8)
                header.write((static_cast<std::uint64_t>(f - 4) << 3) | 3, 5);
            else if (f < 24)
                header.write((static_cast<std::uint64_t>(f - 8) << 4) | 7, 8);
            else
                header.write((static_cast<std::uint64_t>(f - 24) << 4) | 15, 14);
        }
        header.finish();
        const QByteArray tables = header.bytes();
        block = QByteArray(32, '\0') + tables;
        block.replace(0, 4, "bvx2");
        put32(block, 4, static_cast<std::uint32_t>(rawBytes));
        const auto u = [](auto v) { return static_cast<std::uint64_t>(v); };
        // Counts and sizes share 64-bit words in 20-bit fields and are not masked, so each must
        // stay below 1048576 or it would corrupt its neighbour. The padding is stored as 7 - pad
        // here, so 5 becomes 2.
        put64(block, 8,
              u(seq.literals.size()) | u(litStream.size()) << 20 | u(seq.lmds.size()) << 40 |
                  u(7 - litPad) << 60);
        put64(block, 16,
              u(litState[0]) | u(litState[1]) << 10 | u(litState[2]) << 20 | u(litState[3]) << 30 |
                  u(lmdStream.size()) << 40 | u(7 - lmdPad) << 60);
        // At this point `block` holds only the fixed header and the packed tables, so its size is
        // the offset at which the literal stream starts.
        put64(block, 24, u(block.size()) | u(lState) << 32 | u(mState) << 42 | u(dState) << 52);
    }
    return block + litStream + lmdStream;
}

// An LZVN instruction stream for a parse (distances below 65536), ending with the end instruction.
inline QByteArray lzvn(const Sequence &seq)
{
    QByteArray out;
    qsizetype literalPos = 0;
    int previous = 0;
    auto op = [&](int byte) { out.append(static_cast<char>(byte)); };
    for (const Lmd &lmd : seq.lmds) {
        int l = lmd.l;
        // Long literal runs go out alone; up to three literals ride on the match instruction.
        while (l > 3 || (l > 0 && lmd.m < 3)) {
            // One length byte after 0xE0 covers 16 to 271. A run of 315 goes out as 271 and 44,
            // and the 44 is written as 0xE0, 28. Shorter runs put their length into the opcode's
            // low four bits, where 0 is taken by the long form.
            const int chunk = std::min(l, 271);
            if (chunk >= 16) {
                op(0xE0);
                op(chunk - 16);
            } else {
                op(0xE0 | chunk);
            }
            out.append(seq.literals.mid(literalPos, chunk));
            literalPos += chunk;
            l -= chunk;
        }
        if (lmd.m < 3)
            continue;
        int m = lmd.m;
        const int d = lmd.d;
        // At most three literals are left here. They follow the opcode and its distance bytes, so
        // they are set aside until those are written.
        const QByteArray tail = seq.literals.mid(literalPos, l);
        literalPos += l;
        // The one-byte opcode family cannot hold every (L, M) pair: bytes 0x70-0x7F and 0xD0-0xDF are
        // invalid and 0xA0-0xBF, 0xE0-0xFF belong to other forms.
        const int familyM = 10 - 2 * l;
        // Reuses the previous distance and so has no distance bytes. It needs at least one
        // literal: with l = 0 and a length of 3 the opcode would be 0x06, the byte that ends the
        // stream.
        if (d == previous && l > 0) {
            const int first = std::min(m, familyM);
            op(l << 6 | (first - 3) << 3 | 6);
            m -= first;
        } else if (d < 1536 && m <= familyM) {
            // Below 1536 the high part of the distance is at most 5, which keeps the low three
            // opcode bits clear of the values 6 and 7 used by the other forms. l = 2, m = 6, d =
            // 300 gives 0x99, 0x2C.
            op(l << 6 | (m - 3) << 3 | d >> 8);
            op(d & 0xFF);
            m = 0;
        } else if (d < 16384 && m <= 34) {
            // The length less 3 is split, with its upper three bits in the opcode and its lower
            // two beside the 14-bit distance. l = 1, m = 20, d = 2000 gives 0xAC, 0x41, 0x1F.
            const int w = d << 2 | ((m - 3) & 3);
            op(0xA0 | l << 3 | (m - 3) >> 2);
            op(w & 0xFF);
            op(w >> 8);
            m = 0;
        } else if (d == previous) {
            // Match-only instructions below.
        } else {
            // The two distance bytes are why distances must stay below 65536. Any length beyond
            // what the opcode holds is left to the loop below.
            const int first = std::min(m, familyM);
            op(l << 6 | (first - 3) << 3 | 7);
            op(d & 0xFF);
            op(d >> 8);
            m -= first;
        }
        if (l > 0)
            out.append(tail);
        previous = d;
        // The rest of a long match continues at the distance just used. With no literals, 300
        // bytes at a new long distance go out as 10, 271 and 19.
        while (m > 0) {
            const int chunk = std::min(m, 271);
            if (chunk >= 16) {
                op(0xF0);
                op(chunk - 16);
            } else {
                op(0xF0 | chunk);
            }
            m -= chunk;
        }
    }
    // The explicit length is needed because the end instruction contains zero bytes, at which a
    // plain C string would stop.
    out.append("\x06\0\0\0\0\0\0\0", 8);
    return out;
}

// A whole stream of `form` blocks of at most `blockSize` output bytes each, ending with "bvx$".
inline QByteArray encode(const QByteArray &data, Form form, qsizetype blockSize = 16384)
{
    QByteArray out;
    // Empty input never enters the loop and yields just the end marker.
    for (qsizetype begin = 0; begin < data.size(); begin += blockSize) {
        const qsizetype end = std::min(data.size(), begin + blockSize);
        const int raw = static_cast<int>(end - begin);
        if (form == Form::Raw) {
            QByteArray header("bvx-\0\0\0\0", 8);
            put32(header, 4, static_cast<std::uint32_t>(raw));
            out += header + data.mid(begin, raw);
        } else if (form == Form::Lzvn) {
            // parse gets the whole input and not a slice, so a match can reach back into earlier
            // blocks. The distance limit is what lzvn can store in two bytes.
            const QByteArray payload = lzvn(parse(data, begin, end, 65535));
            QByteArray header("bvxn\0\0\0\0\0\0\0\0", 12);
            put32(header, 4, static_cast<std::uint32_t>(raw));
            put32(header, 8, static_cast<std::uint32_t>(payload.size()));
            out += header + payload;
        } else {
            out += fseBlock(parse(data, begin, end, 262139), raw, form == Form::V2);
        }
    }
    return out + QByteArray("bvx$");
}

} // namespace LzfseWriter
