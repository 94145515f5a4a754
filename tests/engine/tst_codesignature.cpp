/*
 * Assembles signed Mach-O files in memory and checks what CodeSignatureReader makes of them.
 * signedBinary turns an Options value into code, CodeDirectories, entitlements and a CMS
 * signature, packs these into a SuperBlob and also returns the directories, so tests can work out
 * the expected hashes themselves. The tests vary the options, damage the finished bytes or cut
 * them short. A last test reads real samples and compares the result with their raw XML and with
 * the output of the openssl command.
 */
#include "engine/CodeSignatureReader.h"
#include "engine/SignatureBlob.h"

#include "formats/PlistReader.h"

#include "MachOBuilder.h"
#include "TestSupport.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest/QtTest>

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <QtEndian>

#include <algorithm>
#include <functional>
#include <memory>

namespace {

using namespace MachOBuilder;

// These magics, and the other numbers in the signature, are written most significant byte first,
// whatever the byte order of the Mach-O around them.
constexpr std::uint32_t superBlobMagic = 0xFADE0CC0;
constexpr std::uint32_t codeDirectoryMagic = 0xFADE0C02;
constexpr std::uint32_t requirementsMagic = 0xFADE0C01;
constexpr std::uint32_t xmlMagic = 0xFADE7171;
constexpr std::uint32_t derMagic = 0xFADE7172;
constexpr std::uint32_t cmsMagic = 0xFADE0B01;

const QString identifier = QStringLiteral("com.example.signed");
const QString teamId = QStringLiteral("ABCDE12345");

// The false asks for big-endian order, as it does in the putU32 calls further down.
QByteArray be(std::uint32_t value)
{
    return u32Bytes(value, false);
}

// The length field counts its own 8-byte header too: a 4-byte payload gives a length of 12.
QByteArray blob(std::uint32_t magic, const QByteArray &payload)
{
    return be(magic) + be(static_cast<std::uint32_t>(payload.size() + 8)) + payload;
}

// ---- OpenSSL-made pieces: DER entitlements, keys, certificates, CMS ----

QByteArray tlv(int tag, int tagClass, const QByteArray &contents)
{
    // Gives the size of header and contents together, with the constructed form chosen by the 1.
    // Three content bytes make 5 in all, while 200 make 203, because the length then takes two
    // bytes.
    const int size = ASN1_object_size(1, static_cast<int>(contents.size()), tag);
    QByteArray out(size, '\0');
    auto *p = reinterpret_cast<unsigned char *>(out.data());
    // Writes the header and moves p past it, so the copy below lands right behind it.
    ASN1_put_object(&p, 1, static_cast<int>(contents.size()), tag, tagClass);
    memcpy(p, contents.constData(), static_cast<size_t>(contents.size()));
    return out;
}

// Takes over value: ASN1_TYPE_set stores the pointer and ASN1_TYPE_free releases it, so callers
// must not free it themselves.
QByteArray encodeType(int type, void *value)
{
    ASN1_TYPE *any = ASN1_TYPE_new();
    ASN1_TYPE_set(any, type, value);
    unsigned char *out = nullptr;
    const int length = i2d_ASN1_TYPE(any, &out);
    // QByteArray copies the bytes here, which is why OpenSSL's buffer can be freed on the next
    // line.
    QByteArray bytes(reinterpret_cast<const char *>(out), length);
    OPENSSL_free(out);
    ASN1_TYPE_free(any);
    return bytes;
}

// Encodes a plist value recursively. Types without a case of their own go through toString and
// come out as UTF-8 text, so this suits only the kinds of value the tests use.
QByteArray derValue(const PlistValue &value)
{
    switch (value.type()) {
    case PlistValue::Type::Boolean:
        // For a boolean the pointer itself is the value: non-null means true, null means false,
        // and nothing is allocated.
        return encodeType(V_ASN1_BOOLEAN, value.toBoolean() ? reinterpret_cast<void *>(1) : nullptr);
    case PlistValue::Type::Integer: {
        ASN1_INTEGER *integer = ASN1_INTEGER_new();
        ASN1_INTEGER_set_int64(integer, value.toInteger().value);
        return encodeType(V_ASN1_INTEGER, integer);
    }
    case PlistValue::Type::Array: {
        QByteArray items;
        for (const PlistValue &item : value.toArray())
            items += derValue(item);
        return tlv(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, items);
    }
    case PlistValue::Type::Dictionary: {
        QByteArray entries;
        // Each entry becomes a SEQUENCE of key and value, in the order of the dictionary and not
        // sorted. The wrapper around them is context-specific tag 16, whose first byte is 0xB0.
        for (const auto &[key, item] : value.toDictionary())
            entries += tlv(V_ASN1_SEQUENCE, V_ASN1_UNIVERSAL, derValue(key) + derValue(item));
        return tlv(16, V_ASN1_CONTEXT_SPECIFIC, entries);
    }
    default: {
        ASN1_UTF8STRING *text = ASN1_UTF8STRING_new();
        const QByteArray utf8 = value.toString().toUtf8();
        ASN1_STRING_set(text, utf8.constData(), static_cast<int>(utf8.size()));
        return encodeType(V_ASN1_UTF8STRING, text);
    }
    }
}

// Wraps version number 1 and the dictionary in application tag 16, so the result starts with the
// byte 0x70.
QByteArray derEntitlements(const PlistValue &dictionary)
{
    ASN1_INTEGER *version = ASN1_INTEGER_new();
    ASN1_INTEGER_set(version, 1);
    return tlv(16, V_ASN1_APPLICATION, encodeType(V_ASN1_INTEGER, version) + derValue(dictionary));
}

struct KeyFree {
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509 *cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Passing null for issuer and issuerKey makes the certificate self-signed, with its own name as
// issuer and its own key for signing. The keys stay with the caller.
Cert certificate(const char *commonName, const char *organization, const char *organizationalUnit,
                 EVP_PKEY *key, X509 *issuer, EVP_PKEY *issuerKey, long serial)
{
    Cert cert(X509_new());
    // The version field counts from zero, so 2 means X.509 version 3.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Fixed dates, which readsSignedBinary repeats: this one is 2 January 2024, 03:04:05 UTC.
    ASN1_TIME_set_string(X509_getm_notBefore(cert.get()), "20240102030405Z");
    ASN1_TIME_set_string(X509_getm_notAfter(cert.get()), "20340102030405Z");
    // Points into the certificate, so the entries added below change it directly and the name must
    // not be freed.
    X509_NAME *name = X509_get_subject_name(cert.get());
    const auto add = [&](const char *field, const char *text) {
        // A null text leaves the field out, as with the organizational unit of the test CA.
        if (text)
            X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char *>(text), -1, -1, 0);
    };
    add("CN", commonName);
    add("OU", organizationalUnit);
    add("O", organization);
    // Copies the name, so a self-signed certificate must have all its subject entries by now or
    // its issuer would be incomplete.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(cert.get(), key);
    // Signing comes last because the signature covers every field set above.
    X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256());
    return cert;
}

