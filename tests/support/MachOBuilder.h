#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <optional>

// Builds small Mach-O images in memory for tests: thin 32/64-bit headers in either byte order with a list
// of load commands, and universal files around such slices. Only what the reader looks at is filled in.
namespace MachOBuilder {

inline constexpr std::uint32_t cpuArm = 12;
inline constexpr std::uint32_t cpuArm64 = 0x0100000C;
inline constexpr std::uint32_t cpuX86 = 7;
inline constexpr std::uint32_t cpuX86_64 = 0x01000007;
inline constexpr std::uint32_t subtypeArm64e = 2;

inline constexpr std::uint32_t lcLoadDylib = 0xC;
inline constexpr std::uint32_t lcIdDylib = 0xD;
inline constexpr std::uint32_t lcEncryptionInfo = 0x21;
inline constexpr std::uint32_t lcEncryptionInfo64 = 0x2C;
inline constexpr std::uint32_t lcLoadWeakDylib = 0x80000018;
inline constexpr std::uint32_t lcReexportDylib = 0x8000001F;
inline constexpr std::uint32_t lcLoadUpwardDylib = 0x80000023;
inline constexpr std::uint32_t lcUuid = 0x1B;
inline constexpr std::uint32_t lcCodeSignature = 0x1D;

struct LoadCommand {
    std::uint32_t cmd = 0;
    // 32-bit fields after cmd and cmdsize, written in the image's byte order.
    QList<std::uint32_t> words;
    // Raw bytes after the words (a library name, say).
    QByteArray tail;
    // Written as cmdsize instead of the real length, for malformed commands. Without it the command is
    // padded with zeros to a multiple of 8 and cmdsize is its real length.
    std::optional<std::uint32_t> declaredSize;
};

// A library command with its name at offset 24, zero-terminated and padded.
LoadCommand dylib(const QByteArray &name, std::uint32_t cmd = lcLoadDylib);
// An encryption-information command (64-bit form unless `is64` is false).
LoadCommand encryption(std::uint32_t cryptId, bool is64 = true);
// A code-signature command pointing at `size` bytes at `offset` from the slice's start.
LoadCommand codeSignature(std::uint32_t offset, std::uint32_t size);
// Any other command: `size` bytes in all, zero-filled.
LoadCommand other(std::uint32_t cmd, std::uint32_t size = 24);

// The number of commands in the header is commands.size() unless `commandCount` is given.
QByteArray thin(std::uint32_t cpuType, bool is64, bool littleEndian, const QList<LoadCommand> &commands,
                std::optional<std::uint32_t> commandCount = std::nullopt, std::uint32_t cpuSubtype = 0);
// Little-endian 64-bit ARM, the usual iOS slice.
QByteArray arm64(const QList<LoadCommand> &commands, std::uint32_t cpuSubtype = 0);

// A universal file holding `slices` in order, each at a 16-byte aligned offset. `swapped` writes the
// header little-endian. The slice count in the header is slices.size() unless `sliceCount` is given.
QByteArray fat(const QList<QByteArray> &slices, bool swapped = false,
               std::optional<std::uint32_t> sliceCount = std::nullopt);
// Offset of the fat entry `index` and of its slice-offset field.
constexpr qsizetype fatEntry(int index)
{
    return 8 + 20 * index;
}
constexpr qsizetype fatEntryOffsetField(int index)
{
    return fatEntry(index) + 8;
}

// Hardening fixtures: run paths, segments, build versions, symbol tables and chained-fixup imports.
inline constexpr std::uint32_t lcSegment = 0x1;
inline constexpr std::uint32_t lcSymtab = 0x2;
inline constexpr std::uint32_t lcSegment64 = 0x19;
inline constexpr std::uint32_t lcLazyLoadDylib = 0x20;
inline constexpr std::uint32_t lcVersionMinMacOS = 0x24;
inline constexpr std::uint32_t lcVersionMinIPhoneOS = 0x25;
inline constexpr std::uint32_t lcBuildVersion = 0x32;
inline constexpr std::uint32_t lcRpath = 0x8000001C;
inline constexpr std::uint32_t lcDyldChainedFixups = 0x80000034;
inline constexpr std::uint32_t lcDyldInfoOnly = 0x80000022;
inline constexpr std::uint32_t headerFlagsOffset = 24;

// An LC_RPATH command with its path at offset 12.
LoadCommand rpath(const QByteArray &path);
// A segment command (64-bit unless `is64` is false) named `name`, without sections.
LoadCommand segment(const QByteArray &name, bool is64 = true);
// LC_BUILD_VERSION without tools; versions are encoded as xxxx.yy.zz nibbles (0x000F0200 is 15.2).
LoadCommand buildVersion(std::uint32_t platform, std::uint32_t minimumOS, std::uint32_t sdk);
// An LC_VERSION_MIN_* command.
LoadCommand versionMin(std::uint32_t cmd, std::uint32_t version, std::uint32_t sdk);
// The newer form of a library command: the marker where the timestamp was and `flags` after the versions.
LoadCommand dylibUse(const QByteArray &name, std::uint32_t flags, std::uint32_t cmd = lcLoadDylib);

struct Symbol {
    QByteArray name;
    std::uint8_t type = 0x01; // N_UNDF | N_EXT: an import
};

struct Imports {
    QList<Symbol> symbols;           // the symbol table; none: no LC_SYMTAB
    QList<QByteArray> chainedNames;  // the chained-fixups imports; none: no LC_DYLD_CHAINED_FIXUPS
    std::uint32_t chainedFormat = 1; // 1, 2 or 3
    // Bound through dyld-info opcodes; when both are empty there is no LC_DYLD_INFO_ONLY.
    QList<QByteArray> boundNames;
    QList<QByteArray> lazyNames;
};

// Where withImports put things, as offsets into the image, for tests that corrupt them.
struct ImportLayout {
    qsizetype symtabCommand = -1;
    qsizetype symbols = -1;
    qsizetype strings = -1;
    qsizetype fixupsCommand = -1;
    qsizetype fixups = -1;
    qsizetype dyldInfoCommand = -1;
    qsizetype binds = -1;
};

// A thin image with `commands` followed by LC_SYMTAB, LC_DYLD_CHAINED_FIXUPS and LC_DYLD_INFO_ONLY (when
// `imports` has such entries) and, after the commands, the symbol table, its strings, the fixups blob and
// the bind streams.
QByteArray withImports(const QList<LoadCommand> &commands, const Imports &imports,
                       ImportLayout *layout = nullptr, std::uint32_t cpuType = cpuArm64, bool is64 = true,
                       bool littleEndian = true);

// A 64-bit universal file (fat_arch_64 entries), header big-endian unless `swapped`.
QByteArray fat64(const QList<QByteArray> &slices, bool swapped = false);

void putU32(QByteArray &data, qsizetype offset, std::uint32_t value, bool littleEndian);
QByteArray u32Bytes(std::uint32_t value, bool littleEndian);

} // namespace MachOBuilder
