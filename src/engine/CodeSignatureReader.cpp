/*
 * Turns the signature data embedded in a Mach-O slice into a CodeSignature. read() narrows the
 * file to one slice, findCodeSignature() walks its load commands to locate the blob, and
 * readSuperBlob() sorts the blob's parts by their magic. read() then fills the result from the
 * chosen CodeDirectory, the entitlements and the certificates. Damage met on the way sets
 * `malformed` while the fields that could be read are kept, so callers must look at that flag as
 * well as at `present`.
 */
#include "engine/CodeSignatureReader.h"

#include "engine/MachOHardening.h"

#include "engine/MachOReader.h"
#include "engine/SignatureBlob.h"
#include "formats/PlistReader.h"

#include <algorithm>

namespace CodeSignatureReader {

namespace {

using SignatureBlob::be32;

constexpr std::uint32_t lcCodeSignature = 0x1D;

constexpr std::uint64_t blobHeaderSize = 8;
constexpr std::uint64_t superBlobHeaderSize = 12;
constexpr std::uint64_t indexEntrySize = 8;
// The blob count comes from the file, so this cap bounds the index walk whatever the header
// claims.
constexpr std::uint32_t maxBlobs = 64;
constexpr qsizetype cdhashLength = 20;

// Slots of the CodeDirectories: the primary one, then the alternates of other hash types.
constexpr std::uint32_t slotCodeDirectory = 0;
constexpr std::uint32_t slotAlternatesFirst = 0x1000;
// Exclusive end: alternates occupy slots 0x1000 to 0x1004.
constexpr std::uint32_t slotAlternatesEnd = 0x1005;

// Subtracts instead of adding offset and length, so that huge values cannot wrap around and pass.
// With 100 bytes, offset 96 and length 8 the second test is 8 <= 4, which fails.
bool fits(QByteArrayView data, std::uint64_t offset, std::uint64_t length)
{
    const auto size = static_cast<std::uint64_t>(data.size());
    return offset <= size && length <= size - offset;
}

struct LinkEditData {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
};

// The LC_CODE_SIGNATURE command of a thin slice; nothing when the slice has none or is no Mach-O.
std::optional<LinkEditData> findCodeSignature(QByteArrayView slice)
{
    bool littleEndian = false;
    std::uint64_t headerSize = 0;
    // The magic is read as big-endian whatever the file's byte order, so a byte-swapped value
    // reveals a little-endian file. The 64-bit header is 32 bytes, four more than the 32-bit one,
    // and the load commands start right after it.
    switch (be32(slice, 0)) {
    case 0xFEEDFACE:
        headerSize = 28;
        break;
    case 0xFEEDFACF:
        headerSize = 32;
        break;
    case 0xCEFAEDFE:
        littleEndian = true;
        headerSize = 28;
        break;
    case 0xCFFAEDFE:
        littleEndian = true;
        headerSize = 32;
        break;
    default:
        return std::nullopt;
    }
    if (!fits(slice, 0, headerSize))
        return std::nullopt;
    const std::uint32_t count =
        std::min(MachOReader::u32(slice, 16, littleEndian), MachOReader::maxLoadCommands);
    std::uint64_t cursor = headerSize;
    for (std::uint32_t index = 0; index < count; ++index) {
        if (!fits(slice, cursor, 8))
            break;
        const std::uint32_t cmd = MachOReader::u32(slice, cursor, littleEndian);
        const std::uint32_t cmdSize = MachOReader::u32(slice, cursor + 4, littleEndian);
        // A command smaller than its own 8-byte header ends the walk. Without this a size of 0
        // would leave the cursor in place and read the same command again until the count ran out.
        if (cmdSize < 8 || !fits(slice, cursor, cmdSize))
            break;
        // The command's data offset and size follow its 8-byte header, hence the minimum of 16
        // bytes. The offset counts from the start of the slice, not of the file.
        if (cmd == lcCodeSignature && cmdSize >= 16)
            return LinkEditData{MachOReader::u32(slice, cursor + 8, littleEndian),
                                MachOReader::u32(slice, cursor + 12, littleEndian)};
        cursor += cmdSize;
    }
    return std::nullopt;
}

// What the index walk collected. The entitlement and CMS members are views into the caller's
// bytes, without the blob header, and stay valid only as long as those bytes do.
struct Blobs {
    std::optional<SignatureBlob::CodeDirectory> best;
    std::optional<QByteArrayView> xmlEntitlements;
    std::optional<QByteArrayView> derEntitlements;
    std::optional<QByteArrayView> cms;
    bool malformed = false;
};

// Walks the SuperBlob's index; a lying entry marks the whole malformed and is skipped.
Blobs readSuperBlob(QByteArrayView data)
{
    Blobs blobs;
    if (be32(data, 0) != SignatureBlob::superBlobMagic || !fits(data, 0, superBlobHeaderSize)) {
        blobs.malformed = true;
        return blobs;
    }
    const std::uint32_t length = be32(data, 4);
    if (length < superBlobHeaderSize || length > data.size())
        blobs.malformed = true;
    // When the stated length is unusable, the walk goes on over all the data at hand, so intact
    // entries are still found.
    const QByteArrayView super =
        length >= superBlobHeaderSize && length <= data.size() ? data.first(length) : data;
    std::uint32_t count = be32(super, 8);
    if (count > maxBlobs) {
        blobs.malformed = true;
        count = maxBlobs;
    }
    if (!fits(super, superBlobHeaderSize, indexEntrySize * count)) {
        blobs.malformed = true;
        // Keeps the entries that are really there. A 44-byte blob claiming 5 entries has room for
        // (44 - 12) / 8 = 4. The subtraction cannot go below zero, since at least 12 bytes were
        // required above.
        count = static_cast<std::uint32_t>((super.size() - superBlobHeaderSize) / indexEntrySize);
    }
    const std::uint64_t indexEnd = superBlobHeaderSize + indexEntrySize * count;
    for (std::uint32_t index = 0; index < count; ++index) {
        const std::uint64_t entry = superBlobHeaderSize + indexEntrySize * index;
        const std::uint32_t type = be32(super, entry);
        const std::uint32_t offset = be32(super, entry + 4);
        const std::uint32_t blobLength = be32(super, offset + 4);
        // A blob may not start inside the header or the index. With 3 entries the index ends at 12
        // + 3 * 8 = 36, so an offset of 20 is refused. The length includes the blob's own 8-byte
        // header, which is why smaller values are refused and the payload slice below stays in
        // range.
        if (offset < indexEnd || !fits(super, offset, blobHeaderSize) || blobLength < blobHeaderSize ||
            !fits(super, offset, blobLength)) {
            blobs.malformed = true;
            continue;
        }
        const QByteArrayView blob = super.sliced(offset, blobLength);
        const QByteArrayView payload = blob.sliced(blobHeaderSize);
        // The blob's own magic decides what it is; the slot type from the index is consulted only
        // for CodeDirectories.
        switch (be32(blob, 0)) {
        case SignatureBlob::codeDirectoryMagic: {
            if (type != slotCodeDirectory && (type < slotAlternatesFirst || type >= slotAlternatesEnd))
                break;
            std::optional<SignatureBlob::CodeDirectory> directory = SignatureBlob::parseCodeDirectory(blob);
            if (!directory) {
                blobs.malformed = true;
                break;
            }
            // The highest-ranked hash type wins, wherever it stands in the index. On equal rank
            // the earlier directory stays.
            if (!blobs.best ||
                SignatureBlob::hashRank(directory->hashType) > SignatureBlob::hashRank(blobs.best->hashType))
                blobs.best = std::move(directory);
            break;
        }
        case SignatureBlob::entitlementsXmlMagic:
            // The first blob of a kind is kept and later duplicates are ignored, without marking
            // the signature malformed.
            if (!blobs.xmlEntitlements)
                blobs.xmlEntitlements = payload;
            break;
        case SignatureBlob::entitlementsDerMagic:
            if (!blobs.derEntitlements)
                blobs.derEntitlements = payload;
            break;
        case SignatureBlob::cmsWrapperMagic:
            if (!blobs.cms)
                blobs.cms = payload;
            break;
        default: // requirements and blobs this reader has no use for
            break;
        }
    }
    return blobs;
}

} // namespace

CodeSignature read(QByteArrayView file, std::uint64_t sliceOffset)
{
    CodeSignature result;
    if (sliceOffset > static_cast<std::uint64_t>(file.size()))
        return result;
    QByteArrayView slice = file.sliced(static_cast<qsizetype>(sliceOffset));
    // Handed a whole universal file, read its preferred slice (its offsets count from the fat header).
    if (const std::optional<std::uint64_t> nested = MachOHardening::preferredSliceInTable(slice)
                                                        ? MachOHardening::preferredSlice(slice)
                                                        : std::nullopt) {
        if (*nested > static_cast<std::uint64_t>(slice.size()))
            return result;
        slice = slice.sliced(static_cast<qsizetype>(*nested));
    }
    const std::optional<LinkEditData> command = findCodeSignature(slice);
    if (!command)
        return result;
    // From here on the slice counts as signed, even if nothing behind the command can be read.
    // Earlier returns leave `present` at its default.
    result.present = true;
    if (!fits(slice, command->offset, superBlobHeaderSize)) {
        result.malformed = true;
        return result;
    }
    QByteArrayView data = slice.sliced(command->offset);
    if (data.size() < command->size)
        result.malformed = true; // the blob runs past the end of the file: read what is there
    else
        data.truncate(command->size);

    // `data` is now limited to the size stated by the command, or to the end of the slice if that
    // comes first. Offsets inside the SuperBlob count from its start.
    const Blobs blobs = readSuperBlob(data);
    result.malformed = result.malformed || blobs.malformed;
    if (!blobs.best) {
        result.malformed = true;
        return result;
    }

    const SignatureBlob::CodeDirectory &directory = *blobs.best;
    result.malformed = result.malformed || directory.malformed;
    result.identifier = directory.identifier;
    result.teamId = directory.teamId;
    result.version = directory.version;
    result.hashType = SignatureBlob::hashTypeName(directory.hashType);
    result.flags = SignatureBlob::flagNames(directory.flags);
    // Like the system's own, the cdhash is the CodeDirectory's hash cut to 20 bytes.
    const QByteArray hash = SignatureBlob::digest(directory.hashType, directory.blob);
    // A 32-byte SHA-256 digest is cut to 20 bytes and so gives 40 hex digits. An empty digest
    // leaves the cdhash unset.
    if (!hash.isEmpty())
        result.cdhash = QString::fromLatin1(hash.first(std::min(hash.size(), cdhashLength)).toHex());
    // Takes the slice and not the signature data, because the hashed code pages lie outside the
    // signature blob.
    result.pagesMatch = SignatureBlob::checkPages(directory, slice);

    // XML takes precedence, and DER is decoded only when there is no XML blob at all. XML that
    // does not parse to a dictionary marks the signature malformed and does not fall back to DER.
    if (blobs.xmlEntitlements) {
        std::optional<PlistValue> entitlements = PlistReader::parse(*blobs.xmlEntitlements);
        if (entitlements && entitlements->isDictionary())
            result.entitlements = std::move(entitlements);
        else
            result.malformed = true;
    } else if (blobs.derEntitlements) {
        result.entitlements = SignatureBlob::decodeDerEntitlements(*blobs.derEntitlements);
        if (!result.entitlements)
            result.malformed = true;
    }

    // An ad hoc signature carries an empty wrapper.
    if (blobs.cms && !blobs.cms->isEmpty()) {
        if (std::optional<QList<SigningCertificate>> certificates =
                SignatureBlob::cmsCertificates(*blobs.cms))
            result.certificates = std::move(*certificates);
        else
            result.malformed = true;
    }
    return result;
}

} // namespace CodeSignatureReader
