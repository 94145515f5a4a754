/*
 * Checks how security facts are read from an app bundle and turned into findings, with all input
 * built in memory: property lists, profiles signed through OpenSSL, and Mach-O files put together
 * from load commands. Most tests drive one reader or rule alone, either by parsing bytes or by
 * filling a SecurityReport by hand and deriving its findings. The inspection test at the end sends
 * a whole bundle through the same steps and also checks how much of a binary was asked for. Tests
 * share one certificate, made on first use, and otherwise build their own data, so they don't
 * depend on their order.
 */
#include "engine/ProvisioningProfileReader.h"
#include "engine/SecurityFindings.h"
#include "engine/SecurityInspector.h"
#include "engine/SecurityPlists.h"

#include "formats/PlistWriter.h"

#include "MachOBuilder.h"

#include <QMap>
#include <QTest>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <memory>

namespace {

using Dict = PlistValue::Dictionary;
using Array = PlistValue::Array;

// A bundle held in memory; records the largest head asked for of each file.
class MemoryBundle : public BundleFiles {
public:
    // File contents by path relative to the bundle. QMap keeps its keys sorted, so list() returns
    // the paths in that order, however the files were added.
    QMap<QString, QByteArray> files;
    // Mutable because mapHead(), which is const in the interface, has to record what it was asked
    // for.
    mutable QMap<QString, std::int64_t> headsAsked;

    QStringList list() const override { return files.keys(); }
    QStringList topLevelNames() const override { return {}; }
    std::optional<std::int64_t> fileSize(const QString &relative) const override
    {
        // Tells a missing file from an empty one; value() alone would give size 0 for both.
        if (!files.contains(relative))
            return std::nullopt;
        return files.value(relative).size();
    }
    // Returns at most maxBytes from the start of the file, or all of it when maxBytes is negative.
    // A limit beyond the end is harmless, because left() then returns everything.
    std::optional<QByteArray> read(const QString &relative, std::int64_t maxBytes) const override
    {
        if (!files.contains(relative))
            return std::nullopt;
        // On a const map this operator returns a value and inserts nothing; binding it to a const
        // reference keeps that temporary alive to the end of the function.
        const QByteArray &bytes = files[relative];
        return maxBytes < 0 ? bytes : bytes.left(qsizetype(maxBytes));
    }
    // Goes through mapHead(), so mapping a whole file is recorded in headsAsked too.
    std::unique_ptr<FileBytes> map(const QString &relative) const override { return mapHead(relative, -1); }
    std::unique_ptr<FileBytes> mapHead(const QString &relative, std::int64_t maxBytes) const override
    {
        // Owns the bytes that its view points to, so the view stays valid for as long as the
        // returned object lives, even if the file is later removed from the bundle.
        struct Held : FileBytes {
            QByteArray data;
            QByteArrayView bytes() const override { return data; }
        };
        const std::optional<QByteArray> bytes = read(relative, maxBytes);
        if (!bytes)
            return nullptr;
        // Guards headsAsked when several threads map files at once. The files map is read without
        // the lock, so a test must change it only between inspections.
        const std::lock_guard lock(m_mutex);
        // Keeps the largest request: 4096 followed by 100 stays 4096. A negative limit is recorded
        // as the file's size, since -1 would be lost in the maximum and a full read would go
        // unnoticed.
        headsAsked[relative] = std::max(headsAsked.value(relative), maxBytes < 0 ? std::int64_t(bytes->size()) : maxBytes);
        auto held = std::make_unique<Held>();
        held->data = *bytes;
        return held;
    }

private:
    mutable std::mutex m_mutex;
};

// A self-signed certificate and its key, made once for the tests that sign.
struct Signer {
    EVP_PKEY *key = nullptr;
    X509 *cert = nullptr;
    // Makes a P-256 key and a certificate for it that names itself as issuer, which is enough for
    // CMS_sign and for reading the subject back.
    Signer()
    {
        key = EVP_EC_gen("P-256");
        cert = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Both times are offsets in seconds from now, so the certificate is valid for one hour
        // from its creation.
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        // The certificate takes its own reference to the key, so the destructor frees both.
        X509_set_pubkey(cert, key);
        // Points into the certificate, so the entries added below change its subject directly, and
        // the name must not be freed here.
        X509_NAME *name = X509_get_subject_name(cert);
        // MBSTRING_UTF8 declares the input to be UTF-8, which lets the non-ASCII letters of the
        // name survive. The first -1 has the length measured from the terminating null, the second
        // appends the entry.
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>("iPhone Distribution: Ünïcode Ltd"), -1, -1, 0);
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>("Ünïcode Ltd"),
                                   -1, -1, 0);
        X509_set_issuer_name(cert, name);
        // Signing comes last because the signature covers the fields set above; a later change
        // would no longer match it.
        X509_sign(cert, key, EVP_sha256());
    }
    ~Signer()
    {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
    // With a null output pointer, i2d_X509 allocates the buffer itself. The bytes are copied out
    // before that buffer is released.
    QByteArray der() const
    {
        unsigned char *out = nullptr;
        const int length = i2d_X509(cert, &out);
        QByteArray bytes(reinterpret_cast<const char *>(out), length);
        OPENSSL_free(out);
        return bytes;
    }
    // Wraps the content in a CMS signature, the form in which a provisioning profile is stored.
    // Without the detached flag the content itself is embedded, and CMS_BINARY keeps its line ends
    // untouched, so malformedProfiles can compare it byte for byte.
    QByteArray sign(const QByteArray &content) const
    {
        BIO *in = BIO_new_mem_buf(content.constData(), int(content.size()));
        CMS_ContentInfo *cms = CMS_sign(cert, key, nullptr, in, CMS_BINARY | CMS_NOSMIMECAP);
        BIO *out = BIO_new(BIO_s_mem());
        i2d_CMS_bio(out, cms);
        char *data = nullptr;
        // The pointer leads into the memory BIO's own buffer, so the copy has to be made before
        // BIO_free.
        const long length = BIO_get_mem_data(out, &data);
        QByteArray bytes(data, qsizetype(length));
        BIO_free(out);
        BIO_free(in);
        CMS_ContentInfo_free(cms);
        return bytes;
    }
};

