// The binary encoding ("bplist00"): objects, then a table of their offsets, then a 32-byte trailer
// naming the sizes, the object count, the top object and where the table starts.

#include "formats/PlistCommon.h"
#include "formats/PlistReader.h"

#include <QHash>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

constexpr std::uint64_t kHeaderSize = 8;
constexpr std::uint64_t kTrailerSize = 32;
// Binary dates count seconds from 2001-01-01T00:00:00Z.
constexpr std::int64_t kEpochOffsetMs = 978307200000;
// Writers share only scalar objects, so an honest file yields about one value per reference. Shared
// containers can expand exponentially (each level referencing the one below twice); past this budget
// the file is refused.
constexpr std::uint64_t kMinValueBudget = 4'000'000;
constexpr std::uint64_t kValuesPerByte = 4;
constexpr auto kInt64Max = std::uint64_t(std::numeric_limits<std::int64_t>::max());

PlistValue::Integer integerFromUnsigned(std::uint64_t v)
{
    // Only values past the signed range carry the unsigned flag, so 5 reads the same from every format.
    return {static_cast<std::int64_t>(v), v > kInt64Max};
}

class BinaryReader {
public:
    BinaryReader(QByteArrayView bytes, bool countShared)
        : m_data(reinterpret_cast<const unsigned char *>(bytes.data())), m_size(std::uint64_t(bytes.size())),
          m_countShared(countShared)
    {
    }

    std::optional<PlistValue> read();

private:
    struct Parsed {
        PlistValue value;
        std::uint64_t count = 0; // values this object expands to, itself included
        int height = 0;          // container levels in it, itself included
    };
    enum class State : unsigned char { Unvisited, InProgress, Done };

    std::uint64_t readBigEndian(std::uint64_t pos, int width) const;
    bool objectOffset(std::uint64_t index, std::uint64_t &offset) const;
    bool isStringObject(std::uint64_t index) const;
    bool readCount(std::uint64_t &pos, unsigned low, std::uint64_t &count) const;
    bool readRef(std::uint64_t pos, std::uint64_t &ref) const;
    bool produce(std::uint64_t count);

    bool readObject(std::uint64_t index, int depth, Parsed &out);
    bool parseObject(std::uint64_t offset, int depth, Parsed &out);
    bool parseArray(std::uint64_t pos, std::uint64_t count, int depth, Parsed &out);
    bool parseDictionary(std::uint64_t pos, std::uint64_t count, int depth, Parsed &out);

    const unsigned char *m_data;
    std::uint64_t m_size;
    // Whether every reference to an object counts its whole expansion against the budget, or only the
    // first (the value then shares what it references again, and may expand far beyond the budget).
    bool m_countShared = true;
    int m_offsetSize = 0;
    int m_refSize = 0;
    std::uint64_t m_objectCount = 0;
    std::uint64_t m_tableOffset = 0; // objects lie in [kHeaderSize, m_tableOffset)
    std::uint64_t m_produced = 0;
    std::uint64_t m_budget = 0;
    std::vector<State> m_state;
    // Each object is decoded once; later references copy the (implicitly shared) result, so a string
    // referenced a million times is stored once.
    QHash<std::uint64_t, Parsed> m_cache;
};

std::uint64_t BinaryReader::readBigEndian(std::uint64_t pos, int width) const
{
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i)
        v = (v << 8) | m_data[pos + std::uint64_t(i)];
    return v;
}

std::optional<PlistValue> BinaryReader::read()
{
    if (m_size < kHeaderSize + kTrailerSize || std::memcmp(m_data, "bplist00", kHeaderSize) != 0)
        return std::nullopt;
    const std::uint64_t trailer = m_size - kTrailerSize;
    m_offsetSize = m_data[trailer + 6];
    m_refSize = m_data[trailer + 7];
    m_objectCount = readBigEndian(trailer + 8, 8);
    const std::uint64_t topObject = readBigEndian(trailer + 16, 8);
    m_tableOffset = readBigEndian(trailer + 24, 8);
    if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
        return std::nullopt;
    if (m_objectCount == 0 || topObject >= m_objectCount)
        return std::nullopt;
    // At least one object byte before the table, and the whole table before the trailer.
    if (m_tableOffset <= kHeaderSize || m_tableOffset >= trailer ||
        m_objectCount > (trailer - m_tableOffset) / std::uint64_t(m_offsetSize))
        return std::nullopt;

    m_budget = std::max(kMinValueBudget, m_size * kValuesPerByte);
    m_state.assign(m_objectCount, State::Unvisited);
    Parsed top;
    if (!readObject(topObject, 0, top))
        return std::nullopt;
    return std::move(top.value);
}