// A detached CMS signature over `content` by a leaf certificate issued by a test CA; the CA goes into
// the blob first so that the reader has to find the signer.
QByteArray cmsSignature(const QByteArray &content)
{
    // Keys and certificates are new on each call, so the bytes and even the length of the
    // signature can differ between two calls with the same content.
    const Key caKey(EVP_EC_gen("P-256"));
    const Key leafKey(EVP_EC_gen("P-256"));
    const Cert ca = certificate("Test Root CA", "Test Authority", nullptr, caKey.get(), nullptr, nullptr, 1);
    const Cert leaf = certificate("Apple Development: Test Signer (ABCDE12345)", "Example Org", "ABCDE12345",
                                  leafKey.get(), ca.get(), caKey.get(), 2);
    // The stack only borrows the CA certificate. It is released with sk_X509_free, which leaves
    // its elements alone; freeing them too would release the CA a second time when ca goes out of
    // scope.
    STACK_OF(X509) *extra = sk_X509_new_null();
    sk_X509_push(extra, ca.get());
    BIO *data = BIO_new_mem_buf(content.constData(), static_cast<int>(content.size()));
    // CMS_DETACHED leaves the content out of the result, and CMS_BINARY keeps OpenSSL from
    // translating line endings, which would change the signed bytes.
    CMS_ContentInfo *cms =
        CMS_sign(leaf.get(), leafKey.get(), extra, data, CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP);
    unsigned char *out = nullptr;
    // If signing failed, the length is 0 and the function returns an empty array.
    const int length = cms ? i2d_CMS_ContentInfo(cms, &out) : 0;
    QByteArray bytes(reinterpret_cast<const char *>(out), length);
    OPENSSL_free(out);
    CMS_ContentInfo_free(cms);
    BIO_free(data);
    sk_X509_free(extra);
    return bytes;
}

// ---- the signed Mach-O ----

struct Directory {
    // algorithm does the hashing and hashType is the number written into the file, so the two must
    // be changed together: 1 goes with SHA-1 and 2 with SHA-256.
    QCryptographicHash::Algorithm algorithm = QCryptographicHash::Sha256;
    std::uint8_t hashType = 2;
    std::uint32_t slot = 0;
    // The leading :: picks the constant above; without it the member would be initialized from
    // itself.
    QString identifier = ::identifier;
};