// Created at the first call and then reused, so the certificate listed in a profile is the same
// one that signs it.
const Signer &signer()
{
    static const Signer instance;
    return instance;
}

QDateTime utc(const char *text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// Builds a profile whose kind depends on the arguments. With zero devices the ProvisionedDevices
// key is left out rather than written as an empty list, and ProvisionsAllDevices is likewise
// written only when true. The dates are fixed, so the profile is past its expiry for any check
// that uses the present time.
Dict profilePlist(const Dict &entitlements, int devices, bool allDevices)
{
    Dict plist = {{"Name", "Shop Ad Hoc"},
                  {"AppIDName", "Shop"},
                  {"TeamIdentifier", Array{"ABCDE12345"}},
                  {"TeamName", "Shop Ltd"},
                  {"CreationDate", utc("2024-01-02T03:04:05Z")},
                  {"ExpirationDate", utc("2025-01-02T03:04:05Z")},
                  {"Entitlements", entitlements},
                  {"DeveloperCertificates", Array{signer().der()}}};
    if (devices > 0) {
        Array list;
        for (int i = 0; i < devices; ++i)
            list.append(QStringLiteral("0000%1").arg(i));
        plist.append({"ProvisionedDevices", list});
    }
    if (allDevices)
        plist.append({"ProvisionsAllDevices", true});
    return plist;
}

// A binary with nothing set but its path and the required-reason categories it uses. Its other
// fields keep their defaults, so tests add just the facts they need.
BinarySecurity binary(const QString &path, const QStringList &categories = {})
{
    BinarySecurity b;
    b.path = path;
    b.requiredReasonCategories = categories;
    return b;
}

PrivacyManifest manifest(const QString &path)
{
    PrivacyManifest m;
    m.path = path;
    return m;
}

// The words are the fields that follow cmd and cmdsize in the load command, in file order.
MachOBuilder::LoadCommand command(std::uint32_t cmd, const QList<std::uint32_t> &words)
{
    MachOBuilder::LoadCommand c;
    c.cmd = cmd;
    c.words = words;
    return c;
}

// Reduces findings to "severity title" lines, so that one comparison checks their number, order
// and severity.
QStringList titles(const QList<SecurityFinding> &findings)
{
    QStringList list;
    for (const SecurityFinding &f : findings)
        list.append(f.severity + QLatin1Char(' ') + f.title);
    return list;
}

} // namespace