bool BinaryReader::objectOffset(std::uint64_t index, std::uint64_t &offset) const
{
    offset = readBigEndian(m_tableOffset + index * std::uint64_t(m_offsetSize), m_offsetSize);
    return offset >= kHeaderSize && offset < m_tableOffset;
}

bool BinaryReader::isStringObject(std::uint64_t index) const
{
    std::uint64_t offset = 0;
    if (!objectOffset(index, offset))
        return false;
    const unsigned kind = m_data[offset] >> 4;
    return kind == 0x5 || kind == 0x6;
}

bool BinaryReader::readCount(std::uint64_t &pos, unsigned low, std::uint64_t &count) const
{
    if (low != 0xF) {
        count = low;
        return true;
    }
    // 0xF: the count follows as an integer object.
    if (pos >= m_tableOffset)
        return false;
    const unsigned marker = m_data[pos++];
    if ((marker >> 4) != 0x1 || (marker & 0xF) > 3)
        return false;
    const int width = 1 << (marker & 0xF);
    if (m_tableOffset - pos < std::uint64_t(width))
        return false;
    count = readBigEndian(pos, width);
    pos += std::uint64_t(width);
    return count <= kInt64Max;
}

bool BinaryReader::readRef(std::uint64_t pos, std::uint64_t &ref) const
{
    ref = readBigEndian(pos, m_refSize);
    return ref < m_objectCount;
}

bool BinaryReader::produce(std::uint64_t count)
{
    if (count > m_budget - m_produced)
        return false;
    m_produced += count;
    return true;
}

bool BinaryReader::readObject(std::uint64_t index, int depth, Parsed &out)
{
    switch (m_state[index]) {
    case State::InProgress:
        return false; // the object contains itself
    case State::Done:
        out = m_cache.value(index);
        return depth + out.height <= PlistReader::maxDepth && (!m_countShared || produce(out.count));
    case State::Unvisited:
        break;
    }
    std::uint64_t offset = 0;
    if (!objectOffset(index, offset))
        return false;
    m_state[index] = State::InProgress;
    const std::uint64_t before = m_produced;
    if (!parseObject(offset, depth, out))
        return false;
    out.count = m_produced - before;
    m_state[index] = State::Done;
    m_cache.insert(index, out);
    return true;
}