// The defaults give a 64-bit little-endian file with one SHA-256 directory, a real CMS signature
// and no entitlements. An unset optional leaves its blob out, while a set but empty one still
// writes a blob with only a header.
struct Options {
    QList<Directory> directories{Directory{}};
    std::uint32_t flags = 0x12200; // kill, library-validation, runtime
    std::optional<QByteArray> xml;
    std::optional<QByteArray> der;
    bool cms = true;
    // Wins over cms whenever it is set, even when it holds no bytes.
    std::optional<QByteArray> cmsPayload; // instead of a real signature
    bool littleEndian = true;
    bool is64 = true;
};

constexpr std::uint32_t pageSizeLog2 = 12;
// The first page covers bytes 0 to 4095 and the second only 4096 to 5999, so the reader also has
// to hash a short last page.
constexpr std::uint32_t codeLimit = 6000; // one whole page and a part of another

// Lays out header, identifier, team, special slots and page hashes, with offsets counted from the
// start of the blob. For the default identifier of 18 characters plus its zero byte, the team
// starts at 88 + 19 = 107 and the page hashes at 107 + 11 + 64 = 182, which makes the blob 246
// bytes long with its two page hashes.
QByteArray codeDirectory(const Directory &directory, std::uint32_t flags, const QByteArray &code)
{
    const int hashSize = QCryptographicHash::hashLength(directory.algorithm);
    const QByteArray ident = directory.identifier.toUtf8() + '\0';
    const QByteArray team = teamId.toUtf8() + '\0';
    // Includes the 8 bytes of magic and length that blob puts in front, so the fixed fields
    // written to body must come to 80 bytes.
    constexpr std::uint32_t headerSize = 88; // version 0x20400
    const std::uint32_t identOffset = headerSize;
    const std::uint32_t teamOffset = identOffset + ident.size();
    const std::uint32_t specialSlots = 2;
    // Points at the first page hash. The special slots lie just before it, so their size has to be
    // added here.
    const std::uint32_t hashOffset = teamOffset + team.size() + specialSlots * hashSize;
    // Rounds up to whole pages: (6000 + 4095) >> 12 is 2.
    const std::uint32_t pages = (codeLimit + (1u << pageSizeLog2) - 1) >> pageSizeLog2;

    // The special slots are left at zero; the tests still expect a signature that is well formed
    // and has matching pages.
    QByteArray hashes(specialSlots * hashSize, '\0');
    // mid stops at the end of the code, so the second hash covers only the remaining 1904 bytes.
    for (std::uint32_t page = 0; page < pages; ++page)
        hashes +=
            QCryptographicHash::hash(code.mid(page << pageSizeLog2, 1 << pageSizeLog2), directory.algorithm);
    QByteArray body = be(0x20400) + be(flags) + be(hashOffset) + be(identOffset) + be(specialSlots) +
                      be(pages) + be(codeLimit);
    body += char(hashSize);
    body += char(directory.hashType);
    body += char(0); // platform
    body += char(pageSizeLog2);
    // Of these four numbers only the third is used, the team offset. The zeros after them fill the
    // header up to its 88 bytes, so adding or dropping one would shift the identifier.
    body += be(0) + be(0) + be(teamOffset) + be(0) + QByteArray(8, '\0') + QByteArray(24, '\0');
    return blob(codeDirectoryMagic, body + ident + team + hashes);
}

QByteArray superBlob(const QList<std::pair<std::uint32_t, QByteArray>> &blobs)
{
    QByteArray index;
    QByteArray contents;
    // The contents begin after 12 bytes of header and 8 per index entry, at 36 for three blobs.
    // Offsets in the index count from the start of the SuperBlob.
    const std::uint32_t start = 12 + 8 * blobs.size();
    for (const auto &[type, bytes] : blobs) {
        index += be(type) + be(start + contents.size());
        contents += bytes;
    }
    return be(superBlobMagic) + be(start + contents.size()) + be(blobs.size()) + index + contents;
}

struct Signed {
    QByteArray file;
    QByteArray firstDirectory; // the first CodeDirectory blob, as written
    QList<QByteArray> directories;
};