class TestSecurityInspector : public QObject {
    Q_OBJECT

private slots:
    // The kind follows from three facts. Devices with get-task-allow make a development profile,
    // and devices without it an ad hoc one. With no device list, ProvisionsAllDevices means
    // enterprise and its absence app store, even if get-task-allow is true.
    void profileKinds_data()
    {
        QTest::addColumn<bool>("getTaskAllow");
        QTest::addColumn<int>("devices");
        QTest::addColumn<bool>("allDevices");
        QTest::addColumn<QString>("kind");
        QTest::newRow("development") << true << 3 << false << "development";
        QTest::newRow("ad hoc") << false << 2 << false << "ad hoc";
        QTest::newRow("get-task-allow without devices") << true << 0 << false << "app store";
        QTest::newRow("enterprise") << false << 0 << true << "enterprise";
        QTest::newRow("app store") << false << 0 << false << "app store";
    }
    void profileKinds()
    {
        QFETCH(bool, getTaskAllow);
        QFETCH(int, devices);
        QFETCH(bool, allDevices);
        QFETCH(QString, kind);
        const Dict entitlements = {{"application-identifier", "ABCDE12345.com.shop"}, {"get-task-allow", getTaskAllow}};
        // The list is written as XML and then signed, so the reader has to unwrap the CMS
        // structure before it can parse anything.
        const QByteArray signedProfile =
            signer().sign(PlistWriter::toXml(profilePlist(entitlements, devices, allDevices)));
        const ProvisioningProfile profile = ProvisioningProfileReader::read(signedProfile);
        QVERIFY(!profile.malformed);
        QCOMPARE(profile.kind, kind);
        QCOMPARE(profile.deviceCount, devices);
        QCOMPARE(profile.name, QStringLiteral("Shop Ad Hoc"));
        QCOMPARE(profile.appIdName, QStringLiteral("Shop"));
        QCOMPARE(profile.teamId, QStringLiteral("ABCDE12345"));
        QCOMPARE(profile.teamName, QStringLiteral("Shop Ltd"));
        QCOMPARE(profile.created, utc("2024-01-02T03:04:05Z"));
        QCOMPARE(profile.expires, utc("2025-01-02T03:04:05Z"));
        QCOMPARE(profile.entitlements, PlistValue(entitlements));
        // The subject is written last entry first: Signer adds CN and then O, and the text starts
        // with O.
        QCOMPARE(profile.certificateSubjects,
                 QStringList{QStringLiteral("O=Ünïcode Ltd,CN=iPhone Distribution: Ünïcode Ltd")});
    }

    // Goes from an intact profile to ever less usable ones. A profile that can't be read at all is
    // flagged and has no kind, while one with some wrong types is flagged but keeps its good
    // fields.
    void malformedProfiles()
    {
        const QByteArray xml = PlistWriter::toXml(profilePlist({}, 1, false));
        const QByteArray signedProfile = signer().sign(xml);
        QCOMPARE(ProvisioningProfileReader::content(signedProfile), xml); // through CMS, not the span
        // The property list lies in the signed data as plain text. Its position is needed below to
        // cut the file in the middle of the list.
        const qsizetype plistAt = signedProfile.indexOf("<?xml");
        QVERIFY(plistAt > 0);

        // Without a CMS structure around it the property list is still read, as the brief span.
        const ProvisioningProfile bare = ProvisioningProfileReader::read(QByteArray("junk") + xml + "junk");
        QVERIFY(!bare.malformed);
        // One device and no get-task-allow gives "ad hoc", which shows that the list was really
        // parsed despite the junk on both sides.
        QCOMPARE(bare.kind, QStringLiteral("ad hoc"));

        const QList<QByteArray> broken = {
            signedProfile.left(plistAt + xml.size() / 2), // cut inside the property list
            signedProfile.left(10),
            QByteArray("not a profile at all"),
            QByteArray(),
            signer().sign(PlistWriter::toXml(PlistValue(Array{"a", "b"}))), // no dictionary
        };
        for (const QByteArray &bytes : broken) {
            const ProvisioningProfile profile = ProvisioningProfileReader::read(bytes);
            QVERIFY(profile.malformed);
            // An empty kind keeps an unreadable profile from passing for "app store", which is
            // what a readable profile without devices gets.
            QCOMPARE(profile.kind, QString());
        }

        // Wrong types: what has the right type is still read.
        Dict wrong = {{"Name", 7},
                      {"TeamIdentifier", "ABCDE12345"},
                      {"AppIDName", "Shop"},
                      {"ProvisionedDevices", Array{"x"}},
                      {"Entitlements", Array{}},
                      {"DeveloperCertificates", Array{QByteArray("no certificate"), "text"}}};
        const ProvisioningProfile typed = ProvisioningProfileReader::read(signer().sign(PlistWriter::toXml(wrong)));
        // The flag doesn't mean that the other fields are empty. Here the numeric name is dropped
        // while the app ID name and the one device are kept, so code using a profile has to check
        // each field for itself.
        QVERIFY(typed.malformed);
        QCOMPARE(typed.name, QString());
        QCOMPARE(typed.appIdName, QStringLiteral("Shop"));
        QCOMPARE(typed.deviceCount, 1);
        // An array where a dictionary belongs leaves the entitlements without a value, so there is
        // nothing to compare claims with.
        QVERIFY(!typed.entitlements);
        // Neither entry yields a subject: the first is data but no certificate, the second isn't
        // data at all.
        QVERIFY(typed.certificateSubjects.isEmpty());

        // The report holds nothing but this profile, so a finding drawn from one of its half-read
        // fields would show up beside the expected one.
        SecurityReport report;
        report.profile = typed;
        QCOMPARE(titles(SecurityFindings::derive(report, {})),
                 QStringList{QStringLiteral("low Provisioning profile is malformed")});
    }

