/*
 * Decodes the separate blobs of a code signature into report values, without state shared between
 * calls. parseCodeDirectory reads the fixed header and records bad offsets in a flag, and
 * checkPages then hashes the first code pages and compares them with the slots that header
 * describes. decodeDerEntitlements walks DER recursively through DerReader, under a depth limit
 * and a value budget. cmsCertificates lets OpenSSL parse the wrapper, then puts the certificates
 * in chain order. The views in CodeDirectory and DerReader::Element point into the caller's bytes,
 * so those bytes must outlive them.
 */
#include "engine/SignatureBlob.h"

#include "engine/MachOReader.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <QDate>
#include <QTime>

#include <algorithm>
#include <ctime>
#include <memory>

namespace SignatureBlob {

namespace {

constexpr std::uint64_t codeDirectoryHeaderSize = 44;
constexpr std::uint32_t versionWithScatter = 0x20100;
constexpr std::uint32_t versionWithTeam = 0x20200;
// Byte position of the team offset, which lies past the 44-byte minimum header, so it is read only
// when the version says it exists.
constexpr std::uint64_t teamOffsetField = 48;

// Nesting and value limits for DER entitlements: real ones are a few levels and a few hundred values.
constexpr int maxDerDepth = 64;
// The depth limit bounds recursion and this one bounds total work, since a wide but shallow list
// would pass the depth test.
constexpr int maxDerValues = 100000;
constexpr int maxCertificates = 16;

// Subtracting instead of adding offset and length avoids wraparound with huge values. For 100
// bytes, offset 90 and length 20, the test is 20 <= 10, so the range is refused; length 0 at
// offset 100 still fits.
bool fits(QByteArrayView data, std::uint64_t offset, std::uint64_t length)
{
    const auto size = static_cast<std::uint64_t>(data.size());
    return offset <= size && length <= size - offset;
}

const unsigned char *bytes(QByteArrayView data)
{
    return reinterpret_cast<const unsigned char *>(data.data());
}

// ---- DER entitlements ----

struct DerReader {
    // Shared by the whole recursion, so one reader decodes one tree. A dictionary entry costs two,
    // one for its pair and one for its value.
    int budget = maxDerValues;

    // One TLV at `p`: its class, tag, whether constructed, and its contents. Advances past it.
    struct Element {
        int tagClass = 0;
        int tag = 0;
        bool constructed = false;
        // Kept beside the contents because d2i_ASN1_INTEGER parses the header again and needs the
        // element from its first byte.
        const unsigned char *whole = nullptr; // header and contents
        long wholeLength = 0;
        QByteArrayView contents;
    };

    // Moves `p` and `remaining` together on success. On failure `p` is put back and `remaining` is
    // untouched, so the two still agree. The contents are a view, not a copy.
    static std::optional<Element> next(const unsigned char *&p, long &remaining)
    {
        if (remaining <= 0)
            return std::nullopt;
        const unsigned char *start = p;
        long length = 0;
        int tag = 0;
        int tagClass = 0;
        const int flags = ASN1_get_object(&p, &length, &tag, &tagClass, remaining);
        // 0x80: an error or a length past the end; 0x21: the indefinite form, which DER never uses.
        if ((flags & 0x80) != 0 || flags == 0x21) {
            ERR_clear_error();
            p = start;
            return std::nullopt;
        }
        // ASN1_get_object has moved `p` to the contents, so the difference is the header's size.
        // For 02 01 05 the header is 2 and the length 1, and `remaining` drops by 3.
        const long header = static_cast<long>(p - start);
        if (length < 0 || header > remaining || length > remaining - header) {
            p = start;
            return std::nullopt;
        }
        Element element{tagClass,
                        tag,
                        (flags & V_ASN1_CONSTRUCTED) != 0,
                        start,
                        header + length,
                        QByteArrayView(reinterpret_cast<const char *>(p), length)};
        p += length;
        remaining -= header + length;
        return element;
    }