// Builds the file for the given options. The blobs go in a fixed order of directories,
// requirements, XML, DER and CMS, and the tests that patch the index rely on it: with default
// options entry 0 is the CodeDirectory and entry 2 the CMS blob.
Signed signedBinary(const Options &options = {})
{
    const auto build = [&](std::uint32_t signatureSize) {
        const std::uint32_t cpu = options.is64 ? cpuArm64 : cpuArm;
        QByteArray code =
            thin(cpu, options.is64, options.littleEndian, {codeSignature(codeLimit, signatureSize)});
        // Fills the code up to codeLimit with a varying pattern, so the signature starts exactly
        // where the load command says.
        for (int i = code.size(); i < int(codeLimit); ++i)
            code.append(char(i * 7));
        Signed result;
        QList<std::pair<std::uint32_t, QByteArray>> blobs;
        // The directories are hashed after the padding is in place, since their page hashes cover
        // the finished code.
        for (const Directory &directory : options.directories) {
            result.directories.append(codeDirectory(directory, options.flags, code));
            blobs.append({directory.slot, result.directories.constLast()});
        }
        blobs.append({2, blob(requirementsMagic, be(0))});
        if (options.xml)
            blobs.append({5, blob(xmlMagic, *options.xml)});
        if (options.der)
            blobs.append({7, blob(derMagic, *options.der)});
        // A real signature covers the first directory only. value(0) gives an empty array when
        // there are no directories, so that case needs no check.
        if (options.cmsPayload)
            blobs.append({0x10000, blob(cmsMagic, *options.cmsPayload)});
        else if (options.cms)
            blobs.append({0x10000, blob(cmsMagic, cmsSignature(result.directories.value(0)))});
        result.firstDirectory = result.directories.value(0);
        result.file = code + superBlob(blobs);
        // Pads with zeros up to the size promised in the load command. The max keeps a longer
        // signature from being cut, as in the draft, where the promised size is 0.
        result.file.resize(std::max<qsizetype>(result.file.size(), codeLimit + signatureSize), '\0');
        return result;
    };
    // The signature's size goes into the load command, which is hashed: measure it first, with room for
    // an ECDSA signature a few bytes longer the second time.
    const Signed draft = build(0);
    // The draft's size minus codeLimit is the length of its SuperBlob. Only the size field in the
    // load command and the new CMS signature differ in the second build.
    return build(static_cast<std::uint32_t>(draft.file.size() - codeLimit + 16));
}

// The same list as xmlEntitlements, in the same key order. Both must be edited together, as the
// tests compare the decoded XML with this value directly.
PlistValue expectedEntitlements()
{
    return PlistValue(PlistValue::Dictionary{
        {"application-identifier", "ABCDE12345.com.example.signed"},
        {"com.apple.developer.team-identifier", "ABCDE12345"},
        {"get-task-allow", true},
        {"keychain-access-groups", PlistValue::Array{"ABCDE12345.*", "ABCDE12345.shared"}},
        {"com.example.limit", 42},
        {"com.example.nested", PlistValue::Dictionary{{"enabled", false}, {"names", PlistValue::Array{}}}},
    });
}

const QByteArray xmlEntitlements =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n"
    "<dict>\n"
    "\t<key>application-identifier</key><string>ABCDE12345.com.example.signed</string>\n"
    "\t<key>com.apple.developer.team-identifier</key><string>ABCDE12345</string>\n"
    "\t<key>get-task-allow</key><true/>\n"
    "\t<key>keychain-access-groups</key><array><string>ABCDE12345.*</string><string>ABCDE12345.shared</"
    "string></array>\n"
    "\t<key>com.example.limit</key><integer>42</integer>\n"
    "\t<key>com.example.nested</key><dict><key>enabled</key><false/><key>names</key><array/></dict>\n"
    "</dict>\n"
    "</plist>\n";

// Hashes the whole blob, magic and length included, and keeps the first 20 bytes, so even a
// SHA-256 directory gives 40 hex digits.
QString cdhashOf(const QByteArray &directory, QCryptographicHash::Algorithm algorithm)
{
    return QString::fromLatin1(QCryptographicHash::hash(directory, algorithm).left(20).toHex());
}

// Offsets inside the signature of a file made by signedBinary: the SuperBlob starts at codeLimit.
qsizetype indexEntry(int index)
{
    // Entry 2 starts at 6000 + 12 + 16 = 6028. Its type comes first and its offset four bytes
    // later, hence the + 4 in the tests.
    return codeLimit + 12 + 8 * index;
}

// DER sorts a dictionary's keys where XML keeps them as written.
PlistValue sortedKeys(const PlistValue &value)
{
    // Arrays keep their order, because it is part of the value; only the dictionaries inside them
    // are sorted.
    if (value.isArray()) {
        PlistValue::Array items;
        for (const PlistValue &item : value.toArray())
            items.append(sortedKeys(item));
        return items;
    }
    if (!value.isDictionary())
        return value;
    PlistValue::Dictionary entries;
    for (const auto &[key, item] : value.toDictionary())
        entries.append({key, sortedKeys(item)});
    std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return entries;
}

using Edit = std::function<void(QByteArray &)>;

} // namespace

