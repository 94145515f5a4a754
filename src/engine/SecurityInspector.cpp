/*
 * Builds the security report of an app bundle: binaries, provisioning profile, transport settings,
 * privacy manifests and, last, the findings drawn from them. The shorter inspect() gathers the
 * file list and Info.plist and hands over to the longer one. A Mach-O file is mapped only as far
 * as its readers need: machOBytes() maps a small head, asks bytesNeeded() how much is required and
 * repeats with more until that is settled. A binary that cannot be mapped still gets an entry with
 * its path.
 */
#include "engine/SecurityInspector.h"

#include "engine/CodeSignatureReader.h"
#include "engine/MachOHardening.h"
#include "engine/ProvisioningProfileReader.h"
#include "engine/SecurityFindings.h"
#include "engine/SecurityPlists.h"

#include "formats/PlistReader.h"
#include "platform/Parallel.h"

#include <QtEndian>

#include <algorithm>
#include <vector>

namespace SecurityInspector {

namespace {

// Profiles are a few dozen kilobytes and manifests a few; anything far larger is not one.
constexpr std::int64_t maxProfileSize = 4 * 1024 * 1024;
constexpr std::int64_t maxManifestSize = 1024 * 1024;
// Enough for a thin header or the longest universal table considered, 8 + 64 * 32 = 2056 bytes, so
// a further round is needed only for load commands or for the data itself.
constexpr std::int64_t firstHead = 8 * 1024;

// Reads integers of either byte order from a view it does not own. u32() and u64() check nothing
// themselves, so has() must have covered the range first.
class Cursor {
public:
    Cursor(QByteArrayView bytes, bool bigEndian) : m_bytes(bytes), m_big(bigEndian) {}
    bool has(std::uint64_t offset, std::uint64_t size) const
    {
        // Subtracting after the first test avoids offset + size, which could wrap around for large
        // values taken from the file.
        return offset <= std::uint64_t(m_bytes.size()) && size <= std::uint64_t(m_bytes.size()) - offset;
    }
    std::uint32_t u32(std::uint64_t offset) const
    {
        const auto *p = reinterpret_cast<const uchar *>(m_bytes.data()) + offset;
        return m_big ? qFromBigEndian<std::uint32_t>(p) : qFromLittleEndian<std::uint32_t>(p);
    }
    std::uint64_t u64(std::uint64_t offset) const
    {
        const auto *p = reinterpret_cast<const uchar *>(m_bytes.data()) + offset;
        return m_big ? qFromBigEndian<std::uint64_t>(p) : qFromLittleEndian<std::uint64_t>(p);
    }

private:
    QByteArrayView m_bytes;
    bool m_big;
};

// Saturates instead of wrapping, so an absurd range asks for the whole file once machOBytes() caps
// it at the file size.
std::uint64_t end(std::uint64_t offset, std::uint64_t size)
{
    return size > UINT64_MAX - offset ? UINT64_MAX : offset + size;
}

std::optional<BytesNeeded> universalNeeds(QByteArrayView head, bool wide)
{
    const Cursor at(head, true);
    if (!at.has(0, 8))
        return BytesNeeded{8, false};
    const std::uint32_t count = std::min<std::uint32_t>(at.u32(4), 64);
    const std::uint64_t entry = wide ? 32 : 20;
    const std::uint64_t table = 8 + count * entry;
    if (!at.has(0, table))
        return BytesNeeded{table, false};
    // The slice the readers will choose, so that what is mapped is what they read.
    const std::optional<std::pair<std::uint64_t, std::uint64_t>> slice =
        MachOHardening::preferredSliceInTable(head);
    if (!slice)
        return std::nullopt;
    // The result is an end position counted from the start of the file, not a length: a slice at
    // 16384 of 100000 bytes needs 116384.
    return BytesNeeded{std::max(end(slice->first, slice->second), table), true};
}

// Finds the furthest file offset the load commands refer to. Until header and commands are both
// within head it answers with complete false, because the walk can only run over bytes that are
// there.
std::optional<BytesNeeded> thinNeeds(QByteArrayView head, bool big, bool is64)
{
    const Cursor at(head, big);
    const std::uint64_t headerSize = is64 ? 32 : 28;
    if (!at.has(0, headerSize))
        return BytesNeeded{headerSize, false};
    const std::uint32_t commands = at.u32(16);
    const std::uint64_t commandsEnd = headerSize + at.u32(20);
    if (!at.has(0, commandsEnd))
        return BytesNeeded{commandsEnd, false};
    std::uint64_t needed = commandsEnd;
    std::uint64_t offset = headerSize;
    for (std::uint32_t i = 0; i < commands && offset + 8 <= commandsEnd; ++i) {
        const std::uint32_t command = at.u32(offset);
        const std::uint32_t size = at.u32(offset + 4);
        // A size below 8 cannot hold the command's own two fields, and zero would leave the walk
        // on the spot. The loop ends there and keeps the needs found so far.
        if (size < 8 || !at.has(offset, size) || offset + size > commandsEnd)
            break;
        const auto pair = [&](std::uint64_t field) {
            if (field + 8 <= size)
                needed = std::max(needed, end(at.u32(offset + field), at.u32(offset + field + 4)));
        };
        switch (command) {
        case 0x2: // LC_SYMTAB: symbols, then strings
            if (size >= 24) {
                const std::uint64_t entry = is64 ? 16 : 12;
                // Widened to 64 bits before multiplying, since a 32-bit count times 16 can exceed
                // 32 bits. In a 64-bit file, 1000 symbols at 32768 reach to 48768.
                needed = std::max(needed, end(at.u32(offset + 8), std::uint64_t(at.u32(offset + 12)) * entry));
                pair(16);
            }
            break;
        case 0xB: // LC_DYSYMTAB: the indirect symbols
            if (size >= 64)
                needed = std::max(needed, end(at.u32(offset + 56), std::uint64_t(at.u32(offset + 60)) * 4));
            break;
        case 0x22:
        case 0x80000022: // LC_DYLD_INFO(_ONLY): rebase, bind, weak bind, lazy bind, export
            for (std::uint64_t field = 8; field <= 40; field += 8)
                pair(field);
            break;
        case 0x1D:         // LC_CODE_SIGNATURE
        case 0x80000033:   // LC_DYLD_EXPORTS_TRIE
        case 0x80000034:   // LC_DYLD_CHAINED_FIXUPS
            pair(8);
            break;
        case 0x19: // LC_SEGMENT_64 "__LINKEDIT"
            if (size >= 72 && head.sliced(qsizetype(offset + 8), 16).startsWith("__LINKEDIT"))
                needed = std::max(needed, end(at.u64(offset + 40), at.u64(offset + 48)));
            break;
        case 0x1: // LC_SEGMENT "__LINKEDIT"
            if (size >= 56 && head.sliced(qsizetype(offset + 8), 16).startsWith("__LINKEDIT"))
                needed = std::max(needed, end(at.u32(offset + 32), at.u32(offset + 36)));
            break;
        default:
            break;
        }
        offset += size;
    }
    return BytesNeeded{needed, true};
}

// The bytes of a Mach-O file its security reading needs, read no further than that.
std::unique_ptr<FileBytes> machOBytes(const BundleFiles &bundle, const QString &relative)
{
    const std::optional<std::int64_t> size = bundle.fileSize(relative);
    if (!size)
        return nullptr;
    std::int64_t wanted = std::min(firstHead, *size);
    for (int round = 0; round < 8; ++round) {
        std::unique_ptr<FileBytes> file = bundle.mapHead(relative, wanted);
        if (!file)
            return nullptr;
        const std::optional<BytesNeeded> needed = bytesNeeded(file->bytes());
        if (!needed)
            return file; // no Mach-O file: the readers say so themselves
        // Capped while still unsigned, so that a saturated value cannot turn negative in the cast.
        const std::int64_t bytes = std::int64_t(std::min<std::uint64_t>(needed->bytes, std::uint64_t(*size)));
        if (bytes <= file->bytes().size())
            return file;
        if (needed->complete || bytes >= *size)
            return bytes >= *size ? bundle.map(relative) : bundle.mapHead(relative, bytes);
        // At least doubling keeps the rounds few. With 20000 bytes of commands in a 64-bit file
        // the second round asks for 20032 bytes, as that is more than 16384.
        wanted = std::max(bytes, wanted * 2);
    }
    return bundle.map(relative);
}

BinarySecurity readBinary(const BundleFiles &bundle, const QString &relative)
{
    BinarySecurity binary;
    if (const std::unique_ptr<FileBytes> file = machOBytes(bundle, relative)) {
        const QByteArrayView bytes = file->bytes();
        if (std::optional<BinarySecurity> hardening = MachOHardening::read(bytes))
            binary = std::move(*hardening);
        binary.signature = CodeSignatureReader::read(bytes, MachOHardening::preferredSlice(bytes).value_or(0));
    }
    // Set after the hardening result, which replaces the whole struct; the path is filled in even
    // when nothing could be mapped.
    binary.path = relative;
    return binary;
}

bool isPrivacyManifest(const QString &relative)
{
    return relative == QLatin1String("PrivacyInfo.xcprivacy") ||
           relative.endsWith(QLatin1String("/PrivacyInfo.xcprivacy"));
}

std::optional<QByteArray> readLimited(const BundleFiles &bundle, const QString &relative, std::int64_t limit)
{
    // One byte beyond the limit tells a file of exactly limit bytes, which is accepted, from a
    // larger one.
    std::optional<QByteArray> bytes = bundle.read(relative, limit + 1);
    if (bytes && bytes->size() > limit)
        return QByteArray(); // read as malformed, like any other unreadable content
    return bytes;
}

} // namespace

// Tells how much of a file must be at hand. No value means it is not handled as Mach-O; complete
// false means to ask again with at least that many bytes; complete true makes the number final.
std::optional<BytesNeeded> bytesNeeded(QByteArrayView head)
{
    if (head.size() < 4)
        return BytesNeeded{4, false};
    // Read as big-endian whatever the file, so the constant also tells the byte order: the bytes
    // CF FA ED FE mark a little-endian 64-bit file.
    const std::uint32_t magic = qFromBigEndian<std::uint32_t>(head.data());
    switch (magic) {
    case 0xCAFEBABE:
        return universalNeeds(head, false);
    case 0xCAFEBABF:
        return universalNeeds(head, true);
    case 0xFEEDFACE:
        return thinNeeds(head, true, false);
    case 0xFEEDFACF:
        return thinNeeds(head, true, true);
    case 0xCEFAEDFE:
        return thinNeeds(head, false, false);
    case 0xCFFAEDFE:
        return thinNeeds(head, false, true);
    default:
        return std::nullopt;
    }
}

SecurityReport inspect(const BundleFiles &bundle, const QStringList &rels, const PlistValue &info,
                       const QStringList &machOPaths, const QStringList &hosts)
{
    SecurityReport report;
    // Sized beforehand so that each result lands at its path's index, whatever order the slices
    // finish in. The order matters: the findings take the first binary as the main executable.
    std::vector<BinarySecurity> binaries(size_t(machOPaths.size()));
    // Big binaries are decompressed in full; a few at a time keeps that quick without holding many.
    Parallel::forSlices(machOPaths.size(), 2, [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            binaries[size_t(i)] = readBinary(bundle, machOPaths[i]);
    });
    for (BinarySecurity &binary : binaries)
        report.binaries.append(std::move(binary));

    const QString profilePath = QStringLiteral("embedded.mobileprovision");
    if (bundle.fileSize(profilePath)) {
        const std::optional<QByteArray> bytes = readLimited(bundle, profilePath, maxProfileSize);
        report.profile = ProvisioningProfileReader::read(bytes.value_or(QByteArray()));
    }
    report.transport = SecurityPlists::transportSecurity(info);
    for (const QString &relative : rels) {
        if (!isPrivacyManifest(relative) || !bundle.fileSize(relative))
            continue;
        const std::optional<QByteArray> bytes = readLimited(bundle, relative, maxManifestSize);
        PrivacyManifest manifest = SecurityPlists::privacyManifest(QByteArrayView(bytes.value_or(QByteArray())));
        manifest.path = relative;
        report.privacy.append(std::move(manifest));
    }
    // Must come last, as it reads the binaries, profile, transport settings and manifests filled
    // in above.
    report.findings = SecurityFindings::derive(report, hosts);
    return report;
}

SecurityReport inspect(const BundleFiles &bundle, const QStringList &machOPaths, const QStringList &hosts)
{
    // Stays an empty dictionary when Info.plist is missing or holds something else. The braces
    // matter: with Dictionary() in their place the line would declare a function.
    PlistValue info(PlistValue::Dictionary{});
    if (const std::unique_ptr<FileBytes> file = bundle.map(QStringLiteral("Info.plist"))) {
        if (std::optional<PlistValue> value = PlistReader::parse(file->bytes()); value && value->isDictionary())
            info = std::move(*value);
    }
    return inspect(bundle, bundle.list(), info, machOPaths, hosts);
}

} // namespace SecurityInspector