    void transportSecurity()
    {
        // Covers flags of the right and the wrong type, both spellings of the insecure HTTP key,
        // and an exception that isn't a dictionary.
        const Dict info = {
            {"NSAppTransportSecurity",
             Dict{{"NSAllowsArbitraryLoads", true},
                  {"NSAllowsArbitraryLoadsInWebContent", true},
                  {"NSAllowsLocalNetworking", "yes"}, // wrong type: not set
                  {"NSExceptionDomains",
                   Dict{{"legacy.example.com", Dict{{"NSExceptionAllowsInsecureHTTPLoads", true}}},
                        {"example.org", Dict{{"NSTemporaryExceptionAllowsInsecureHTTPLoads", true},
                                             {"NSIncludesSubdomains", true},
                                             {"NSExceptionMinimumTLSVersion", "TLSv1.0"}}},
                        {"secure.example.org", Dict{{"NSExceptionAllowsInsecureHTTPLoads", false}}},
                        {"broken", "not a dictionary"}}}}}};
        const TransportSecurity ats = SecurityPlists::transportSecurity(info);
        QVERIFY(ats.allowsArbitraryLoads);
        QVERIFY(ats.allowsArbitraryLoadsInWebContent);
        QVERIFY(!ats.allowsArbitraryLoadsForMedia);
        QVERIFY(!ats.allowsLocalNetworking);
        // Exceptions keep the order of the property list, and "broken" is left out. The
        // NSTemporaryException spelling counts like the plain one. An exception that allows
        // nothing is kept as well, because it can override a wider permission, as plainHttp shows.
        const QList<TransportException> expected = {{"legacy.example.com", true, false, ""},
                                                    {"example.org", true, true, "TLSv1.0"},
                                                    {"secure.example.org", false, false, ""}};
        QCOMPARE(ats.exceptions, expected);
        // Without the NSAppTransportSecurity key the result equals a default object, so absence
        // needs no special case.
        QCOMPARE(SecurityPlists::transportSecurity(PlistValue(Dict{})), TransportSecurity{});
    }

    // The nearest matching exception decides, and the global flag applies only to hosts without
    // one. For x.secure.example.org both example.org and secure.example.org match, and the longer
    // one forbids. Names are compared without regard to case and at label borders, so
    // badexample.org isn't below example.org.
    void plainHttp_data()
    {
        QTest::addColumn<bool>("arbitrary");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("reachable");
        QTest::newRow("exact exception") << false << "legacy.example.com" << true;
        QTest::newRow("exception without subdomains") << false << "a.legacy.example.com" << false;
        QTest::newRow("parent with subdomains") << false << "cdn.EXAMPLE.org" << true;
        QTest::newRow("suffix is no parent") << false << "badexample.org" << false;
        QTest::newRow("nearer exception forbids") << false << "x.secure.example.org" << false;
        QTest::newRow("unlisted host") << false << "api.shop.com" << false;
        QTest::newRow("arbitrary loads") << true << "api.shop.com" << true;
        QTest::newRow("exception overrides arbitrary loads") << true << "secure.example.org" << false;
    }
    void plainHttp()
    {
        QFETCH(bool, arbitrary);
        QFETCH(QString, host);
        QFETCH(bool, reachable);
        TransportSecurity ats;
        ats.allowsArbitraryLoads = arbitrary;
        // The fields are domain, insecure HTTP allowed, subdomains included and minimum TLS
        // version. Here secure.example.org covers its subdomains, which the "nearer exception
        // forbids" row relies on.
        ats.exceptions = {{"legacy.example.com", true, false, ""},
                          {"example.org", true, true, ""},
                          {"secure.example.org", false, true, ""}};
        // The reason is an optional text: a value means that plain HTTP is possible, no value that
        // it isn't.
        QCOMPARE(SecurityFindings::plainHttpReason(ats, host).has_value(), reachable);

        SecurityReport report;
        report.transport = ats;
        // The same settings go through the full derivation, to check that a reason becomes exactly
        // one finding and its absence none.
        const QList<SecurityFinding> findings = SecurityFindings::derive(report, {host});
        QCOMPARE(findings.size(), reachable ? 1 : 0);
        if (reachable) {
            QCOMPARE(findings[0].severity, QStringLiteral("medium"));
            QCOMPARE(findings[0].title, QStringLiteral("Host may be reached over plain HTTP"));
            // The evidence opens with the host as it was passed in, so cdn.EXAMPLE.org keeps its
            // capitals although matching ignores them.
            QVERIFY(findings[0].evidence.startsWith(host + QStringLiteral(" · ")));
        }
    }