// QTest::addColumn and QFETCH need these types known to the meta-type system. The macro
// specializes a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(Options)

class TestCodeSignature : public QObject {
    Q_OBJECT

private slots:
    void readsSignedBinary();
    void entitlementForms();
    void picksBestCodeDirectory();
    void layouts_data();
    void layouts();
    void adHocAndUnsigned();
    void malformed_data();
    void malformed();
    void everyTruncationAndByte();
    void realSamples_data();
    void realSamples();
};

void TestCodeSignature::readsSignedBinary()
{
    Options options;
    options.xml = xmlEntitlements;
    const Signed binary = signedBinary(options);
    const CodeSignature signature = CodeSignatureReader::read(binary.file);

    QVERIFY(signature.present);
    QVERIFY(!signature.malformed);
    QCOMPARE(signature.identifier, identifier);
    QCOMPARE(signature.teamId, teamId);
    QCOMPARE(signature.version, 0x20400u);
    QCOMPARE(signature.hashType, QStringLiteral("sha256"));
    // The names follow the bits from low to high: 0x200, 0x2000 and 0x10000 add up to the default
    // 0x12200.
    QCOMPARE(signature.flags, (QStringList{"kill", "library-validation", "runtime"}));
    QCOMPARE(signature.cdhash, cdhashOf(binary.firstDirectory, QCryptographicHash::Sha256));
    QCOMPARE(signature.pagesMatch, std::optional<bool>(true));
    QVERIFY(signature.entitlements);
    QCOMPARE(*signature.entitlements, expectedEntitlements());

    // The blob lists the CA first; the signer comes first all the same, then its issuer.
    QCOMPARE(signature.certificates.size(), 2);
    const SigningCertificate &signer = signature.certificates[0];
    QCOMPARE(signer.commonName, QStringLiteral("Apple Development: Test Signer (ABCDE12345)"));
    QCOMPARE(signer.organization, QStringLiteral("Example Org"));
    QCOMPARE(signer.issuer, QStringLiteral("Test Root CA"));
    QCOMPARE(signer.notBefore, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
    QCOMPARE(signer.notAfter, QDateTime(QDate(2034, 1, 2), QTime(3, 4, 5), Qt::UTC));
    QCOMPARE(signature.certificates[1].commonName, QStringLiteral("Test Root CA"));
    QCOMPARE(signature.certificates[1].issuer, QStringLiteral("Test Root CA"));

    // A changed byte of the code no longer matches its page hash.
    QByteArray changed = binary.file;
    // Byte 5990 lies in the short second page, so this also proves that the last page is checked.
    // The XOR guarantees a different value.
    changed[codeLimit - 10] = char(changed[codeLimit - 10] ^ 0x55);
    QCOMPARE(CodeSignatureReader::read(changed).pagesMatch, std::optional<bool>(false));
}

void TestCodeSignature::entitlementForms()
{
    const QByteArray der = derEntitlements(expectedEntitlements());
    // With the DER blob alone, the result must equal the list that was encoded, down to the nested
    // dictionary and the empty array.
    Options derOnly;
    derOnly.der = der;
    const CodeSignature fromDer = CodeSignatureReader::read(signedBinary(derOnly).file);
    QVERIFY(!fromDer.malformed);
    QVERIFY(fromDer.entitlements);
    QCOMPARE(*fromDer.entitlements, expectedEntitlements());

    // Both forms: the XML one is the one read (the DER one here says something else).
    Options both;
    both.xml = xmlEntitlements;
    both.der = derEntitlements(PlistValue(PlistValue::Dictionary{{"other", true}}));
    const CodeSignature fromXml = CodeSignatureReader::read(signedBinary(both).file);
    QVERIFY(fromXml.entitlements);
    QCOMPARE(*fromXml.entitlements, expectedEntitlements());

    // Without either blob there is no value at all, which differs from an empty dictionary.
    QVERIFY(!CodeSignatureReader::read(signedBinary().file).entitlements);
}

void TestCodeSignature::picksBestCodeDirectory()
{
    Options options;
    // The SHA-1 directory comes first in slot 0 and the SHA-256 one sits in slot 0x1000, so taking
    // the first would give the wrong answer. Different identifiers show which one was read.
    options.directories = {Directory{QCryptographicHash::Sha1, 1, 0, "sha1 one"},
                           Directory{QCryptographicHash::Sha256, 2, 0x1000, "sha256 one"}};
    const Signed binary = signedBinary(options);
    const CodeSignature signature = CodeSignatureReader::read(binary.file);
    QVERIFY(!signature.malformed);
    QCOMPARE(signature.hashType, QStringLiteral("sha256"));
    QCOMPARE(signature.identifier, QStringLiteral("sha256 one"));
    QCOMPARE(signature.cdhash, cdhashOf(binary.directories[1], QCryptographicHash::Sha256));

    // With SHA-1 alone the reader has to settle for it, and page hashes of 20 bytes instead of 32
    // must still match.
    options.directories = {Directory{QCryptographicHash::Sha1, 1, 0, "sha1 one"}};
    const Signed sha1 = signedBinary(options);
    const CodeSignature old = CodeSignatureReader::read(sha1.file);
    QCOMPARE(old.hashType, QStringLiteral("sha1"));
    QCOMPARE(old.cdhash, cdhashOf(sha1.firstDirectory, QCryptographicHash::Sha1));
    QCOMPARE(old.pagesMatch, std::optional<bool>(true));
}

void TestCodeSignature::layouts_data()
{
    QTest::addColumn<bool>("littleEndian");
    QTest::addColumn<bool>("is64");
    QTest::addColumn<bool>("universal");
    QTest::newRow("64-bit little-endian") << true << true << false;
    QTest::newRow("32-bit little-endian") << true << false << false;
    QTest::newRow("64-bit big-endian") << false << true << false;
    QTest::newRow("32-bit big-endian") << false << false << false;
    QTest::newRow("second slice of a universal file") << true << true << true;
}

void TestCodeSignature::layouts()
{
    QFETCH(bool, littleEndian);
    QFETCH(bool, is64);
    QFETCH(bool, universal);
    Options options;
    options.littleEndian = littleEndian;
    options.is64 = is64;
    options.cms = false;
    const Signed binary = signedBinary(options);
    QByteArray file = binary.file;
    std::uint64_t sliceOffset = 0;
    if (universal) {
        file = fat({thin(cpuX86_64, true, true, {}), binary.file});
        // Counts back from the end of the file, since the signed slice is the last one.
        sliceOffset = file.size() - binary.file.size();
    }
    // Offset 0 of the universal file is its outer header, and from there the reader must find the
    // signed slice by itself, as the x86_64 one has no signature. For thin files both offsets are
    // 0.
    for (const std::uint64_t offset : {sliceOffset, std::uint64_t(0)}) {
        const CodeSignature signature = CodeSignatureReader::read(file, offset);
        QVERIFY(signature.present);
        QVERIFY(!signature.malformed);
        QCOMPARE(signature.identifier, identifier);
        QCOMPARE(signature.cdhash, cdhashOf(binary.firstDirectory, QCryptographicHash::Sha256));
        QCOMPARE(signature.pagesMatch, std::optional<bool>(true));
    }
}

void TestCodeSignature::adHocAndUnsigned()
{
    Options options;
    // Bit 0x2 is adhoc and 0x20000 is linker-signed.
    options.flags = 0x20002;
    // Set but empty: the CMS blob is only its 8-byte header, which must count as having no
    // certificates and not as damage.
    options.cmsPayload = QByteArray();
    const CodeSignature adHoc = CodeSignatureReader::read(signedBinary(options).file);
    QVERIFY(!adHoc.malformed);
    QCOMPARE(adHoc.flags, (QStringList{"adhoc", "linker-signed"}));
    QVERIFY(adHoc.certificates.isEmpty());

    // Has no signature load command, so it is neither present nor malformed. The same goes for
    // bytes that are no Mach-O and for an offset beyond the end of the file.
    const CodeSignature unsignedBinary =
        CodeSignatureReader::read(arm64({dylib("/usr/lib/libSystem.B.dylib")}));
    QVERIFY(!unsignedBinary.present);
    QVERIFY(!unsignedBinary.malformed);
    QVERIFY(!CodeSignatureReader::read(QByteArray("not a binary")).present);
    QVERIFY(!CodeSignatureReader::read(signedBinary().file, 1u << 30).present);
}

void TestCodeSignature::malformed_data()
{
    QTest::addColumn<Options>("options");
    QTest::addColumn<Edit>("edit");
    // What is still read, or empty when nothing is.
    QTest::addColumn<QString>("identifier");

    const Options plain;
    Options badXml;
    badXml.xml = QByteArray("<?xml version=\"1.0\"?><plist><dict><key>x</key>");
    Options badDer;
    // The last byte announces 127 bytes of dictionary where none follow.
    badDer.der = QByteArray("\x70\x05\x02\x01\x01\xb0\x7f", 7);
    Options notCms;
    notCms.cmsPayload = QByteArray("this is not a CMS structure at all");
    Options integerCms;
    // Correct DER for a whole number, so it parses as ASN.1 and must be refused for not being a
    // CMS structure.
    integerCms.cmsPayload = QByteArray("\x02\x01\x05", 3);
    Options noDirectory;
    noDirectory.directories = {};

    // Returns an edit that overwrites one big-endian number. It captures by value because it runs
    // long after this function has returned.
    const auto put = [](qsizetype at, std::uint32_t value) {
        return Edit([=](QByteArray &file) { putU32(file, at, value, false); });
    };
    // The signature command directly follows the 32-byte header, and its data offset is 8 bytes
    // in. This field belongs to the Mach-O, so it is written little-endian.
    QTest::newRow("signature offset past the end")
        << plain << Edit([](QByteArray &file) { putU32(file, 32 + 8, 1u << 30, true); }) << QString();
    // Three blobs need 36 bytes of header and index, so after 40 bytes the index is whole but the
    // CodeDirectory is cut off.
    QTest::newRow("signature cut short")
        << plain << Edit([](QByteArray &file) { file.truncate(codeLimit + 40); }) << QString();
    QTest::newRow("not a SuperBlob") << plain << put(codeLimit, 0xFADE0C01) << QString();
    QTest::newRow("SuperBlob longer than its command")
        << plain << put(codeLimit + 4, 0x7FFFFFFF) << identifier;
    // An index of 100000 entries would take 800012 bytes with its header, far more than the
    // signature holds.
    QTest::newRow("blob count lying") << plain << put(codeLimit + 8, 100000) << QString();
    // Only the CMS blob becomes unreachable, so the identifier is still read from the
    // CodeDirectory.
    QTest::newRow("blob offset past the end") << plain << put(indexEntry(2) + 4, 0xFFFFFFF0) << identifier;
    // Offset 12 is the index itself, so what lies there is not a CodeDirectory.
    QTest::newRow("blob offset inside the index") << plain << put(indexEntry(0) + 4, 12) << QString();
    // After the header and three index entries the CodeDirectory begins, and its length sits 4
    // bytes in.
    QTest::newRow("CodeDirectory length lying")
        << plain << put(codeLimit + 12 + 8 * 3 + 4, 0x100000) << QString();
    // The identifier's offset is 20 bytes into the CodeDirectory, behind magic, length, version,
    // flags and hash offset.
    QTest::newRow("identifier offset outside the CodeDirectory")
        << plain << put(codeLimit + 12 + 8 * 3 + 20, 0xFFFF) << QString();
    // An empty Edit means the options alone produce the damage; malformed tests for it before
    // calling.
    QTest::newRow("no CodeDirectory") << noDirectory << Edit() << QString();
    QTest::newRow("XML entitlements not a plist") << badXml << Edit() << identifier;
    QTest::newRow("DER entitlements with a lying length") << badDer << Edit() << identifier;
    QTest::newRow("CMS blob that is not one") << notCms << Edit() << identifier;
    QTest::newRow("CMS blob of another ASN.1 value") << integerCms << Edit() << identifier;
}

void TestCodeSignature::malformed()
{
    QFETCH(Options, options);
    QFETCH(Edit, edit);
    QFETCH(QString, identifier);
    QByteArray file = signedBinary(options).file;
    if (edit)
        edit(file);
    const CodeSignature signature = CodeSignatureReader::read(file);
    // The load command survives each kind of damage, so the signature counts as present however
    // little of it can be read.
    QVERIFY(signature.present);
    QVERIFY(signature.malformed);
    QCOMPARE(signature.identifier, identifier);
    QVERIFY(!signature.entitlements);
}

void TestCodeSignature::everyTruncationAndByte()
{
    Options options;
    options.xml = xmlEntitlements;
    options.der = derEntitlements(expectedEntitlements());
    const QByteArray file = signedBinary(options).file;
    // Every cut inside the signature, and every byte of its index and CodeDirectory flipped: the reader
    // keeps inside the bytes it is given (the sanitizer build checks that) and still answers.
    for (qsizetype size = codeLimit; size < file.size(); ++size) {
        // Even the first cut, with no signature byte left, must report it as present, since the
        // load command lies in front of codeLimit.
        const CodeSignature signature = CodeSignatureReader::read(QByteArrayView(file).first(size));
        QVERIFY(signature.present);
    }
    // Five blobs put the CodeDirectory at byte 52, so the range covers the index, the directory's
    // header, both of its strings and the start of its slots.
    for (qsizetype at = codeLimit; at < codeLimit + 200; ++at) {
        QByteArray changed = file;
        changed[at] = char(changed[at] ^ 0xA5);
        QVERIFY(CodeSignatureReader::read(changed).present);
    }
}

void TestCodeSignature::realSamples_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("hasCertificates");
    QTest::newRow("universal app with entitlements") << "r2_AppIOSEntitlements.ios" << false;
    QTest::newRow("signed universal app") << "isign_isignTestApp_fat_signed" << true;
    QTest::newRow("thin 32-bit app") << "r2_TestRTTI-armv7" << true;
    QTest::newRow("universal app, DER entitlements too") << "r2_TrollStore_arm64_arm64e" << true;
    QTest::newRow("ad hoc simulator app, DER entitlements too")
        << "r2_InsecurePasswordStore_sim_x86_64" << false;
}

