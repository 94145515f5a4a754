/*
 * Serialises load-command descriptions into Mach-O bytes and wraps finished images into universal
 * files. The small factory functions only fill in a LoadCommand; its bytes come into being when
 * thin() hands it to encode(), which is also where the byte order is applied. withImports() runs
 * thin() twice, first to measure and then with the real offsets, while fat() and fat64() copy
 * slices unchanged and read back only their CPU fields. Overridden counts and sizes are written as
 * given, so callers can build images whose headers lie.
 */
#include "MachOBuilder.h"

namespace MachOBuilder {

namespace {

// Padding is added before the size is written, so cmdsize covers it: a 21-character library name
// and its zero make 8 + 16 + 22 = 46 bytes, which grow to 48. A declaredSize also switches the
// padding off, so the real length and cmdsize may differ and the next command may start unaligned.
QByteArray encode(const LoadCommand &command, bool littleEndian)
{
    QByteArray body;
    for (std::uint32_t word : command.words)
        body += u32Bytes(word, littleEndian);
    body += command.tail;
    qsizetype size = 8 + body.size();
    if (!command.declaredSize) {
        while (size % 8 != 0) {
            body.append('\0');
            ++size;
        }
    }
    const std::uint32_t declared = command.declaredSize.value_or(static_cast<std::uint32_t>(size));
    return u32Bytes(command.cmd, littleEndian) + u32Bytes(declared, littleEndian) + body;
}

} // namespace

// Zero-fills any gap before writing, so a field may lie past the end: offset 4 in an empty array
// gives 8 bytes, the first four zero.
void putU32(QByteArray &data, qsizetype offset, std::uint32_t value, bool littleEndian)
{
    if (data.size() < offset + 4)
        data.resize(offset + 4, '\0');
    data.replace(offset, 4, u32Bytes(value, littleEndian));
}

QByteArray u32Bytes(std::uint32_t value, bool littleEndian)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i) {
        // Independent of the host's byte order: 0xFEEDFACF becomes CF FA ED FE little-endian and
        // FE ED FA CF big-endian.
        const int shift = littleEndian ? 8 * i : 8 * (3 - i);
        bytes[i] = static_cast<char>((value >> shift) & 0xFF);
    }
    return bytes;
}

LoadCommand dylib(const QByteArray &name, std::uint32_t cmd)
{
    // name offset, timestamp, current version, compatibility version
    return {cmd, {24, 2, 0x10000, 0x10000}, name + '\0', std::nullopt};
}

// The encrypted range (0x8000 bytes from 0x4000) is only stated; no such bytes are added to the
// image.
LoadCommand encryption(std::uint32_t cryptId, bool is64)
{
    LoadCommand command{is64 ? lcEncryptionInfo64 : lcEncryptionInfo, {0x4000, 0x8000, cryptId}, {}, {}};
    // With this word the 64-bit form is 24 bytes; the 32-bit form is 20 and reaches 24 through the
    // padding in encode().
    if (is64)
        command.words.append(0); // pad
    return command;
}

// Writes the pointer alone. The signature bytes themselves are for the caller to place at that
// offset.
LoadCommand codeSignature(std::uint32_t offset, std::uint32_t size)
{
    return {lcCodeSignature, {offset, size}, {}, {}};
}

// Always sets declaredSize, so nothing is padded: 20 gives exactly 20 bytes. Below 8 the tail is
// empty but cmd and cmdsize are still written, so a size of 4 yields 8 bytes that claim to be 4.
LoadCommand other(std::uint32_t cmd, std::uint32_t size)
{
    return {cmd, {}, QByteArray(size >= 8 ? size - 8 : 0, '\0'), size};
}

QByteArray thin(std::uint32_t cpuType, bool is64, bool littleEndian, const QList<LoadCommand> &commands,
                std::optional<std::uint32_t> commandCount, std::uint32_t cpuSubtype)
{
    QByteArray body;
    for (const LoadCommand &command : commands)
        body += encode(command, littleEndian);
    // Only the count can be overridden. The command-area size written below stays the real length,
    // so with a count that is too large a reader runs out of bytes before it runs out of commands.
    const std::uint32_t count = commandCount.value_or(static_cast<std::uint32_t>(commands.size()));
    QByteArray image;
    image += u32Bytes(is64 ? 0xFEEDFACF : 0xFEEDFACE, littleEndian);
    image += u32Bytes(cpuType, littleEndian);
    image += u32Bytes(cpuSubtype, littleEndian);
    image += u32Bytes(2, littleEndian); // executable
    image += u32Bytes(count, littleEndian);
    image += u32Bytes(static_cast<std::uint32_t>(body.size()), littleEndian);
    image += u32Bytes(0x00200085, littleEndian); // flags of a typical PIE executable
    // The reserved word that makes the 64-bit header 32 bytes long instead of 28.
    if (is64)
        image += u32Bytes(0, littleEndian);
    return image + body;
}