    void privacyManifests()
    {
        const Dict manifest = {
            {"NSPrivacyTracking", true},
            {"NSPrivacyTrackingDomains", Array{"adjust.com"}},
            {"NSPrivacyCollectedDataTypes",
             Array{Dict{{"NSPrivacyCollectedDataType", "NSPrivacyCollectedDataTypeEmailAddress"},
                        {"NSPrivacyCollectedDataTypeLinked", true},
                        {"NSPrivacyCollectedDataTypeTracking", false},
                        {"NSPrivacyCollectedDataTypePurposes", Array{"NSPrivacyCollectedDataTypePurposeAnalytics"}}}}},
            {"NSPrivacyAccessedAPITypes",
             Array{Dict{{"NSPrivacyAccessedAPIType", "NSPrivacyAccessedAPICategoryUserDefaults"},
                        {"NSPrivacyAccessedAPITypeReasons", Array{"CA92.1"}}}}}};
        const PrivacyManifest read = SecurityPlists::privacyManifest(PlistWriter::toXml(manifest));
        QVERIFY(!read.malformed);
        QVERIFY(read.tracking);
        QCOMPARE(read.trackingDomains, QStringList{"adjust.com"});
        // The fields are type, linked, tracking and purposes; linked and tracking differ so that
        // swapping them would be noticed.
        const QList<CollectedDataType> data = {
            {"NSPrivacyCollectedDataTypeEmailAddress", true, false, {"NSPrivacyCollectedDataTypePurposeAnalytics"}}};
        QCOMPARE(read.collectedData, data);
        const QList<AccessedApi> apis = {{"NSPrivacyAccessedAPICategoryUserDefaults", {"CA92.1"}}};
        QCOMPARE(read.accessedApis, apis);

        // One misfit is enough to flag a manifest, at whatever depth it sits in these samples: a
        // cut file, a root that is no dictionary, a text for a boolean, or a wrong element inside
        // an array.
        const QList<QByteArray> broken = {
            QByteArray("<?xml version=\"1.0\"?><plist><dict><key>NSPrivacyTracking</key>"), // cut short
            PlistWriter::toXml(PlistValue(Array{})),
            PlistWriter::toXml(PlistValue(Dict{{"NSPrivacyTracking", "yes"}})),
            PlistWriter::toXml(PlistValue(Dict{{"NSPrivacyAccessedAPITypes", Array{"x"}}})),
            PlistWriter::toXml(PlistValue(Dict{{"NSPrivacyTrackingDomains", Array{1}}})),
        };
        for (const QByteArray &bytes : broken)
            QVERIFY(SecurityPlists::privacyManifest(bytes).malformed);
    }