    // The system's form tags a dictionary [CONTEXT 16]; some signing tools write a plain SET.
    static bool isDictionary(const Element &element)
    {
        return element.constructed && ((element.tagClass == V_ASN1_CONTEXT_SPECIFIC && element.tag == 16) ||
                                       (element.tagClass == V_ASN1_UNIVERSAL && element.tag == V_ASN1_SET));
    }

    // Dispatches on class and tag, and recurses through array and dictionary, which pass depth +
    // 1. An unsupported tag gives nothing, and that result travels up and rejects the whole tree
    // instead of dropping one value.
    std::optional<PlistValue> value(const Element &element, int depth)
    {
        // The outermost value has depth 0, so depth 64 is still accepted and depth 65 is refused.
        // The budget is charged before anything is decoded.
        if (--budget < 0 || depth > maxDerDepth)
            return std::nullopt;
        if (element.tagClass == V_ASN1_UNIVERSAL && !element.constructed) {
            switch (element.tag) {
            case V_ASN1_BOOLEAN:
                if (element.contents.size() != 1)
                    return std::nullopt;
                // A byte other than zero counts as true, not just DER's 0xFF.
                return PlistValue(element.contents[0] != 0);
            case V_ASN1_INTEGER:
                return integer(element);
            case V_ASN1_UTF8STRING:
            case V_ASN1_IA5STRING:
            case V_ASN1_PRINTABLESTRING:
                return PlistValue(QString::fromUtf8(element.contents));
            default:
                return std::nullopt;
            }
        }
        if (element.tagClass == V_ASN1_UNIVERSAL && element.constructed && element.tag == V_ASN1_SEQUENCE)
            return array(element.contents, depth);
        if (isDictionary(element))
            return dictionary(element.contents, depth);
        return std::nullopt;
    }

    // Tries the signed range first, then the unsigned one for values above INT64_MAX. Those are
    // stored as the same 64 bits with the flag set: 18446744073709551615 becomes -1 with true. A
    // number that fits neither range gives nothing.
    static std::optional<PlistValue> integer(const Element &element)
    {
        const unsigned char *p = element.whole;
        ASN1_INTEGER *parsed = d2i_ASN1_INTEGER(nullptr, &p, element.wholeLength);
        if (!parsed) {
            ERR_clear_error();
            return std::nullopt;
        }
        std::int64_t signedValue = 0;
        std::uint64_t unsignedValue = 0;
        std::optional<PlistValue> result;
        if (ASN1_INTEGER_get_int64(&signedValue, parsed) == 1)
            result = PlistValue(signedValue);
        else if (ASN1_INTEGER_get_uint64(&unsignedValue, parsed) == 1)
            result = PlistValue(PlistValue::Integer{static_cast<std::int64_t>(unsignedValue), true});
        // A failed signed attempt leaves an entry in OpenSSL's per-thread error queue even when
        // the unsigned one succeeds, so the queue is emptied on both paths.
        ERR_clear_error();
        ASN1_INTEGER_free(parsed);
        return result;
    }

    // Reads elements until the contents are used up, so empty contents give an empty array. One
    // unreadable item fails the array.
    std::optional<PlistValue> array(QByteArrayView contents, int depth)
    {
        PlistValue::Array items;
        const unsigned char *p = bytes(contents);
        long remaining = static_cast<long>(contents.size());
        while (remaining > 0) {
            const std::optional<Element> element = next(p, remaining);
            if (!element)
                return std::nullopt;
            std::optional<PlistValue> item = value(*element, depth + 1);
            if (!item)
                return std::nullopt;
            items.append(std::move(*item));
        }
        return PlistValue(items);
    }