QByteArray arm64(const QList<LoadCommand> &commands, std::uint32_t cpuSubtype)
{
    return thin(cpuArm64, true, true, commands, std::nullopt, cpuSubtype);
}

QByteArray fat(const QList<QByteArray> &slices, bool swapped, std::optional<std::uint32_t> sliceCount)
{
    QByteArray file;
    putU32(file, 0, 0xCAFEBABE, swapped);
    putU32(file, 4, sliceCount.value_or(static_cast<std::uint32_t>(slices.size())), swapped);
    // The table gets room for the real slices, whatever sliceCount claims. With one slice it ends
    // at 28 and the slice starts at 32; with two it ends at 48, which is already aligned.
    qsizetype next = fatEntry(static_cast<int>(slices.size()));
    QList<qsizetype> offsets;
    for (const QByteArray &slice : slices) {
        next = (next + 15) / 16 * 16;
        offsets.append(next);
        next += slice.size();
    }
    for (int i = 0; i < slices.size(); ++i) {
        const QByteArray &slice = slices[i];
        // The entry's CPU fields mirror the slice header, in the slice's own byte order.
        const bool sliceLittle = slice.startsWith("\xCE\xFA\xED\xFE") || slice.startsWith("\xCF\xFA\xED\xFE");
        // Turns a slice header word into a number, because the universal header may use the other
        // byte order. A slice too short to hold the word gives 0 instead of a read past its end.
        const auto field = [&](qsizetype at) {
            if (slice.size() < at + 4)
                return std::uint32_t{0};
            std::uint32_t value = 0;
            for (int b = 0; b < 4; ++b) {
                const auto byte = static_cast<unsigned char>(slice[at + (sliceLittle ? 3 - b : b)]);
                value = (value << 8) | byte;
            }
            return value;
        };
        putU32(file, fatEntry(i), field(4), swapped);
        putU32(file, fatEntry(i) + 4, field(8), swapped);
        putU32(file, fatEntryOffsetField(i), static_cast<std::uint32_t>(offsets[i]), swapped);
        putU32(file, fatEntry(i) + 12, static_cast<std::uint32_t>(slice.size()), swapped);
        putU32(file, fatEntry(i) + 16, 4, swapped); // 2^4 alignment
    }
    for (int i = 0; i < slices.size(); ++i) {
        // The first offset is never below the end of the table, so this only grows the file,
        // filling the alignment gap with zeros.
        file.resize(offsets[i], '\0');
        file += slices[i];
    }
    return file;
}

LoadCommand rpath(const QByteArray &path)
{
    // The path follows cmd, cmdsize and this one word, hence 12.
    return {lcRpath, {12}, path + '\0', std::nullopt};
}

LoadCommand segment(const QByteArray &name, bool is64)
{
    // The name field is exactly 16 bytes: longer names are cut, and a name of 16 has no
    // terminator. The whole command comes to 72 bytes, or 56 in the 32-bit form, so encode() has
    // nothing to pad.
    QByteArray tail = name.left(16);
    tail.resize(16, '\0');
    // addresses and file range (four words or four double words), protections, section count, flags
    tail += QByteArray(is64 ? 48 : 32, '\0');
    return {is64 ? lcSegment64 : lcSegment, {}, tail, std::nullopt};
}

LoadCommand buildVersion(std::uint32_t platform, std::uint32_t minimumOS, std::uint32_t sdk)
{
    return {lcBuildVersion, {platform, minimumOS, sdk, 0}, {}, std::nullopt};
}

LoadCommand versionMin(std::uint32_t cmd, std::uint32_t version, std::uint32_t sdk)
{
    return {cmd, {version, sdk}, {}, std::nullopt};
}

LoadCommand dylibUse(const QByteArray &name, std::uint32_t flags, std::uint32_t cmd)
{
    // The extra flags word pushes the name to 28, four bytes further than in dylib().
    return {cmd, {28, 0x1A741800, 0x10000, 0x10000, flags}, name + '\0', std::nullopt};
}

