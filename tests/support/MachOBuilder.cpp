#include "MachOBuilder.h"

namespace MachOBuilder {

namespace {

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

LoadCommand encryption(std::uint32_t cryptId, bool is64)
{
    LoadCommand command{is64 ? lcEncryptionInfo64 : lcEncryptionInfo, {0x4000, 0x8000, cryptId}, {}, {}};
    if (is64)
        command.words.append(0); // pad
    return command;
}

LoadCommand codeSignature(std::uint32_t offset, std::uint32_t size)
{
    return {lcCodeSignature, {offset, size}, {}, {}};
}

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
    const std::uint32_t count = commandCount.value_or(static_cast<std::uint32_t>(commands.size()));
    QByteArray image;
    image += u32Bytes(is64 ? 0xFEEDFACF : 0xFEEDFACE, littleEndian);
    image += u32Bytes(cpuType, littleEndian);
    image += u32Bytes(cpuSubtype, littleEndian);
    image += u32Bytes(2, littleEndian); // executable
    image += u32Bytes(count, littleEndian);
    image += u32Bytes(static_cast<std::uint32_t>(body.size()), littleEndian);
    image += u32Bytes(0x00200085, littleEndian); // flags of a typical PIE executable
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
        file.resize(offsets[i], '\0');
        file += slices[i];
    }
    return file;
}

} // namespace MachOBuilder
