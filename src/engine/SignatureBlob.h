#pragma once

#include "SecurityReport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// The pieces of an embedded code signature, each read from its own blob: CodeDirectories, DER
// entitlements and the CMS wrapper. Blobs are big-endian; every read is bounds-checked.
namespace SignatureBlob {

inline constexpr std::uint32_t superBlobMagic = 0xFADE0CC0;
inline constexpr std::uint32_t codeDirectoryMagic = 0xFADE0C02;
inline constexpr std::uint32_t requirementsMagic = 0xFADE0C01;
inline constexpr std::uint32_t entitlementsXmlMagic = 0xFADE7171;
inline constexpr std::uint32_t entitlementsDerMagic = 0xFADE7172;
inline constexpr std::uint32_t cmsWrapperMagic = 0xFADE0B01;

inline constexpr std::uint8_t hashSha1 = 1;
inline constexpr std::uint8_t hashSha256 = 2;
inline constexpr std::uint8_t hashSha256Truncated = 3;
inline constexpr std::uint8_t hashSha384 = 4;

// 0 when the four bytes at `offset` are not all inside `data`.
std::uint32_t be32(QByteArrayView data, std::uint64_t offset);

struct CodeDirectory {
    QByteArrayView blob; // the whole CodeDirectory, its declared length
    std::uint32_t version = 0;
    std::uint32_t flags = 0;
    std::uint32_t hashOffset = 0;
    std::uint32_t codeSlots = 0;
    std::uint32_t codeLimit = 0;
    std::uint8_t hashSize = 0;
    std::uint8_t hashType = 0;
    std::uint8_t pageSizeLog2 = 0;
    QString identifier;
    QString teamId;
    bool malformed = false; // readable, but a field pointed outside the blob
};

// Nothing when `blob` (starting at its magic) is too short for the fixed header or not a CodeDirectory.
std::optional<CodeDirectory> parseCodeDirectory(QByteArrayView blob);
// How good a CodeDirectory's hash is, for picking the one to report: higher is better, 0 unknown.
int hashRank(std::uint8_t hashType);
QString hashTypeName(std::uint8_t hashType);
QStringList flagNames(std::uint32_t flags);
// The digest of `data` by a CodeDirectory hash type (sha256-truncated gives the full sha256); empty for
// an unknown type.
QByteArray digest(std::uint8_t hashType, QByteArrayView data);
// The stored hashes of the first code pages against the slice's bytes (`slice` from the slice's first
// byte to the end of the file). Nothing when a page or a hash is not all there or the hash is unknown.
std::optional<bool> checkPages(const CodeDirectory &directory, QByteArrayView slice, int maxPages = 4);

// Entitlements in their DER form (the blob's payload): a version and a dictionary of UTF8String keys to
// booleans, integers, strings, arrays and dictionaries (or that dictionary alone, as some signing tools
// write it). Keys keep the blob's order, which DER sorts. Nothing when it cannot be read.
std::optional<PlistValue> decodeDerEntitlements(QByteArrayView der);

// The certificates of a CMS SignedData (the wrapper blob's payload), the signer first and then its
// issuers, then the rest in the order of the blob. Nothing when the bytes are not a CMS structure.
std::optional<QList<SigningCertificate>> cmsCertificates(QByteArrayView der);

} // namespace SignatureBlob