// Against a plain reading of the same bytes: the XML entitlements found by their blob magic, and the
// certificates as the openssl command prints them.
void TestCodeSignature::realSamples()
{
    QFETCH(QString, file);
    QFETCH(bool, hasCertificates);
    ZT_REQUIRE_FIXTURE(path, QStringLiteral("macho/") + file);
    const QByteArray bytes = TestSupport::readFile(path);
    // Read from offset 0, so for the universal samples the reader picks the slice itself.
    const CodeSignature signature = CodeSignatureReader::read(bytes);
    QVERIFY(signature.present);
    QVERIFY(!signature.malformed);
    QVERIFY(!signature.identifier.isEmpty());
    QCOMPARE(signature.cdhash.size(), 40);
    QCOMPARE(signature.pagesMatch, std::optional<bool>(true));

    // The arm64 slice is the last one in both samples: its entitlements blob is the last in the file.
    const qsizetype magic = bytes.lastIndexOf(QByteArray("\xFA\xDE\x71\x71", 4));
    QVERIFY(magic > 0);
    const qsizetype start = bytes.indexOf("<?xml", magic);
    const qsizetype end = bytes.indexOf("</plist>", start);
    QVERIFY(start > 0 && end > start);
    // The 8 is the length of the closing plist tag, which belongs to the document.
    const std::optional<PlistValue> expected = PlistReader::parseXml(bytes.mid(start, end + 8 - start));
    QVERIFY(expected && signature.entitlements);
    QCOMPARE(*signature.entitlements, *expected);
    // Where the DER form is there as well, it decodes to the same list.
    const qsizetype der = bytes.lastIndexOf(QByteArray("\xFA\xDE\x71\x72", 4));
    if (der > 0) {
        // The blob's length includes its 8-byte header, so the DER data starts at der + 8 and is
        // derLength - 8 bytes long.
        const quint32 derLength = qFromBigEndian<quint32>(bytes.constData() + der + 4);
        const std::optional<PlistValue> decoded =
            SignatureBlob::decodeDerEntitlements(QByteArrayView(bytes).sliced(der + 8, derLength - 8));
        QVERIFY(decoded);
        QCOMPARE(sortedKeys(*decoded), sortedKeys(*expected));
    }

    QCOMPARE(!signature.certificates.isEmpty(), hasCertificates);
    if (!hasCertificates)
        return;
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        QSKIP("the openssl command is not installed (scripts/install-deps.sh installs it)");
    const qsizetype cms = bytes.lastIndexOf(QByteArray("\xFA\xDE\x0B\x01", 4));
    const quint32 length = qFromBigEndian<quint32>(bytes.constData() + cms + 4);
    QProcess process;
    process.start(openssl, {"pkcs7", "-inform", "DER", "-print_certs", "-noout"});
    process.write(bytes.mid(cms + 8, length - 8));
    // Ends the command's input. Without it the command would keep waiting for more and
    // waitForFinished would run into its timeout.
    process.closeWriteChannel();
    QVERIFY(process.waitForFinished());
    const QString printed = QString::fromUtf8(process.readAllStandardOutput());
    QStringList subjects;
    // Takes the common name of each subject line, up to a comma or the line's end: "subject=CN =
    // Test Root CA, O = X" gives "Test Root CA".
    const QRegularExpression subjectName(QStringLiteral("^subject=.*CN = ([^,\\n]+)"),
                                         QRegularExpression::MultilineOption);
    for (auto match = subjectName.globalMatch(printed); match.hasNext();)
        subjects.append(match.next().captured(1));
    QStringList read;
    for (const SigningCertificate &certificate : signature.certificates)
        read.append(certificate.commonName);
    QCOMPARE(signature.certificates.size(), subjects.size());
    // The reader puts the signer first and the command prints its own order, so both lists are
    // sorted before they are compared.
    std::sort(subjects.begin(), subjects.end());
    std::sort(read.begin(), read.end());
    QCOMPARE(read, subjects);
    // The signer's organisational unit is the team.
    if (!signature.teamId.isEmpty())
        QVERIFY(printed.contains(QStringLiteral("OU = ") + signature.teamId));
}

QTEST_GUILESS_MAIN(TestCodeSignature)
#include "tst_codesignature.moc"