    void entitlementsNotGranted()
    {
        // A granted value ending in "*" covers whatever begins with the part before it, so
        // "ABCDE12345.*" covers "ABCDE12345.com.shop".
        const PlistValue granted = Dict{{"application-identifier", "ABCDE12345.*"},
                                        {"keychain-access-groups", Array{"ABCDE12345.*"}},
                                        {"aps-environment", "production"},
                                        {"get-task-allow", false},
                                        {"com.apple.developer.team-identifier", "ABCDE12345"}};
        const PlistValue claimed = Dict{{"application-identifier", "ABCDE12345.com.shop"},
                                        {"keychain-access-groups", Array{"ABCDE12345.com.shop", "OTHER.group"}},
                                        {"aps-environment", "production"},
                                        {"get-task-allow", true},
                                        {"com.apple.developer.team-identifier", "ABCDE12345"},
                                        {"com.apple.developer.icloud-services", Array{"CloudKit"}}};
        // Keys come back in the order they are claimed. One uncovered element, OTHER.group, makes
        // the whole keychain key count as not granted. get-task-allow fails because true is
        // claimed and false granted, and the iCloud key because the profile lacks it.
        QCOMPARE(SecurityFindings::notGranted(claimed, granted),
                 (QStringList{"keychain-access-groups", "get-task-allow", "com.apple.developer.icloud-services"}));

        SecurityReport report;
        // The first binary stands for the app's main executable, so the order of this list matters
        // to the derivation.
        report.binaries = {binary("Shop"), binary("Frameworks/A.framework/A")};
        report.binaries[0].signature.entitlements = claimed;
        report.binaries[1].signature.entitlements = Dict{{"not-looked-at", true}}; // only the main executable
        ProvisioningProfile profile;
        profile.name = "Shop Ad Hoc";
        profile.entitlements = granted;
        report.profile = profile;
        const QList<SecurityFinding> findings = SecurityFindings::derive(report, {});
        // One finding per key that isn't granted, even though the keychain key holds two groups.
        QCOMPARE(findings.size(), 3);
        QCOMPARE(findings[0].severity, QStringLiteral("high"));
        QCOMPARE(findings[0].title, QStringLiteral("Entitlement not granted by the provisioning profile"));
        QCOMPARE(findings[0].evidence, QStringLiteral("keychain-access-groups · claimed by Shop, not granted by “Shop Ad Hoc”"));

        report.profile.reset(); // App Store packages carry no profile: nothing to compare
        QVERIFY(SecurityFindings::derive(report, {}).isEmpty());
    }

    // Puts one cause of each kind into a single report and checks that the findings come out by
    // severity, high before medium before low.
    void findingsOrderAndExpiry()
    {
        SecurityReport report;
        report.binaries = {binary("Shop", {"NSPrivacyAccessedAPICategoryDiskSpace"})};
        report.binaries[0].signature.malformed = true;
        ProvisioningProfile profile;
        profile.name = "Old";
        profile.expires = utc("2024-06-01T00:00:00Z");
        report.profile = profile;
        report.transport.allowsArbitraryLoads = true;
        report.privacy = {manifest("Frameworks/B.framework/PrivacyInfo.xcprivacy")};
        report.privacy[0].malformed = true;
        // The third argument is the time to judge expiry by. Passing it makes the result
        // independent of the clock: a day after the expiry date the finding appears, a day before
        // it doesn't. The one host causes two findings, as arbitrary loads make it reachable over
        // plain HTTP and its domain is a known tracker that no manifest lists.
        const QList<SecurityFinding> findings =
            SecurityFindings::derive(report, {"api.adjust.com"}, utc("2024-06-02T00:00:00Z"));
        QCOMPARE(titles(findings), (QStringList{"high Code signature is malformed",
                                                "medium Host may be reached over plain HTTP",
                                                "medium Required-reason API not declared",
                                                "low Provisioning profile has expired",
                                                "low Privacy manifest is malformed",
                                                "low Tracking domain not listed in a privacy manifest"}));
        QCOMPARE(findings[3].evidence, QStringLiteral("“Old” expired on 2024-06-01T00:00:00Z"));
        QVERIFY(!titles(SecurityFindings::derive(report, {}, utc("2024-05-31T00:00:00Z")))
                     .contains("low Provisioning profile has expired"));
    }

    // A domain listed in a framework's manifest covers its subdomains, so launches.appsflyer.com
    // is fine. app.ADJUST.com matches the known adjust.com despite its case, while notadjust.com
    // merely ends in the same letters and shop.example is no known tracker.
    void trackingDomains()
    {
        SecurityReport report;
        report.privacy = {manifest("Frameworks/T.framework/PrivacyInfo.xcprivacy")};
        report.privacy[0].trackingDomains = {"appsflyer.com"};
        const QList<SecurityFinding> findings =
            SecurityFindings::derive(report, {"launches.appsflyer.com", "shop.example", "app.ADJUST.com", "notadjust.com"});
        QCOMPARE(findings.size(), 1);
        QCOMPARE(findings[0].evidence, QStringLiteral("app.ADJUST.com · a known tracking domain (adjust.com) the app mentions"));
    }