bool BinaryReader::parseObject(std::uint64_t offset, int depth, Parsed &out)
{
    if (!produce(1))
        return false;
    std::uint64_t pos = offset;
    const unsigned marker = m_data[pos++];
    const unsigned kind = marker >> 4;
    const unsigned low = marker & 0xF;
    auto available = [&](std::uint64_t count, std::uint64_t unit) {
        return count <= (m_tableOffset - pos) / unit;
    };

    switch (kind) {
    case 0x0:
        // 0x08/0x09 are the booleans; null, fill and the rest have no value here.
        if (marker != 0x08 && marker != 0x09)
            return false;
        out.value = marker == 0x09;
        return true;
    case 0x1: {
        if (low > 4 || !available(std::uint64_t(1) << low, 1))
            return false;
        if (low == 4) {
            // 16 bytes: only the unsigned 64-bit values that need them, high half zero.
            if (readBigEndian(pos, 8) != 0)
                return false;
            out.value = integerFromUnsigned(readBigEndian(pos + 8, 8));
        } else if (low == 3) {
            out.value = static_cast<std::int64_t>(readBigEndian(pos, 8));
        } else {
            out.value = static_cast<std::int64_t>(readBigEndian(pos, 1 << low));
        }
        return true;
    }
    case 0x2:
        if (low == 2 && available(4, 1)) {
            out.value = double(std::bit_cast<float>(std::uint32_t(readBigEndian(pos, 4))));
            return true;
        }
        if (low == 3 && available(8, 1)) {
            out.value = std::bit_cast<double>(readBigEndian(pos, 8));
            return true;
        }
        return false;
    case 0x3: {
        if (low != 3 || !available(8, 1))
            return false;
        const double seconds = std::bit_cast<double>(readBigEndian(pos, 8));
        const double ms = std::round(seconds * 1000.0);
        // Far beyond any calendar date, and the cast below must stay defined.
        if (!std::isfinite(ms) || std::fabs(ms) > 9.0e18)
            return false;
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(std::int64_t(ms) + kEpochOffsetMs, Qt::UTC);
        if (!when.isValid())
            return false;
        out.value = when;
        return true;
    }
    case 0x4:
    case 0x5:
    case 0x6: {
        std::uint64_t count = 0;
        if (!readCount(pos, low, count) || !available(count, kind == 0x6 ? 2 : 1))
            return false;
        const char *start = reinterpret_cast<const char *>(m_data + pos);
        if (kind == 0x4) {
            out.value = QByteArray(start, qsizetype(count));
        } else if (kind == 0x5) {
            out.value = QString::fromLatin1(start, qsizetype(count));
        } else {
            QString text(qsizetype(count), Qt::Uninitialized);
            for (std::uint64_t i = 0; i < count; ++i)
                text[qsizetype(i)] = QChar(char16_t(readBigEndian(pos + 2 * i, 2)));
            out.value = text;
        }
        return true;
    }
    case 0x8: {
        // A keyed-archive reference, shown the way the platform shows it: {"CF$UID": n}.
        const int width = int(low) + 1;
        if (!available(std::uint64_t(width), 1) || depth >= PlistReader::maxDepth)
            return false;
        if (width > 8 && readBigEndian(pos, width - 8) != 0)
            return false;
        const std::uint64_t uid =
            readBigEndian(pos + std::uint64_t(std::max(0, width - 8)), std::min(width, 8));
        out.value = PlistValue::Dictionary{{QStringLiteral("CF$UID"), PlistValue(integerFromUnsigned(uid))}};
        out.height = 1;
        return true;
    }
    case 0xA:
    case 0xC: {
        // Sets are read as arrays.
        std::uint64_t count = 0;
        if (!readCount(pos, low, count) || !available(count, std::uint64_t(m_refSize)))
            return false;
        return parseArray(pos, count, depth, out);
    }
    case 0xD: {
        std::uint64_t count = 0;
        if (!readCount(pos, low, count) || !available(count, 2 * std::uint64_t(m_refSize)))
            return false;
        return parseDictionary(pos, count, depth, out);
    }
    default:
        return false;
    }
}

bool BinaryReader::parseArray(std::uint64_t pos, std::uint64_t count, int depth, Parsed &out)
{
    if (depth >= PlistReader::maxDepth)
        return false;
    PlistValue::Array items;
    items.reserve(qsizetype(count));
    int height = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t ref = 0;
        Parsed item;
        if (!readRef(pos + i * std::uint64_t(m_refSize), ref) || !readObject(ref, depth + 1, item))
            return false;
        height = std::max(height, item.height);
        items.append(std::move(item.value));
    }
    out.value = std::move(items);
    out.height = height + 1;
    return true;
}

bool BinaryReader::parseDictionary(std::uint64_t pos, std::uint64_t count, int depth, Parsed &out)
{
    if (depth >= PlistReader::maxDepth)
        return false;
    PlistCommon::DictionaryBuilder entries;
    entries.reserve(qsizetype(count));
    int height = 0;
    const std::uint64_t refSize = std::uint64_t(m_refSize);
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint64_t keyRef = 0;
        std::uint64_t valueRef = 0;
        Parsed key;
        Parsed value;
        if (!readRef(pos + i * refSize, keyRef) || !readRef(pos + (count + i) * refSize, valueRef))
            return false;
        if (!isStringObject(keyRef) || !readObject(keyRef, depth + 1, key) ||
            !readObject(valueRef, depth + 1, value))
            return false;
        height = std::max(height, value.height);
        entries.insert(key.value.toString(), std::move(value.value));
    }
    out.value = entries.take();
    out.height = height + 1;
    return true;
}

} // namespace

std::optional<PlistValue> PlistReader::parseBinary(QByteArrayView bytes)
{
    return BinaryReader(bytes, true).read();
}

std::optional<PlistValue> PlistReader::parseBinaryShared(QByteArrayView bytes)
{
    return BinaryReader(bytes, false).read();
}
