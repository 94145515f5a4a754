#include "engine/ProvisioningProfileReader.h"

#include "formats/PlistReader.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

#include <limits>
#include <memory>

namespace ProvisioningProfileReader {

namespace {

struct BioFree {
    void operator()(BIO *bio) const { BIO_free(bio); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo *cms) const { CMS_ContentInfo_free(cms); }
};
struct X509Free {
    void operator()(X509 *cert) const { X509_free(cert); }
};

std::optional<QByteArray> cmsContent(QByteArrayView bytes)
{
    if (bytes.isEmpty() || bytes.size() > std::numeric_limits<int>::max())
        return std::nullopt;
    const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(bytes.data(), int(bytes.size())));
    if (!bio)
        return std::nullopt;
    const std::unique_ptr<CMS_ContentInfo, CmsFree> cms(d2i_CMS_bio(bio.get(), nullptr));
    if (!cms)
        return std::nullopt;
    ASN1_OCTET_STRING **content = CMS_get0_content(cms.get());
    if (!content || !*content)
        return std::nullopt;
    return QByteArray(reinterpret_cast<const char *>(ASN1_STRING_get0_data(*content)),
                      ASN1_STRING_length(*content));
}

std::optional<QByteArray> plistSpan(QByteArrayView bytes)
{
    const qsizetype start = bytes.indexOf(QByteArrayView("<?xml"));
    if (start < 0)
        return std::nullopt;
    const QByteArrayView end("</plist>");
    const qsizetype stop = bytes.indexOf(end, start);
    if (stop < 0)
        return std::nullopt;
    return bytes.sliced(start, stop + end.size() - start).toByteArray();
}

// Each reader leaves `out` alone and marks the profile malformed when the key holds another type.
void readString(const PlistValue &dict, QStringView key, QString &out, bool &malformed)
{
    if (const PlistValue *value = dict.find(key)) {
        if (value->isString())
            out = value->toString();
        else
            malformed = true;
    }
}

void readDate(const PlistValue &dict, QStringView key, QDateTime &out, bool &malformed)
{
    if (const PlistValue *value = dict.find(key)) {
        if (value->isDate())
            out = value->toDate();
        else
            malformed = true;
    }
}

const PlistValue *arrayAt(const PlistValue &dict, QStringView key, bool &malformed)
{
    const PlistValue *value = dict.find(key);
    if (value && !value->isArray()) {
        malformed = true;
        return nullptr;
    }
    return value;
}

} // namespace

std::optional<QByteArray> content(QByteArrayView bytes)
{
    if (std::optional<QByteArray> inner = cmsContent(bytes))
        return inner;
    return plistSpan(bytes);
}

QString kind(bool getTaskAllow, int deviceCount, bool allDevices)
{
    if (allDevices)
        return QStringLiteral("enterprise");
    if (deviceCount > 0)
        return getTaskAllow ? QStringLiteral("development") : QStringLiteral("ad hoc");
    return QStringLiteral("app store");
}

std::optional<QString> certificateSubject(QByteArrayView der)
{
    if (der.isEmpty() || der.size() > std::numeric_limits<long>::max())
        return std::nullopt;
    const auto *data = reinterpret_cast<const unsigned char *>(der.data());
    const std::unique_ptr<X509, X509Free> cert(d2i_X509(nullptr, &data, long(der.size())));
    if (!cert)
        return std::nullopt;
    const std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
    if (!out || X509_NAME_print_ex(out.get(), X509_get_subject_name(cert.get()), 0,
                                   XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return std::nullopt;
    char *text = nullptr;
    const long length = BIO_get_mem_data(out.get(), &text);
    return QString::fromUtf8(text, qsizetype(std::max(0L, length)));
}

ProvisioningProfile fromPlist(const PlistValue &plist)
{
    ProvisioningProfile profile;
    if (!plist.isDictionary()) {
        profile.malformed = true;
        return profile;
    }
    bool &bad = profile.malformed;
    readString(plist, u"Name", profile.name, bad);
    readString(plist, u"AppIDName", profile.appIdName, bad);
    readString(plist, u"TeamName", profile.teamName, bad);
    readDate(plist, u"CreationDate", profile.created, bad);
    readDate(plist, u"ExpirationDate", profile.expires, bad);
    if (const PlistValue *teams = arrayAt(plist, u"TeamIdentifier", bad); teams && !teams->toArray().isEmpty()) {
        const PlistValue &first = teams->toArray().first();
        if (first.isString())
            profile.teamId = first.toString();
        else
            bad = true;
    }
    if (const PlistValue *devices = arrayAt(plist, u"ProvisionedDevices", bad))
        profile.deviceCount = int(std::min<qsizetype>(devices->toArray().size(), std::numeric_limits<int>::max()));
    bool allDevices = false;
    if (const PlistValue *all = plist.find(u"ProvisionsAllDevices")) {
        if (all->isBoolean())
            allDevices = all->toBoolean();
        else
            bad = true;
    }
    bool getTaskAllow = false;
    if (const PlistValue *entitlements = plist.find(u"Entitlements")) {
        if (entitlements->isDictionary()) {
            profile.entitlements = *entitlements;
            const PlistValue *allow = entitlements->find(u"get-task-allow");
            getTaskAllow = allow && allow->isBoolean() && allow->toBoolean();
        } else {
            bad = true;
        }
    }
    if (const PlistValue *certificates = arrayAt(plist, u"DeveloperCertificates", bad)) {
        for (const PlistValue &certificate : certificates->toArray()) {
            const std::optional<QString> subject =
                certificate.isData() ? certificateSubject(certificate.toData()) : std::nullopt;
            if (subject)
                profile.certificateSubjects.append(*subject);
            else
                bad = true;
        }
    }
    profile.kind = kind(getTaskAllow, profile.deviceCount, allDevices);
    return profile;
}

ProvisioningProfile read(QByteArrayView bytes)
{
    const std::optional<QByteArray> inner = content(bytes);
    const std::optional<PlistValue> plist = inner ? PlistReader::parse(*inner) : std::nullopt;
    if (!plist) {
        ProvisioningProfile profile;
        profile.malformed = true;
        return profile;
    }
    return fromPlist(*plist);
}

} // namespace ProvisioningProfileReader