namespace {

QByteArray u64Bytes(std::uint64_t value, bool littleEndian)
{
    const QByteArray low = u32Bytes(static_cast<std::uint32_t>(value), littleEndian);
    const QByteArray high = u32Bytes(static_cast<std::uint32_t>(value >> 32), littleEndian);
    return littleEndian ? low + high : high + low;
}

void align8(QByteArray &data)
{
    while (data.size() % 8 != 0)
        data.append('\0');
}

} // namespace

QByteArray withImports(const QList<LoadCommand> &commands, const Imports &imports, ImportLayout *layout,
                       std::uint32_t cpuType, bool is64, bool littleEndian)
{
    const bool hasSymtab = !imports.symbols.isEmpty();
    const bool hasFixups = !imports.chainedNames.isEmpty();
    const bool hasBinds = !imports.boundNames.isEmpty() || !imports.lazyNames.isEmpty();
    // Import commands go in with zero words and are filled in once the data offsets are known.
    // They are found again by counting back from the end, so the order here and the sizes 24, 16
    // and 48 must stay in step with the arithmetic below.
    QList<LoadCommand> all = commands;
    if (hasSymtab)
        all.append({lcSymtab, {0, 0, 0, 0}, {}, std::nullopt});
    if (hasFixups)
        all.append({lcDyldChainedFixups, {0, 0}, {}, std::nullopt});
    if (hasBinds)
        all.append({lcDyldInfoOnly, QList<std::uint32_t>(10, 0), {}, std::nullopt});
    const qsizetype bindsCommandSize = hasBinds ? 48 : 0;
    // Laid out once to learn where the commands end; the second pass has the same size.
    const QByteArray probe = thin(cpuType, is64, littleEndian, all);
    QByteArray data;
    qsizetype commandAt = probe.size();
    ImportLayout where;

    if (hasSymtab) {
        // Index 0 holds the empty string, so the first real name starts at 1; after "_open" the
        // next one starts at 7.
        QByteArray strings(1, '\0');
        QByteArray entries;
        for (const Symbol &symbol : imports.symbols) {
            entries += u32Bytes(static_cast<std::uint32_t>(strings.size()), littleEndian);
            entries.append(static_cast<char>(symbol.type));
            entries.append('\0');           // section
            entries += QByteArray(2, '\0'); // description
            entries += is64 ? u64Bytes(0, littleEndian) : u32Bytes(0, littleEndian);
            strings += symbol.name + '\0';
        }
        where.symbols = probe.size() + data.size();
        data += entries;
        where.strings = probe.size() + data.size();
        data += strings;
        align8(data);
        // Steps back from the end of the commands over the symbol-table command and whatever
        // follows it: 88 bytes when all three import commands are present.
        commandAt -= 24 + (hasFixups ? 16 : 0) + bindsCommandSize;
        where.symtabCommand = commandAt;
        all[all.size() - 1 - (hasFixups ? 1 : 0) - (hasBinds ? 1 : 0)].words = {
            static_cast<std::uint32_t>(where.symbols), static_cast<std::uint32_t>(imports.symbols.size()),
            static_cast<std::uint32_t>(where.strings), static_cast<std::uint32_t>(strings.size())};
    }
    if (hasFixups) {
        const std::uint32_t format = imports.chainedFormat;
        // Any format other than 2 or 3 gets the 4-byte entries of format 1, while the blob's
        // header still carries the number given.
        const std::uint32_t entrySize = format == 3 ? 16 : format == 2 ? 8 : 4;
        const auto count = static_cast<std::uint32_t>(imports.chainedNames.size());
        QByteArray pool;
        QByteArray table;
        for (const QByteArray &name : imports.chainedNames) {
            const auto nameOffset = static_cast<std::uint32_t>(pool.size());
            if (format == 3) {
                // Library ordinal 1 sits in the low bits and the name offset in the upper half;
                // the second word is a zero addend.
                table += u64Bytes(1 | std::uint64_t{nameOffset} << 32, littleEndian);
                table += u64Bytes(0, littleEndian);
            } else {
                // Ordinal in bits 0 to 7, weak flag in bit 8, name offset from bit 9: offset 6
                // gives 0xC01. Only 23 bits remain for the offset, so the name pool must stay
                // below 8 MiB.
                table += u32Bytes(1 | nameOffset << 9, littleEndian);
                if (format == 2)
                    table += u32Bytes(0, littleEndian);
            }
            pool += name + '\0';
        }
        // Seven header words and the one-word starts table make 32. Offsets inside the blob count
        // from its own start: two names in format 1 put the name pool at 40, in format 3 at 64.
        const std::uint32_t importsOffset = 32;
        const std::uint32_t symbolsOffset = importsOffset + count * entrySize;
        QByteArray blob;
        for (std::uint32_t word : {0u, 28u, importsOffset, symbolsOffset, count, format, 0u})
            blob += u32Bytes(word, littleEndian);
        blob += u32Bytes(0, littleEndian); // the (empty) starts table
        blob += table + pool;
        where.fixups = probe.size() + data.size();
        data += blob;
        align8(data);
        where.fixupsCommand = probe.size() - 16 - bindsCommandSize;
        all[all.size() - (hasBinds ? 2 : 1)].words = {static_cast<std::uint32_t>(where.fixups),
                                                      static_cast<std::uint32_t>(blob.size())};
    }
    if (hasBinds) {
        // ordinal 1, the name, pointer type, segment 2 at 16, bind; lazy streams end each run with done
        const auto stream = [](const QList<QByteArray> &names, bool lazy) {
            QByteArray bytes;
            for (const QByteArray &name : names) {
                // The length 5 is needed because the literal begins with the name's terminator;
                // without it the array would be empty and the opcodes lost.
                bytes += QByteArray("\x11\x40") + name + QByteArray("\0\x51\x72\x10\x90", 5);
                if (lazy)
                    bytes.append('\0');
            }
            // The closing zero means that even a stream without names is one byte long, so its
            // size in the command is not 0.
            return bytes + QByteArray(1, '\0');
        };
        const QByteArray bind = stream(imports.boundNames, false);
        const QByteArray lazy = stream(imports.lazyNames, true);
        where.binds = probe.size() + data.size();
        where.dyldInfoCommand = probe.size() - bindsCommandSize;
        const auto bindAt = static_cast<std::uint32_t>(where.binds);
        const auto lazyAt = static_cast<std::uint32_t>(where.binds + bind.size());
        data += bind + lazy;
        align8(data);
        // Five offset and size pairs: rebase, bind, weak bind, lazy bind, export. Only the second
        // and fourth are used.
        all.last().words = {0, 0, bindAt, static_cast<std::uint32_t>(bind.size()),
                            0, 0, lazyAt, static_cast<std::uint32_t>(lazy.size()),
                            0, 0};
    }
    // Parts that were not built keep -1. Offsets count from the start of this image, so add the
    // slice's offset once it is wrapped in a universal file.
    if (layout)
        *layout = where;
    return thin(cpuType, is64, littleEndian, all) + data;
}