    void undeclaredRequiredReasons()
    {
        const QString disk = QStringLiteral("NSPrivacyAccessedAPICategoryDiskSpace");
        const QString defaults = QStringLiteral("NSPrivacyAccessedAPICategoryUserDefaults");
        const QString boot = QStringLiteral("NSPrivacyAccessedAPICategorySystemBootTime");
        // The same reason code serves for all three categories; what is matched here is the
        // category.
        const auto declaring = [](const QString &path, const QString &category) {
            PrivacyManifest m;
            m.path = path;
            m.accessedApis = {{category, {"E174.1"}}};
            return m;
        };
        SecurityReport report;
        // Shop finds its two categories in the root manifest and in Sdk_Privacy.bundle, which
        // count as the app's. A takes UserDefaults from the app and boot time from the bundle
        // inside its own framework. W finds disk space among the app's manifests. B is left with
        // boot time, which A's manifest can't declare for it.
        report.binaries = {binary("Shop", {defaults, disk}), binary("Frameworks/A.framework/A", {defaults, boot}),
                           binary("Frameworks/B.framework/B", {boot}), binary("PlugIns/W.appex/W", {disk})};
        report.privacy = {declaring("PrivacyInfo.xcprivacy", defaults),
                          declaring("Sdk_Privacy.bundle/PrivacyInfo.xcprivacy", disk), // a static library's
                          declaring("Frameworks/A.framework/A_Privacy.bundle/PrivacyInfo.xcprivacy", boot),
                          declaring("PlugIns/W.appex/Frameworks/C.framework/PrivacyInfo.xcprivacy", disk)};
        const QList<SecurityFinding> findings = SecurityFindings::derive(report, {});
        QStringList evidence;
        for (const SecurityFinding &f : findings) {
            QCOMPARE(f.title, QStringLiteral("Required-reason API not declared"));
            evidence.append(f.evidence);
        }
        // The app's manifests count for every binary; a framework's only for its own; the extension's
        // nested framework's manifest not for the extension.
        QCOMPARE(evidence, (QStringList{boot + " · used by Frameworks/B.framework/B, declared by no privacy manifest "
                                               "of Frameworks/B.framework or the app"}));
        Q_UNUSED(findings);
        // The innermost enclosing bundle wins, here the framework and not the extension around it.
        // An empty result stands for the app's own root.
        QCOMPARE(SecurityFindings::bundleFolderOf("PlugIns/W.appex/Frameworks/C.framework/C"),
                 QStringLiteral("PlugIns/W.appex/Frameworks/C.framework"));
        QCOMPARE(SecurityFindings::bundleFolderOf("Shop"), QString());
    }