    // A dictionary is a set of SEQUENCE { UTF8String key, value }.
    std::optional<PlistValue> dictionary(QByteArrayView contents, int depth)
    {
        PlistValue::Dictionary entries;
        const unsigned char *p = bytes(contents);
        long remaining = static_cast<long>(contents.size());
        while (remaining > 0) {
            const std::optional<Element> pair = next(p, remaining);
            // The budget test comes last, so an entry is charged only once it has proved to be a
            // SEQUENCE.
            if (!pair || pair->tagClass != V_ASN1_UNIVERSAL || !pair->constructed ||
                pair->tag != V_ASN1_SEQUENCE || --budget < 0)
                return std::nullopt;
            const unsigned char *q = bytes(pair->contents);
            long left = static_cast<long>(pair->contents.size());
            const std::optional<Element> key = next(q, left);
            if (!key || key->tagClass != V_ASN1_UNIVERSAL || key->constructed ||
                key->tag != V_ASN1_UTF8STRING)
                return std::nullopt;
            const std::optional<Element> item = next(q, left);
            // After the key and the value nothing may be left in the pair; a third element makes
            // the dictionary unreadable.
            if (!item || left != 0)
                return std::nullopt;
            std::optional<PlistValue> decoded = value(*item, depth + 1);
            if (!decoded)
                return std::nullopt;
            // Entries are appended in the order read, and a repeated key is not merged here.
            entries.append({QString::fromUtf8(key->contents), std::move(*decoded)});
        }
        return PlistValue(entries);
    }
};

// ---- certificates ----

struct StackFree {
    // Releases a reference on each certificate as well as the stack itself, matching
    // CMS_get1_certs, which hands out both.
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo *cms) const { CMS_ContentInfo_free(cms); }
};
struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};

QString nameEntry(const X509_NAME *name, int nid)
{
    // Starting at -1 searches from the first entry, so a name with several entries of this kind
    // yields the first one.
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    if (index < 0)
        return {};
    const ASN1_STRING *data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    // OpenSSL allocates this buffer on success. The text is copied into a QString before the
    // buffer is freed.
    unsigned char *utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, data);
    if (length < 0) {
        ERR_clear_error();
        return {};
    }
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
    OPENSSL_free(utf8);
    return text;
}

QString wholeName(const X509_NAME *name)
{
    // With ESC_MSB cleared from the flags, non-ASCII characters come out as UTF-8 instead of
    // backslash escapes, which fromUtf8 then reads directly.
    const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return {};
    // Points into the BIO's own memory, so it must be copied before `bio` goes out of scope, and
    // it is not freed separately.
    char *text = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &text);
    return length > 0 ? QString::fromUtf8(text, length) : QString();
}

QDateTime timeOf(const ASN1_TIME *time)
{
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1) {
        ERR_clear_error();
        return {};
    }
    // tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 is January 2024. A
    // null or unparsable time has already returned an invalid QDateTime.
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

SigningCertificate describe(X509 *certificate)
{
    const X509_NAME *subject = X509_get_subject_name(certificate);
    const X509_NAME *issuer = X509_get_issuer_name(certificate);
    SigningCertificate result;
    result.commonName = nameEntry(subject, NID_commonName);
    result.organization = nameEntry(subject, NID_organizationName);
    result.issuer = nameEntry(issuer, NID_commonName);
    // An issuer without a common name is shown by its full distinguished name, so the field is not
    // left blank merely for lack of that entry.
    if (result.issuer.isEmpty())
        result.issuer = wholeName(issuer);
    result.notBefore = timeOf(X509_get0_notBefore(certificate));
    result.notAfter = timeOf(X509_get0_notAfter(certificate));
    return result;
}

} // namespace

std::uint32_t be32(QByteArrayView data, std::uint64_t offset)
{
    return MachOReader::u32(data, offset, false);
}