QByteArray fat64(const QList<QByteArray> &slices, bool swapped)
{
    QByteArray file;
    putU32(file, 0, 0xCAFEBABF, swapped);
    putU32(file, 4, static_cast<std::uint32_t>(slices.size()), swapped);
    qsizetype next = 8 + 32 * slices.size();
    for (int i = 0; i < slices.size(); ++i) {
        next = (next + 15) / 16 * 16;
        const QByteArray &slice = slices[i];
        const bool sliceLittle = slice.startsWith("\xCE\xFA\xED\xFE") || slice.startsWith("\xCF\xFA\xED\xFE");
        const auto field = [&](qsizetype at) {
            std::uint32_t value = 0;
            for (int b = 0; b < 4 && slice.size() >= at + 4; ++b)
                value = (value << 8) | static_cast<unsigned char>(slice[at + (sliceLittle ? 3 - b : b)]);
            return value;
        };
        const qsizetype entry = 8 + 32 * i;
        // Makes the entry whole first, so that the two 8-byte replacements below overwrite
        // existing bytes.
        file.resize(entry + 32, '\0');
        putU32(file, entry, field(4), swapped);
        putU32(file, entry + 4, field(8), swapped);
        file.replace(entry + 8, 8, u64Bytes(static_cast<std::uint64_t>(next), swapped));
        file.replace(entry + 16, 8, u64Bytes(static_cast<std::uint64_t>(slice.size()), swapped));
        putU32(file, entry + 24, 4, swapped);
        putU32(file, entry + 28, 0, swapped);
        next += slice.size();
    }
    for (int i = 0; i < slices.size(); ++i) {
        // Repeats the rounding used for the entries, starting from the same table end, so each
        // slice lands on the offset recorded for it: 48 for a single slice, whose table ends at
        // 40.
        const qsizetype at = (file.size() + 15) / 16 * 16;
        file.resize(at, '\0');
        file += slices[i];
    }
    return file;
}

} // namespace MachOBuilder
