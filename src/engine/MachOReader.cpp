/*
 * Turns the bytes of a Mach-O or universal file into its architectures, library names and an
 * encryption flag. A path enters through read, which maps the file and passes the bytes to
 * readData; the first four bytes then choose parseFat or parseThin. parseFat runs parseThin on
 * each slice it accepts and merges the answers. Integers are fetched through u32, which asks fits
 * before touching memory. Because fits also notes how far it was asked to look, bytesNeeded can
 * run the same parser on a file's first bytes and learn how much more to load.
 */
#include "MachOReader.h"

#include "platform/SafeFile.h"

#include <QSet>
#include <QStringDecoder>

#include <algorithm>

namespace MachOReader {

namespace {

// These are the values a big-endian read of the first four bytes gives, so a "swapped" match means
// the rest of the header is little-endian.
constexpr std::uint32_t fatMagic = 0xCAFEBABE;
constexpr std::uint32_t fatMagicSwapped = 0xBEBAFECA;
constexpr std::uint32_t thin32Magic = 0xFEEDFACE;
constexpr std::uint32_t thin64Magic = 0xFEEDFACF;
constexpr std::uint32_t thin32MagicSwapped = 0xCEFAEDFE;
constexpr std::uint32_t thin64MagicSwapped = 0xCFFAEDFE;

constexpr std::uint64_t fatHeaderSize = 8;
constexpr std::uint64_t fatEntrySize = 20;
constexpr std::uint64_t minThinSize = 32;

constexpr std::uint32_t abi64 = 0x01000000;
constexpr std::uint32_t cpuArm = 12;
constexpr std::uint32_t cpuX86 = 7;

// The high bit in some of these values is part of the command number, so commands are compared
// whole, without masking.
constexpr std::uint32_t lcLoadDylib = 0xC;
constexpr std::uint32_t lcIdDylib = 0xD;
constexpr std::uint32_t lcLoadWeakDylib = 0x80000018;
constexpr std::uint32_t lcReexportDylib = 0x8000001F;
constexpr std::uint32_t lcLoadUpwardDylib = 0x80000023;
constexpr std::uint32_t lcEncryptionInfo = 0x21;
constexpr std::uint32_t lcEncryptionInfo64 = 0x2C;

// lcIdDylib is included, so a library's own install name appears in its list beside the libraries
// it loads.
bool isLibraryCommand(std::uint32_t cmd)
{
    return cmd == lcLoadDylib || cmd == lcIdDylib || cmd == lcLoadWeakDylib || cmd == lcReexportDylib ||
           cmd == lcLoadUpwardDylib;
}

// While bytesNeeded runs: the furthest byte any bounds check asked about.
thread_local std::uint64_t *furthest = nullptr;

// True when [offset, offset + length) lies inside data; written so that no sum can wrap.
bool fits(QByteArrayView data, std::uint64_t offset, std::uint64_t length)
{
    // Noted before the verdict, so that a failed check counts too: that is how bytesNeeded learns
    // of data beyond the prefix. A sum that would wrap is recorded as UINT64_MAX.
    if (furthest)
        *furthest = std::max(*furthest, length > UINT64_MAX - offset ? UINT64_MAX : offset + length);
    const auto size = static_cast<std::uint64_t>(data.size());
    return offset <= size && length <= size - offset;
}

} // namespace

bool hasMagic(QByteArrayView data)
{
    if (data.size() < 4)
        return false;
    // The cast to uint8_t comes first because char may be signed: 0xCA would otherwise widen to
    // 0xFFFFFFCA and spoil the combined value.
    const auto byte = [&](int i) { return std::uint32_t(std::uint8_t(data[i])); };
    switch (byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3)) {
    case 0xFEEDFACE:
    case 0xFEEDFACF:
    case 0xCEFAEDFE:
    case 0xCFFAEDFE:
    case 0xCAFEBABE:
    case 0xBEBAFECA:
        return true;
    default:
        return false;
    }
}

std::optional<MachOInfo> read(const QString &path)
{
    // The mapping has to outlive the parse, which works on a view of it. The result holds decoded
    // strings of its own.
    const std::optional<MappedFile> file = MappedFile::map(path);
    if (!file)
        return std::nullopt;
    return readData(file->bytes());
}

std::uint64_t bytesNeeded(QByteArrayView data)
{
    // Starts at 16 because readData turns away shorter input before any bounds check could record
    // a need. Given 16 bytes of a thin file, parseThin asks for 32, so the answer is 32; asked
    // again with 32, it goes on to the first load command.
    std::uint64_t needed = 16;
    furthest = &needed;
    (void)readData(data);
    // Cleared before `needed` goes out of scope; a later fits call on this thread would otherwise
    // write through a dangling pointer.
    furthest = nullptr;
    return needed;
}

std::optional<MachOInfo> readData(QByteArrayView data)
{
    if (data.size() < 16)
        return std::nullopt;
    const std::uint32_t magic = u32(data, 0, false);
    if (magic == fatMagic)
        return parseFat(data, false);
    if (magic == fatMagicSwapped)
        return parseFat(data, true);
    return parseThin(data, 0);
}