    // Checks how many leading bytes of a Mach-O file must be read. The complete flag says whether
    // the number is final or just the next amount to fetch before asking again.
    void bytesNeeded()
    {
        using namespace MachOBuilder;
        // An unsigned binary without symbol tables: its load commands are all there is to read.
        QByteArray plain = arm64({dylib("/usr/lib/libSystem.B.dylib")});
        // Taken before the padding is added, so it marks the end of the load commands and not of
        // the file.
        const std::uint64_t commandsEnd = std::uint64_t(plain.size());
        plain.append(QByteArray(100000, 'x'));
        std::optional<SecurityInspector::BytesNeeded> needed = SecurityInspector::bytesNeeded(plain);
        QVERIFY(needed && needed->complete);
        QCOMPARE(needed->bytes, commandsEnd);

        // LC_CODE_SIGNATURE and LC_SYMTAB point to the end of the file.
        const QByteArray signedFile = arm64({command(0x1D, {90000, 500}), command(0x2, {60000, 10, 70000, 4000})});
        needed = SecurityInspector::bytesNeeded(signedFile);
        QVERIFY(needed && needed->complete);
        QCOMPARE(needed->bytes, std::uint64_t(90500));

        // Only the head: more has to be read before the answer is known.
        needed = SecurityInspector::bytesNeeded(signedFile.left(20));
        QVERIFY(needed && !needed->complete);
        // The number must exceed what was passed in, or a caller that reads more and asks again
        // would make no progress.
        QVERIFY(needed->bytes > 20);

        // A universal file: its arm64 slice, wherever it lies.
        const QByteArray universal = fat({thin(cpuX86_64, true, true, {}), arm64({})});
        needed = SecurityInspector::bytesNeeded(universal);
        QVERIFY(needed && needed->complete);
        QCOMPARE(needed->bytes, std::uint64_t(universal.size()));

        // Input that isn't Mach-O gives no value, which differs from an incomplete answer.
        QVERIFY(!SecurityInspector::bytesNeeded("no Mach-O"));
        // Lying offsets and counts saturate, never wrap.
        needed = SecurityInspector::bytesNeeded(arm64({command(0x2, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF})}));
        // The string table alone would end at 0xFFFFFFFF + 0xFFFFFFFF = 8589934590. In 32 bits
        // that sum would wrap to 4294967294 and fail this check.
        QVERIFY(needed && needed->bytes > 0xFFFFFFFFull);
    }

    void inspectBundle()
    {
        using namespace MachOBuilder;
        MemoryBundle bundle;
        QByteArray main = arm64({dylib("/usr/lib/libSystem.B.dylib")});
        // The size of the header and load commands before a million bytes of padding are added; it
        // is the least that must be asked for.
        const qsizetype head = main.size();
        main.append(QByteArray(1'000'000, 'x'));
        bundle.files["Shop"] = main;
        bundle.files["Frameworks/A.framework/A"] = arm64({});
        const Dict insecure = {{"NSExceptionAllowsInsecureHTTPLoads", true}};
        const Dict ats = {{"NSExceptionDomains", Dict{{"cdn.shop.com", insecure}}}};
        // One host gets an insecure exception and no global flag is set, so of the two hosts
        // passed to inspect() just cdn.shop.com leads to a finding.
        bundle.files["Info.plist"] =
            PlistWriter::toXml(Dict{{"CFBundleExecutable", "Shop"}, {"NSAppTransportSecurity", ats}});
        // No devices and the all-devices flag make this an enterprise profile. No time is passed
        // to inspect(), and the profile's fixed expiry date has gone by, so the expiry finding is
        // expected below.
        bundle.files["embedded.mobileprovision"] = signer().sign(PlistWriter::toXml(profilePlist({}, 0, true)));
        bundle.files["PrivacyInfo.xcprivacy"] = PlistWriter::toXml(Dict{{"NSPrivacyTracking", false}});
        bundle.files["Frameworks/A.framework/PrivacyInfo.xcprivacy"] = "<?xml cut";
        // Ends like a manifest's name but isn't one. The file name has to match as a whole, so
        // this file must not count towards the two manifests expected below.
        bundle.files["Frameworks/A.framework/NotPrivacyInfo.xcprivacy"] = "ignored";

        // Takes the bundle, the paths of its binaries with the main executable first, and the
        // hosts the app mentions. The report keeps the binaries in the order given.
        const SecurityReport report = SecurityInspector::inspect(
            bundle, {"Shop", "Frameworks/A.framework/A"}, {"cdn.shop.com", "api.shop.com"});
        QCOMPARE(report.binaries.size(), 2);
        QCOMPARE(report.binaries[0].path, QStringLiteral("Shop"));
        QCOMPARE(report.binaries[1].path, QStringLiteral("Frameworks/A.framework/A"));
        // Only the load commands of an unsigned binary are read.
        QVERIFY(bundle.headsAsked.value("Shop") < 64 * 1024);
        // The lower bound goes with the upper one above: without it, a file that was never mapped
        // would pass with 0.
        QVERIFY(bundle.headsAsked.value("Shop") >= head);
        QVERIFY(report.profile);
        QCOMPARE(report.profile->kind, QStringLiteral("enterprise"));
        QCOMPARE(report.transport.exceptions.size(), 1);
        QCOMPARE(report.privacy.size(), 2);
        QCOMPARE(report.privacy[0].path, QStringLiteral("Frameworks/A.framework/PrivacyInfo.xcprivacy"));
        // A manifest that can't be parsed stays in the report with its path and the flag, so that
        // a finding can be drawn from it.
        QVERIFY(report.privacy[0].malformed);
        QVERIFY(!report.privacy[1].malformed);
        // The findings come from three different sources, the transport settings, the profile and
        // the manifests, and are still sorted by severity as one list.
        QCOMPARE(titles(report.findings), (QStringList{"medium Host may be reached over plain HTTP",
                                                       "low Provisioning profile has expired",
                                                       "low Privacy manifest is malformed"}));

        // A missing profile is no part; a huge one is malformed.
        bundle.files.remove("embedded.mobileprovision");
        // The profile is looked for even when no binaries and no hosts are passed in.
        QVERIFY(!SecurityInspector::inspect(bundle, {}, {}).profile);
        // Five mebibytes of a character that opens a tag but never forms one, so the input is both
        // oversized and unreadable. The profile must still be present, with its flag set.
        bundle.files["embedded.mobileprovision"] = QByteArray(5 * 1024 * 1024, '<');
        QVERIFY(SecurityInspector::inspect(bundle, {}, {}).profile->malformed);
    }
};

// The tests need no window system, so a plain QCoreApplication runs them. The moc output has to be
// included after the class because the class is defined in this source file.
QTEST_GUILESS_MAIN(TestSecurityInspector)
#include "tst_securityinspector.moc"