// Gives nothing only for a wrong magic or fewer than 44 bytes. Later problems set `malformed` and
// parsing goes on, so the caller still gets the fields that could be read.
std::optional<CodeDirectory> parseCodeDirectory(QByteArrayView blob)
{
    if (be32(blob, 0) != codeDirectoryMagic || !fits(blob, 0, codeDirectoryHeaderSize))
        return std::nullopt;
    CodeDirectory directory;
    const std::uint32_t length = be32(blob, 4);
    // A bad declared length falls back to all the bytes given. Either way `cd` holds at least 44
    // bytes, which the unchecked byte reads at 36, 37 and 39 rely on.
    if (length < codeDirectoryHeaderSize || length > blob.size()) {
        directory.malformed = true;
        directory.blob = blob;
    } else {
        directory.blob = blob.first(length);
    }
    const QByteArrayView cd = directory.blob;
    directory.version = be32(cd, 8);
    directory.flags = be32(cd, 12);
    directory.hashOffset = be32(cd, 16);
    const std::uint32_t identOffset = be32(cd, 20);
    directory.codeSlots = be32(cd, 28);
    directory.codeLimit = be32(cd, 32);
    const auto byte = [&](qsizetype at) { return static_cast<std::uint8_t>(cd[at]); };
    directory.hashSize = byte(36);
    directory.hashType = byte(37);
    directory.pageSizeLog2 = byte(39);

    // An identifier starting inside the fixed header or past the end is left empty. The string
    // search is bounded by the end of the blob.
    if (identOffset < codeDirectoryHeaderSize || identOffset >= cd.size())
        directory.malformed = true;
    else
        directory.identifier = MachOReader::cString(cd, identOffset, cd.size());
    if (directory.version >= versionWithTeam) {
        const std::uint32_t teamOffset = be32(cd, teamOffsetField);
        // Zero means that no team is recorded, which is not an error. Any other offset must lie
        // past the field itself, so 52 is the lowest accepted.
        if (teamOffset != 0) {
            if (teamOffset < teamOffsetField + 4 || teamOffset >= cd.size())
                directory.malformed = true;
            else
                directory.teamId = MachOReader::cString(cd, teamOffset, cd.size());
        }
    }
    if (directory.version >= versionWithScatter && !fits(cd, 0, teamOffsetField))
        directory.malformed = true;
    // The product is taken in 64 bits, where a 32-bit count times an 8-bit size cannot overflow.
    // With hashOffset 200, 10 slots and 32-byte hashes, the blob must hold at least 520 bytes.
    if (!fits(cd, directory.hashOffset, std::uint64_t(directory.codeSlots) * directory.hashSize))
        directory.malformed = true;
    return directory;
}

// Type numbers cannot be compared directly: truncated sha256 is type 3 but ranks below full
// sha256, which is type 2.
int hashRank(std::uint8_t hashType)
{
    switch (hashType) {
    case hashSha384:
        return 4;
    case hashSha256:
        return 3;
    case hashSha256Truncated:
        return 2;
    case hashSha1:
        return 1;
    default:
        return 0;
    }
}

QString hashTypeName(std::uint8_t hashType)
{
    switch (hashType) {
    case hashSha1:
        return QStringLiteral("sha1");
    case hashSha256:
        return QStringLiteral("sha256");
    case hashSha256Truncated:
        return QStringLiteral("sha256-truncated");
    case hashSha384:
        return QStringLiteral("sha384");
    default:
        return QString::number(hashType);
    }
}

// Known names come first in table order, then each unknown bit as hex from low to high. For
// 0x10042 the result is "adhoc", "runtime", "0x40".
QStringList flagNames(std::uint32_t flags)
{
    static constexpr std::pair<std::uint32_t, const char *> names[] = {
        {0x1, "host"},           {0x2, "adhoc"},
        {0x4, "get-task-allow"}, {0x8, "installer"},
        {0x10, "forced-lv"},     {0x20, "invalid-allowed"},
        {0x100, "hard"},         {0x200, "kill"},
        {0x400, "expires"},      {0x800, "restrict"},
        {0x1000, "enforcement"}, {0x2000, "library-validation"},
        {0x10000, "runtime"},    {0x20000, "linker-signed"},
    };
    QStringList result;
    std::uint32_t known = 0;
    for (const auto &[bit, name] : names) {
        known |= bit;
        if (flags & bit)
            result.append(QString::fromLatin1(name));
    }
    // Shifting the top bit out of the unsigned value gives 0, which ends the loop after all 32
    // bits.
    for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
        if ((flags & bit) && !(known & bit))
            result.append(QStringLiteral("0x") + QString::number(bit, 16));
    }
    return result;
}

