#include "engine/MachOHardening.h"

#include "engine/MachOReader.h"
#include "engine/RequiredReasonCatalog.h"

#include <QSet>

#include <algorithm>
#include <array>

namespace MachOHardening {

namespace {

constexpr std::uint32_t fatMagic = 0xCAFEBABE;
constexpr std::uint32_t fatMagicSwapped = 0xBEBAFECA;
constexpr std::uint32_t fat64Magic = 0xCAFEBABF;
constexpr std::uint32_t fat64MagicSwapped = 0xBFBAFECA;

constexpr std::uint32_t cpuArm64 = 0x0100000C;
constexpr std::uint32_t subtypeArm64e = 2;

constexpr std::uint32_t mhPie = 0x200000;

constexpr std::uint32_t lcSegment = 0x1;
constexpr std::uint32_t lcSymtab = 0x2;
constexpr std::uint32_t lcLoadDylib = 0xC;
constexpr std::uint32_t lcSegment64 = 0x19;
constexpr std::uint32_t lcLazyLoadDylib = 0x20;
constexpr std::uint32_t lcEncryptionInfo = 0x21;
constexpr std::uint32_t lcVersionMinMacOS = 0x24;
constexpr std::uint32_t lcVersionMinIPhoneOS = 0x25;
constexpr std::uint32_t lcEncryptionInfo64 = 0x2C;
constexpr std::uint32_t lcVersionMinTvOS = 0x2F;
constexpr std::uint32_t lcVersionMinWatchOS = 0x30;
constexpr std::uint32_t lcBuildVersion = 0x32;
constexpr std::uint32_t lcDyldInfo = 0x22;
constexpr std::uint32_t lcDyldInfoOnly = 0x80000022;
constexpr std::uint32_t lcLoadWeakDylib = 0x80000018;
constexpr std::uint32_t lcRpath = 0x8000001C;
constexpr std::uint32_t lcReexportDylib = 0x8000001F;
constexpr std::uint32_t lcLoadUpwardDylib = 0x80000023;
constexpr std::uint32_t lcDyldChainedFixups = 0x80000034;

// The newer form of a library command keeps its flags where the timestamp was, behind this marker.
constexpr std::uint32_t dylibUseMarker = 0x1A741800;
constexpr std::uint32_t dylibUseWeak = 0x1;
constexpr std::uint32_t dylibUseReexport = 0x2;
constexpr std::uint32_t dylibUseUpward = 0x4;

constexpr std::uint8_t nStab = 0xE0;
constexpr std::uint8_t nType = 0x0E;
constexpr std::uint8_t nExt = 0x01;
constexpr std::uint8_t nUndf = 0x0;

// Beyond what any real binary holds; they only bound the work a hostile file can ask for.
constexpr std::uint32_t maxLoadCommands = 4096;
constexpr std::uint64_t maxSymbols = 2'000'000;
constexpr std::uint64_t maxImports = 2'000'000;

// True when [offset, offset + length) lies inside data; no sum can wrap.
bool fits(QByteArrayView data, std::uint64_t offset, std::uint64_t length)
{
    const auto size = static_cast<std::uint64_t>(data.size());
    return offset <= size && length <= size - offset;
}

std::uint8_t u8(QByteArrayView data, std::uint64_t offset)
{
    return fits(data, offset, 1) ? static_cast<std::uint8_t>(data[static_cast<qsizetype>(offset)]) : 0;
}

std::uint64_t u64(QByteArrayView data, std::uint64_t offset, bool littleEndian)
{
    if (!fits(data, offset, 8))
        return 0;
    const std::uint64_t first = MachOReader::u32(data, offset, littleEndian);
    const std::uint64_t second = MachOReader::u32(data, offset + 4, littleEndian);
    return littleEndian ? (second << 32 | first) : (first << 32 | second);
}

// The zero-terminated bytes at `from`, ending at the first zero or at `to` (clamped to data).
QByteArrayView bytesAt(QByteArrayView data, std::uint64_t from, std::uint64_t to)
{
    to = std::min<std::uint64_t>(to, static_cast<std::uint64_t>(data.size()));
    if (from >= to)
        return {};
    QByteArrayView bytes = data.sliced(static_cast<qsizetype>(from), static_cast<qsizetype>(to - from));
    const qsizetype zero = bytes.indexOf('\0');
    return zero >= 0 ? bytes.first(zero) : bytes;
}

struct SliceLocation {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

struct SliceCandidate {
    SliceLocation location;
    std::uint32_t cpuType = 0;
    std::uint32_t cpuSubtype = 0;
};

bool isThinMagic(std::uint32_t magic)
{
    return magic == 0xFEEDFACE || magic == 0xFEEDFACF || magic == 0xCEFAEDFE || magic == 0xCFFAEDFE;
}

// The slices of a universal file's table. With `checkSlices`, a slice whose bytes are not a Mach-O is
// left out and one whose size runs past the file is cut at its end; without it (a table read from the
// head of a file alone) every entry counts at its declared size.
std::optional<QList<SliceCandidate>> tableSlices(QByteArrayView file, bool checkSlices)
{
    if (file.size() < 4)
        return std::nullopt;
    const std::uint32_t magic = MachOReader::u32(file, 0, false);
    const auto size = static_cast<std::uint64_t>(file.size());
    const bool fat32 = magic == fatMagic || magic == fatMagicSwapped;
    const bool fat64 = magic == fat64Magic || magic == fat64MagicSwapped;
    if (!fat32 && !fat64)
        return std::nullopt;
    const bool little = magic == fatMagicSwapped || magic == fat64MagicSwapped;
    const std::uint64_t entrySize = fat64 ? 32 : 20;
    const std::uint32_t count =
        std::min<std::uint32_t>(MachOReader::u32(file, 4, little), MachOReader::maxSlices);
    QList<SliceCandidate> candidates;
    for (std::uint32_t index = 0; index < count; ++index) {
        const std::uint64_t entry = 8 + entrySize * index;
        if (!fits(file, entry, entrySize))
            break;
        const std::uint32_t cpuType = MachOReader::u32(file, entry, little);
        const std::uint32_t cpuSubtype = MachOReader::u32(file, entry + 4, little);
        const std::uint64_t offset =
            fat64 ? u64(file, entry + 8, little) : MachOReader::u32(file, entry + 8, little);
        std::uint64_t length =
            fat64 ? u64(file, entry + 16, little) : MachOReader::u32(file, entry + 12, little);
        if (checkSlices) {
            if (offset >= size || !isThinMagic(MachOReader::u32(file, offset, false)))
                continue;
            length = std::min(length, size - offset);
        }
        candidates.append({{offset, length}, cpuType, cpuSubtype});
    }
    return candidates;
}

// Plain arm64 is what every device runs; arm64e only where no plain slice exists; else the first.
std::optional<SliceLocation> preferred(const QList<SliceCandidate> &candidates)
{
    if (candidates.isEmpty())
        return std::nullopt;
    const auto arm64 = [](const SliceCandidate &c, bool plain) {
        return c.cpuType == cpuArm64 && (!plain || (c.cpuSubtype & 0xFF) != subtypeArm64e);
    };
    for (const bool plain : {true, false}) {
        const auto found = std::find_if(candidates.begin(), candidates.end(),
                                        [&](const SliceCandidate &c) { return arm64(c, plain); });
        if (found != candidates.end())
            return found->location;
    }
    return candidates.first().location;
}

std::optional<SliceLocation> locateSlice(QByteArrayView file)
{
    if (file.size() >= 4 && isThinMagic(MachOReader::u32(file, 0, false)))
        return SliceLocation{0, static_cast<std::uint64_t>(file.size())};
    const std::optional<QList<SliceCandidate>> candidates = tableSlices(file, true);
    return candidates ? preferred(*candidates) : std::nullopt;
}

QString versionText(std::uint32_t version)
{
    QString text = QStringLiteral("%1.%2").arg(version >> 16).arg((version >> 8) & 0xFF);
    if ((version & 0xFF) != 0)
        text += QLatin1Char('.') + QString::number(version & 0xFF);
    return text;
}

QString platformName(std::uint32_t platform)
{
    switch (platform) {
    case 1:
        return QStringLiteral("macOS");
    case 2:
        return QStringLiteral("iOS");
    case 3:
        return QStringLiteral("tvOS");
    case 4:
        return QStringLiteral("watchOS");
    case 5:
        return QStringLiteral("bridgeOS");
    case 6:
        return QStringLiteral("Mac Catalyst");
    case 7:
        return QStringLiteral("iOS Simulator");
    case 8:
        return QStringLiteral("tvOS Simulator");
    case 9:
        return QStringLiteral("watchOS Simulator");
    case 10:
        return QStringLiteral("DriverKit");
    case 11:
        return QStringLiteral("visionOS");
    case 12:
        return QStringLiteral("visionOS Simulator");
    default:
        return QString::number(platform);
    }
}

// The imported names the report asks about: the hardening markers and the catalogue's symbols.
bool isWanted(QByteArrayView name)
{
    return name == "___stack_chk_fail" || name == "___stack_chk_guard" || name == "_objc_release" ||
           RequiredReasonCatalog::isListed(name);
}

struct Slice {
    QByteArrayView data;
    bool little = false;
    bool is64 = false;
};

// The undefined external symbols of the symbol table.
void readSymtab(const Slice &slice, std::uint64_t command, QSet<QByteArray> &imports)
{
    const QByteArrayView data = slice.data;
    const std::uint64_t symbolOffset = MachOReader::u32(data, command + 8, slice.little);
    const std::uint64_t symbolCount = MachOReader::u32(data, command + 12, slice.little);
    const std::uint64_t stringOffset = MachOReader::u32(data, command + 16, slice.little);
    const std::uint64_t stringSize = MachOReader::u32(data, command + 20, slice.little);
    const std::uint64_t entrySize = slice.is64 ? 16 : 12;
    const auto size = static_cast<std::uint64_t>(data.size());
    if (symbolOffset >= size || stringOffset >= size)
        return;
    // A count that runs past the file reads the entries that are there.
    const std::uint64_t count = std::min({symbolCount, (size - symbolOffset) / entrySize, maxSymbols});
    const std::uint64_t stringEnd = stringOffset + std::min(stringSize, size - stringOffset);
    for (std::uint64_t index = 0; index < count; ++index) {
        const std::uint64_t entry = symbolOffset + index * entrySize;
        const std::uint8_t type = u8(data, entry + 4);
        if ((type & nStab) != 0 || (type & nType) != nUndf || (type & nExt) == 0)
            continue;
        const std::uint64_t nameOffset = MachOReader::u32(data, entry, slice.little);
        if (nameOffset >= stringEnd - stringOffset)
            continue;
        const QByteArrayView name = bytesAt(data, stringOffset + nameOffset, stringEnd);
        if (isWanted(name))
            imports.insert(name.toByteArray());
    }
}

// The imports table of chained fixups: what modern binaries bind, whatever their symbol table says.
void readChainedImports(const Slice &slice, std::uint64_t command, QSet<QByteArray> &imports)
{
    const QByteArrayView file = slice.data;
    const std::uint64_t dataOffset = MachOReader::u32(file, command + 8, slice.little);
    const std::uint64_t dataSize = MachOReader::u32(file, command + 12, slice.little);
    if (dataOffset >= static_cast<std::uint64_t>(file.size()))
        return;
    const QByteArrayView blob =
        file.sliced(static_cast<qsizetype>(dataOffset),
                    static_cast<qsizetype>(std::min<std::uint64_t>(
                        dataSize, static_cast<std::uint64_t>(file.size()) - dataOffset)));
    if (!fits(blob, 0, 28))
        return;
    const std::uint64_t importsOffset = MachOReader::u32(blob, 8, slice.little);
    const std::uint64_t symbolsOffset = MachOReader::u32(blob, 12, slice.little);
    const std::uint64_t importsCount = MachOReader::u32(blob, 16, slice.little);
    const std::uint32_t importsFormat = MachOReader::u32(blob, 20, slice.little);
    const std::uint32_t symbolsFormat = MachOReader::u32(blob, 24, slice.little);
    if (symbolsFormat != 0) // compressed names are not read
        return;
    std::uint64_t entrySize = 0;
    switch (importsFormat) {
    case 1:
        entrySize = 4;
        break;
    case 2:
        entrySize = 8;
        break;
    case 3:
        entrySize = 16;
        break;
    default:
        return;
    }
    const auto blobSize = static_cast<std::uint64_t>(blob.size());
    if (importsOffset >= blobSize || symbolsOffset >= blobSize)
        return;
    const std::uint64_t count = std::min({importsCount, (blobSize - importsOffset) / entrySize, maxImports});
    for (std::uint64_t index = 0; index < count; ++index) {
        const std::uint64_t entry = importsOffset + index * entrySize;
        const std::uint64_t nameOffset = importsFormat == 3
                                             ? u64(blob, entry, slice.little) >> 32
                                             : MachOReader::u32(blob, entry, slice.little) >> 9;
        if (nameOffset >= blobSize - symbolsOffset)
            continue;
        const QByteArrayView name = bytesAt(blob, symbolsOffset + nameOffset, blobSize);
        if (isWanted(name))
            imports.insert(name.toByteArray());
    }
}

// Skips one LEB128 number at `cursor`; false when the stream ends inside it.
bool skipLeb(QByteArrayView stream, std::uint64_t &cursor)
{
    while (fits(stream, cursor, 1)) {
        if ((u8(stream, cursor++) & 0x80) == 0)
            return true;
    }
    return false;
}

// The symbol names of a bind-opcode stream (dyld info), which stripped binaries without chained fixups
// keep when their symbol table is empty.
void readBindNames(QByteArrayView stream, QSet<QByteArray> &imports)
{
    std::uint64_t cursor = 0;
    std::uint64_t names = 0;
    while (fits(stream, cursor, 1) && names < maxImports) {
        const std::uint8_t byte = u8(stream, cursor++);
        bool ok = true;
        switch (byte & 0xF0) {
        case 0x00: // done (lazy streams hold one run per symbol)
        case 0x10: // library ordinal, immediate
        case 0x30: // special library ordinal
        case 0x50: // type
        case 0x90: // bind
        case 0xB0: // bind and advance by a scaled immediate
            break;
        case 0x20: // library ordinal
        case 0x60: // addend
        case 0x70: // segment and offset
        case 0x80: // advance
        case 0xA0: // bind and advance
            ok = skipLeb(stream, cursor);
            break;
        case 0xC0: // bind repeatedly, skipping
            ok = skipLeb(stream, cursor) && skipLeb(stream, cursor);
            break;
        case 0xD0: // threaded: a table size, or apply
            if ((byte & 0x0F) == 0)
                ok = skipLeb(stream, cursor);
            break;
        case 0x40: { // the symbol name, zero-terminated
            const QByteArrayView name = bytesAt(stream, cursor, static_cast<std::uint64_t>(stream.size()));
            cursor += static_cast<std::uint64_t>(name.size()) + 1;
            ++names;
            if (isWanted(name))
                imports.insert(name.toByteArray());
            break;
        }
        default:
            ok = false;
            break;
        }
        if (!ok)
            return;
    }
}

void readDyldInfo(const Slice &slice, std::uint64_t command, QSet<QByteArray> &imports)
{
    const auto size = static_cast<std::uint64_t>(slice.data.size());
    // The bind and lazy-bind streams; weak binds name definitions to coalesce, not imports.
    for (const std::uint64_t field : {std::uint64_t{16}, std::uint64_t{32}}) {
        const std::uint64_t offset = MachOReader::u32(slice.data, command + field, slice.little);
        const std::uint64_t length = MachOReader::u32(slice.data, command + field + 4, slice.little);
        if (offset == 0 || offset >= size)
            continue;
        readBindNames(slice.data.sliced(static_cast<qsizetype>(offset),
                                        static_cast<qsizetype>(std::min(length, size - offset))),
                      imports);
    }
}

std::optional<BinarySecurity> readSlice(QByteArrayView data)
{
    if (!fits(data, 0, 28))
        return std::nullopt;
    Slice slice{data, false, false};
    switch (MachOReader::u32(data, 0, false)) {
    case 0xFEEDFACE:
        break;
    case 0xFEEDFACF:
        slice.is64 = true;
        break;
    case 0xCEFAEDFE:
        slice.little = true;
        break;
    case 0xCFFAEDFE:
        slice.little = slice.is64 = true;
        break;
    default:
        return std::nullopt;
    }
    const bool little = slice.little;
    const std::uint64_t headerSize = slice.is64 ? 32 : 28;

    BinarySecurity result;
    result.pie = (MachOReader::u32(data, 24, little) & mhPie) != 0;
    const std::uint32_t commandCount = std::min(MachOReader::u32(data, 16, little), maxLoadCommands);

    QSet<QByteArray> imports;
    std::optional<BuildVersion> versionMin;
    std::uint64_t cursor = headerSize;
    for (std::uint32_t index = 0; index < commandCount; ++index) {
        if (!fits(data, cursor, 8))
            break;
        const std::uint32_t cmd = MachOReader::u32(data, cursor, little);
        const std::uint32_t cmdSize = MachOReader::u32(data, cursor + 4, little);
        if (cmdSize < 8 || !fits(data, cursor, cmdSize))
            break;
        const std::uint64_t end = cursor + cmdSize;
        // A string inside the command at the offset stored at `field`; empty when it points outside.
        const auto commandString = [&](std::uint64_t field) {
            if (!fits(data, cursor + field, 4) || field + 4 > cmdSize)
                return QString();
            const std::uint64_t start = cursor + MachOReader::u32(data, cursor + field, little);
            return start < end ? MachOReader::cString(data, start, end) : QString();
        };

        switch (cmd) {
        case lcSegment:
        case lcSegment64:
            if (cmdSize >= 24 && bytesAt(data, cursor + 8, cursor + 24) == "__RESTRICT")
                result.restrictSegment = true;
            break;
        case lcEncryptionInfo:
        case lcEncryptionInfo64:
            if (cmdSize >= 20 && MachOReader::u32(data, cursor + 16, little) != 0)
                result.encrypted = true;
            break;
        case lcRpath:
            if (const QString path = commandString(8); !path.isEmpty())
                result.rpaths.append(path);
            break;
        case lcLoadDylib:
        case lcLoadWeakDylib:
        case lcReexportDylib:
        case lcLazyLoadDylib:
        case lcLoadUpwardDylib: {
            LinkedLibrary library;
            library.installName = commandString(8);
            if (library.installName.isEmpty())
                break;
            library.weak = cmd == lcLoadWeakDylib;
            library.reexported = cmd == lcReexportDylib;
            library.lazy = cmd == lcLazyLoadDylib;
            library.upward = cmd == lcLoadUpwardDylib;
            if (cmdSize >= 28 && MachOReader::u32(data, cursor + 12, little) == dylibUseMarker) {
                const std::uint32_t flags = MachOReader::u32(data, cursor + 24, little);
                library.weak = library.weak || (flags & dylibUseWeak) != 0;
                library.reexported = library.reexported || (flags & dylibUseReexport) != 0;
                library.upward = library.upward || (flags & dylibUseUpward) != 0;
            }
            result.linkedLibraries.append(library);
            break;
        }
        case lcBuildVersion:
            if (cmdSize >= 24 && !result.build) {
                result.build = BuildVersion{platformName(MachOReader::u32(data, cursor + 8, little)),
                                            versionText(MachOReader::u32(data, cursor + 12, little)),
                                            versionText(MachOReader::u32(data, cursor + 16, little))};
            }
            break;
        case lcVersionMinMacOS:
        case lcVersionMinIPhoneOS:
        case lcVersionMinTvOS:
        case lcVersionMinWatchOS:
            if (cmdSize >= 16 && !versionMin) {
                const QString platform = cmd == lcVersionMinMacOS      ? QStringLiteral("macOS")
                                         : cmd == lcVersionMinIPhoneOS ? QStringLiteral("iOS")
                                         : cmd == lcVersionMinTvOS     ? QStringLiteral("tvOS")
                                                                       : QStringLiteral("watchOS");
                // Old linkers wrote no SDK version here (0).
                const std::uint32_t sdk = MachOReader::u32(data, cursor + 12, little);
                versionMin = BuildVersion{platform, versionText(MachOReader::u32(data, cursor + 8, little)),
                                          sdk == 0 ? QString() : versionText(sdk)};
            }
            break;
        case lcSymtab:
            if (cmdSize >= 24)
                readSymtab(slice, cursor, imports);
            break;
        case lcDyldInfo:
        case lcDyldInfoOnly:
            if (cmdSize >= 40)
                readDyldInfo(slice, cursor, imports);
            break;
        case lcDyldChainedFixups:
            if (cmdSize >= 16)
                readChainedImports(slice, cursor, imports);
            break;
        default:
            break;
        }
        cursor = end;
    }

    if (!result.build)
        result.build = versionMin;
    const auto imported = [&](QByteArrayView name) { return imports.contains(name.toByteArray()); };
    result.stackProtector = imported("___stack_chk_fail") || imported("___stack_chk_guard");
    result.arc = imported("_objc_release");
    result.requiredReasonCategories = RequiredReasonCatalog::categoriesFor(imported);
    return result;
}

} // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> preferredSliceInTable(QByteArrayView head)
{
    const std::optional<QList<SliceCandidate>> candidates = tableSlices(head, false);
    const std::optional<SliceLocation> location = candidates ? preferred(*candidates) : std::nullopt;
    if (!location)
        return std::nullopt;
    return std::pair{location->offset, location->size};
}

std::optional<std::uint64_t> preferredSlice(QByteArrayView file)
{
    const std::optional<SliceLocation> location = locateSlice(file);
    if (!location)
        return std::nullopt;
    return location->offset;
}

std::optional<BinarySecurity> read(QByteArrayView file)
{
    const std::optional<SliceLocation> location = locateSlice(file);
    if (!location)
        return std::nullopt;
    // Offsets inside a slice count from its header, so the slice is read as a file of its own.
    return readSlice(
        file.sliced(static_cast<qsizetype>(location->offset), static_cast<qsizetype>(location->size)));
}

} // namespace MachOHardening