MachOInfo parseFat(QByteArrayView data, bool swapped)
{
    const std::uint32_t count = u32(data, 4, swapped);
    const std::uint32_t limit = std::min<std::uint32_t>(count, maxSlices);
    QStringList architectures;
    QStringList dylibs;
    bool encrypted = false;
    for (std::uint32_t index = 0; index < limit; ++index) {
        // The second entry, index 1, starts at 8 + 20 = 28, and its slice offset is read at 36.
        const std::uint64_t entry = fatHeaderSize + fatEntrySize * index;
        if (!fits(data, entry, fatEntrySize))
            break;
        const std::optional<MachOInfo> slice = parseThin(data, u32(data, entry + 8, swapped));
        // A slice that cannot be parsed is passed over and the others still count. A universal
        // header whose slices all fail gives empty lists, not nullopt.
        if (!slice)
            continue;
        architectures += slice->architectures;
        dylibs += slice->dylibs;
        encrypted = encrypted || slice->encrypted;
    }
    return {unique(architectures), unique(dylibs), encrypted};
}

std::optional<MachOInfo> parseThin(QByteArrayView data, std::uint64_t offset)
{
    if (!fits(data, offset, minThinSize))
        return std::nullopt;

    bool littleEndian = false;
    std::uint64_t headerSize = 0;
    // Read big-endian whatever the file's order: the bytes CF FA ED FE give 0xCFFAEDFE, a
    // little-endian 64-bit header. A universal magic falls to the default, so slices do not nest.
    switch (u32(data, offset, false)) {
    case thin32MagicSwapped:
        littleEndian = true;
        headerSize = 28;
        break;
    case thin64MagicSwapped:
        littleEndian = true;
        headerSize = 32;
        break;
    case thin64Magic:
        headerSize = 32;
        break;
    case thin32Magic:
        headerSize = 28;
        break;
    default:
        return std::nullopt;
    }

    const std::uint32_t cpuType = u32(data, offset + 4, littleEndian);
    const std::uint32_t commandCount = std::min(u32(data, offset + 16, littleEndian), maxLoadCommands);

    QStringList dylibs;
    bool encrypted = false;
    std::uint64_t cursor = offset + headerSize;
    for (std::uint32_t index = 0; index < commandCount; ++index) {
        if (!fits(data, cursor, 8))
            break;
        const std::uint32_t cmd = u32(data, cursor, littleEndian);
        const std::uint32_t cmdSize = u32(data, cursor + 4, littleEndian);
        // The size must cover at least the command's own two fields. A size of 0 would leave the
        // cursor where it is and read the same command again.
        if (cmdSize < 8 || !fits(data, cursor, cmdSize))
            break;
        const std::uint64_t end = cursor + cmdSize;

        if (isLibraryCommand(cmd)) {
            // The name offset counts from the start of the command. For a command at 32 with size
            // 56 and name offset 24, the name runs from 56 up to at most 88.
            const std::uint64_t nameStart = cursor + u32(data, cursor + 8, littleEndian);
            if (nameStart < end)
                dylibs.append(cString(data, nameStart, end));
        } else if ((cmd == lcEncryptionInfo || cmd == lcEncryptionInfo64) && fits(data, cursor, 20)) {
            // Offset 16 holds the encryption id; zero means the range is described but not
            // encrypted.
            if (u32(data, cursor + 16, littleEndian) != 0)
                encrypted = true;
        }
        cursor = end;
    }

    return MachOInfo{{cpuName(cpuType)}, unique(dylibs), encrypted};
}

QString cpuName(std::uint32_t type)
{
    const bool is64 = (type & abi64) != 0;
    const std::uint32_t family = type & ~abi64;
    if (family == cpuArm)
        return is64 ? QStringLiteral("arm64") : QStringLiteral("arm");
    if (family == cpuX86)
        return is64 ? QStringLiteral("x86_64") : QStringLiteral("x86");
    // Prints the whole type, 64-bit flag included, so type 18 gives "cpu_18" and its 64-bit form
    // "cpu_16777234".
    return QStringLiteral("cpu_") + QString::number(type);
}

std::uint32_t u32(QByteArrayView data, std::uint64_t offset, bool littleEndian)
{
    if (!fits(data, offset, 4))
        return 0;
    // Assembled byte by byte, so the offset needs no alignment and the host's byte order does not
    // matter.
    const auto *bytes = reinterpret_cast<const unsigned char *>(data.data()) + offset;
    const std::uint32_t b0 = bytes[0], b1 = bytes[1], b2 = bytes[2], b3 = bytes[3];
    if (littleEndian)
        return b0 | (b1 << 8) | (b2 << 16) | (b3 << 24);
    return (b0 << 24) | (b1 << 16) | (b2 << 8) | b3;
}

QString cString(QByteArrayView data, std::uint64_t from, std::uint64_t to)
{
    to = std::min<std::uint64_t>(to, static_cast<std::uint64_t>(data.size()));
    if (from >= to)
        return {};
    QByteArrayView bytes = data.sliced(static_cast<qsizetype>(from), static_cast<qsizetype>(to - from));
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    // A leading byte-order mark is part of the name, not an encoding hint.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return text;
}

// Also removes the empty strings cString returns for undecodable names, and in parseFat folds a
// library named by several slices into one entry.
QStringList unique(const QStringList &list)
{
    QStringList result;
    QSet<QString> seen;
    for (const QString &item : list) {
        if (item.isEmpty() || seen.contains(item))
            continue;
        seen.insert(item);
        result.append(item);
    }
    return result;
}

} // namespace MachOReader