QByteArray digest(std::uint8_t hashType, QByteArrayView data)
{
    const EVP_MD *md = nullptr;
    switch (hashType) {
    case hashSha1:
        md = EVP_sha1();
        break;
    case hashSha256:
    case hashSha256Truncated:
        md = EVP_sha256();
        break;
    case hashSha384:
        md = EVP_sha384();
        break;
    default:
        return {};
    }
    // Sized for the largest digest OpenSSL produces, then cut to the length it reports.
    QByteArray out(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    if (EVP_Digest(data.data(), static_cast<std::size_t>(data.size()),
                   reinterpret_cast<unsigned char *>(out.data()), &length, md, nullptr) != 1) {
        ERR_clear_error();
        return {};
    }
    out.truncate(length);
    return out;
}

// True when all the examined pages match, false at the first mismatch, nothing when a comparison
// cannot be made. Pages go in order, so a mismatch on page 0 is reported even if page 1 is
// missing. True covers at most `maxPages` pages, not the whole code.
std::optional<bool> checkPages(const CodeDirectory &directory, QByteArrayView slice, int maxPages)
{
    // A zero hash size must stop here, because comparing two empty hashes would count as a match.
    if (directory.codeSlots == 0 || directory.codeLimit == 0 || directory.hashSize == 0 ||
        directory.pageSizeLog2 >= 32)
        return std::nullopt;
    // A page size of 0 means one page over the whole code.
    const std::uint64_t pageSize =
        directory.pageSizeLog2 == 0 ? directory.codeLimit : std::uint64_t(1) << directory.pageSizeLog2;
    const QByteArrayView cd = directory.blob;
    const std::uint32_t pages = std::min<std::uint32_t>(directory.codeSlots, maxPages);
    for (std::uint32_t page = 0; page < pages; ++page) {
        // With 4096-byte pages and a codeLimit of 10000, pages start at 0, 4096 and 8192, and the
        // last covers only 1808 bytes. A fourth slot would start at 12288, past the code, and
        // gives nothing.
        const std::uint64_t start = page * pageSize;
        if (start >= directory.codeLimit)
            return std::nullopt;
        const std::uint64_t length = std::min<std::uint64_t>(pageSize, directory.codeLimit - start);
        const std::uint64_t slot = directory.hashOffset + std::uint64_t(page) * directory.hashSize;
        if (!fits(slice, start, length) || !fits(cd, slot, directory.hashSize))
            return std::nullopt;
        const QByteArray actual = digest(directory.hashType, slice.sliced(start, length));
        // An unknown hash type yields an empty digest and ends here. A longer digest is fine: a
        // 20-byte truncated slot is compared with the first 20 of sha256's 32 bytes.
        if (actual.size() < directory.hashSize)
            return std::nullopt;
        if (QByteArrayView(actual).first(directory.hashSize) != cd.sliced(slot, directory.hashSize))
            return false;
    }
    return true;
}

std::optional<PlistValue> decodeDerEntitlements(QByteArrayView der)
{
    const unsigned char *p = bytes(der);
    long remaining = static_cast<long>(der.size());
    // [APPLICATION 16] { INTEGER version, [CONTEXT 16] dictionary }, or the bare dictionary.
    const std::optional<DerReader::Element> outer = DerReader::next(p, remaining);
    // The bare form is recognised by its tag, and its depth counts from 0 just as in the wrapped
    // form.
    if (outer && DerReader::isDictionary(*outer)) {
        DerReader reader;
        return reader.value(*outer, 0);
    }
    if (!outer || outer->tagClass != V_ASN1_APPLICATION || !outer->constructed || outer->tag != 16)
        return std::nullopt;
    const unsigned char *q = bytes(outer->contents);
    long left = static_cast<long>(outer->contents.size());
    const std::optional<DerReader::Element> version = DerReader::next(q, left);
    // Only the version's type is checked; its number does not affect decoding.
    if (!version || version->tagClass != V_ASN1_UNIVERSAL || version->tag != V_ASN1_INTEGER)
        return std::nullopt;
    const std::optional<DerReader::Element> body = DerReader::next(q, left);
    if (!body || left != 0)
        return std::nullopt;
    DerReader reader;
    std::optional<PlistValue> value = reader.value(*body, 0);
    // The reader would also accept a string or an array as the body, so the dictionary type is
    // enforced here.
    if (!value || !value->isDictionary())
        return std::nullopt;
    return value;
}

std::optional<QList<SigningCertificate>> cmsCertificates(QByteArrayView der)
{
    const unsigned char *p = bytes(der);
    const std::unique_ptr<CMS_ContentInfo, CmsFree> cms(
        d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        ERR_clear_error();
        return std::nullopt;
    }
    // Owns the references that the raw pointers in `certificates` and `ordered` borrow, so it must
    // live until describe has run. A structure without certificates gives an empty list, not
    // std::nullopt.
    const std::unique_ptr<STACK_OF(X509), StackFree> stack(CMS_get1_certs(cms.get()));
    ERR_clear_error();
    QList<X509 *> certificates;
    // Takes the first 16 at most, which also bounds the repeated searches below.
    for (int i = 0; stack && i < sk_X509_num(stack.get()) && i < maxCertificates; ++i)
        certificates.append(sk_X509_value(stack.get(), i));

    // The signer, then the certificate that issued it, and so on up the chain; the rest after.
    QList<X509 *> ordered;
    STACK_OF(CMS_SignerInfo) *signers = CMS_get0_SignerInfos(cms.get());
    // Only the first signer is looked up. If none of the certificates matches it, `ordered` stays
    // empty, the chain walk is skipped and the blob's order is kept.
    if (signers && sk_CMS_SignerInfo_num(signers) > 0) {
        CMS_SignerInfo *signer = sk_CMS_SignerInfo_value(signers, 0);
        for (X509 *certificate : certificates) {
            if (CMS_SignerInfo_cert_cmp(signer, certificate) == 0) {
                ordered.append(certificate);
                break;
            }
        }
    }
    ERR_clear_error();
    // Each round looks for a certificate whose subject is the last one's issuer: leaf, then
    // intermediate, then root. It ends at a certificate that names itself as issuer, or when no
    // issuer is in the list.
    while (!ordered.isEmpty()) {
        X509 *last = ordered.constLast();
        if (X509_NAME_cmp(X509_get_subject_name(last), X509_get_issuer_name(last)) == 0)
            break;
        const auto issuer = std::find_if(certificates.cbegin(), certificates.cend(), [&](X509 *candidate) {
            // Skipping certificates already placed guarantees an end, since two that name each
            // other as issuer would otherwise alternate forever.
            return !ordered.contains(candidate) &&
                   X509_NAME_cmp(X509_get_subject_name(candidate), X509_get_issuer_name(last)) == 0;
        });
        if (issuer == certificates.cend())
            break;
        ordered.append(*issuer);
    }
    for (X509 *certificate : certificates) {
        // Compares pointers, not contents, so an identical certificate stored twice appears twice.
        if (!ordered.contains(certificate))
            ordered.append(certificate);
    }
    QList<SigningCertificate> result;
    for (X509 *certificate : ordered)
        result.append(describe(certificate));
    return result;
}

} // namespace SignatureBlob
