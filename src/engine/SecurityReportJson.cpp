/*
 * Converts a security report to a JSON object and back. Encoding walks the report's structs
 * through small helpers, and decoding mirrors them with read functions that share one Reader,
 * whose `ok` is tested at the end, so a report is restored completely or not at all. The key names
 * must agree on both sides, and a key the decoder reads must be present even when its value is
 * null; adding one to the decoder therefore rejects records written without it. Property lists are
 * written in two forms, of which only the XML text is read back.
 */
#include "SecurityReportJson.h"

#include "formats/PlistReader.h"
#include "formats/PlistWriter.h"
#include "platform/Iso8601.h"

#include <QJsonArray>

#include <cmath>

namespace {

// An unset date is an invalid QDateTime and becomes null; Reader::date() turns null back into an
// invalid date, so the pair round-trips.
QJsonValue dateJson(const QDateTime &date)
{
    return date.isValid() ? QJsonValue(Iso8601::format(date)) : QJsonValue(QJsonValue::Null);
}

// Keeps three states apart: true, false, and null for no answer. Writing false for an empty
// optional would turn "not checked" into "does not match".
QJsonValue optionalBool(const std::optional<bool> &value)
{
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

QJsonArray strings(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

// Both forms of an optional property list (see the header).
void putPlist(QJsonObject &object, const QString &key, const std::optional<PlistValue> &value)
{
    // For the key "entitlements" this writes "entitlements" and "entitlementsPlist". Both are
    // inserted even without a value, because Reader::plist() accepts null but not a missing key.
    object.insert(key, value ? SecurityReportJson::plistToJson(*value) : QJsonValue(QJsonValue::Null));
    object.insert(key + QStringLiteral("Plist"),
                  value ? QJsonValue(QString::fromUtf8(PlistWriter::toXml(*value)))
                        : QJsonValue(QJsonValue::Null));
}

QJsonObject certificateJson(const SigningCertificate &certificate)
{
    // Text without a value is written as an empty string, not as null, since Reader::string()
    // rejects null; only the dates may be null.
    return QJsonObject{{QStringLiteral("commonName"), certificate.commonName},
                       {QStringLiteral("organization"), certificate.organization},
                       {QStringLiteral("issuer"), certificate.issuer},
                       {QStringLiteral("notBefore"), dateJson(certificate.notBefore)},
                       {QStringLiteral("notAfter"), dateJson(certificate.notAfter)}};
}

QJsonObject binaryJson(const BinarySecurity &binary)
{
    const CodeSignature &signature = binary.signature;
    QJsonArray certificates;
    // The array keeps the list's order, which carries meaning: the signer comes first.
    for (const SigningCertificate &certificate : signature.certificates)
        certificates.append(certificateJson(certificate));
    QJsonArray libraries;
    // Filled in the same loop as `libraries`, so both arrays have the same length and load order.
    // Decoding rebuilds the list from `libraries` alone.
    QStringList installNames;
    for (const LinkedLibrary &library : binary.linkedLibraries) {
        installNames.append(library.installName);
        libraries.append(QJsonObject{{QStringLiteral("installName"), library.installName},
                                     {QStringLiteral("weak"), library.weak},
                                     {QStringLiteral("reexported"), library.reexported},
                                     {QStringLiteral("lazy"), library.lazy},
                                     {QStringLiteral("upward"), library.upward}});
    }
    // Starts as null so that the key is written even when the binary has no build version;
    // readBinary() tells null from an object.
    QJsonValue build(QJsonValue::Null);
    if (binary.build)
        build = QJsonObject{{QStringLiteral("platform"), binary.build->platform},
                            {QStringLiteral("minimumOS"), binary.build->minimumOS},
                            {QStringLiteral("sdk"), binary.build->sdk}};
    // The version is widened to qint64 because QJsonValue has no constructor for unsigned
    // integers, and a bare std::uint32_t would be ambiguous between the int, qint64, double and
    // bool ones. The full 32-bit range fits: 0x20400 is written as 132096.
    QJsonObject object{
        {QStringLiteral("path"), binary.path},
        {QStringLiteral("signed"), signature.present},
        {QStringLiteral("signatureMalformed"), signature.malformed},
        {QStringLiteral("identifier"), signature.identifier},
        {QStringLiteral("teamId"), signature.teamId},
        {QStringLiteral("hashType"), signature.hashType},
        {QStringLiteral("codeDirectoryVersion"), qint64(signature.version)},
        {QStringLiteral("cdhash"), signature.cdhash},
        {QStringLiteral("signatureFlags"), strings(signature.flags)},
        {QStringLiteral("certificates"), certificates},
        {QStringLiteral("pagesMatch"), optionalBool(signature.pagesMatch)},
        {QStringLiteral("pie"), binary.pie},
        {QStringLiteral("stackProtector"), binary.stackProtector},
        {QStringLiteral("arc"), binary.arc},
        {QStringLiteral("encrypted"), binary.encrypted},
        {QStringLiteral("restrictSegment"), binary.restrictSegment},
        {QStringLiteral("rpaths"), strings(binary.rpaths)},
        // The install names alone for quick reading; "libraries" has each one's kind.
        {QStringLiteral("linkedLibraries"), strings(installNames)},
        {QStringLiteral("libraries"), libraries},
        {QStringLiteral("build"), build},
        {QStringLiteral("requiredReasonCategories"), strings(binary.requiredReasonCategories)},
    };
    // Done after the initializer list because putPlist() adds its two keys to an existing object.
    putPlist(object, QStringLiteral("entitlements"), signature.entitlements);
    return object;
}

QJsonObject profileJson(const ProvisioningProfile &profile)
{
    // A malformed profile is still written with all its keys; only an absent one becomes null, and
    // encode() decides that.
    QJsonObject object{
        {QStringLiteral("malformed"), profile.malformed},
        {QStringLiteral("name"), profile.name},
        {QStringLiteral("appIdName"), profile.appIdName},
        {QStringLiteral("teamId"), profile.teamId},
        {QStringLiteral("teamName"), profile.teamName},
        {QStringLiteral("created"), dateJson(profile.created)},
        {QStringLiteral("expires"), dateJson(profile.expires)},
        {QStringLiteral("kind"), profile.kind},
        {QStringLiteral("deviceCount"), profile.deviceCount},
        {QStringLiteral("certificateSubjects"), strings(profile.certificateSubjects)},
    };
    putPlist(object, QStringLiteral("entitlements"), profile.entitlements);
    return object;
}

QJsonObject transportJson(const TransportSecurity &transport)
{
    // An array with the domain as a member, not an object keyed by domain: QJsonObject sorts its
    // keys, which would lose the order of the list, and would merge entries with the same domain.
    QJsonArray exceptions;
    for (const TransportException &exception : transport.exceptions)
        exceptions.append(QJsonObject{{QStringLiteral("domain"), exception.domain},
                                      {QStringLiteral("allowsInsecureHttp"), exception.allowsInsecureHttp},
                                      {QStringLiteral("includesSubdomains"), exception.includesSubdomains},
                                      {QStringLiteral("minimumTlsVersion"), exception.minimumTlsVersion}});
    return QJsonObject{
        {QStringLiteral("allowsArbitraryLoads"), transport.allowsArbitraryLoads},
        {QStringLiteral("allowsArbitraryLoadsInWebContent"), transport.allowsArbitraryLoadsInWebContent},
        {QStringLiteral("allowsArbitraryLoadsForMedia"), transport.allowsArbitraryLoadsForMedia},
        {QStringLiteral("allowsLocalNetworking"), transport.allowsLocalNetworking},
        {QStringLiteral("exceptions"), exceptions},
    };
}

QJsonObject privacyJson(const PrivacyManifest &manifest)
{
    // Entries are written as they were collected, including those with an empty type, and
    // `malformed` travels with them, so a partly read manifest keeps its state after a round trip.
    QJsonArray collected;
    for (const CollectedDataType &data : manifest.collectedData)
        collected.append(QJsonObject{{QStringLiteral("type"), data.type},
                                     {QStringLiteral("linked"), data.linked},
                                     {QStringLiteral("tracking"), data.tracking},
                                     {QStringLiteral("purposes"), strings(data.purposes)}});
    QJsonArray apis;
    for (const AccessedApi &api : manifest.accessedApis)
        apis.append(QJsonObject{{QStringLiteral("category"), api.category},
                                {QStringLiteral("reasons"), strings(api.reasons)}});
    return QJsonObject{
        {QStringLiteral("path"), manifest.path},
        {QStringLiteral("malformed"), manifest.malformed},
        {QStringLiteral("tracking"), manifest.tracking},
        {QStringLiteral("trackingDomains"), strings(manifest.trackingDomains)},
        {QStringLiteral("collectedData"), collected},
        {QStringLiteral("accessedApis"), apis},
    };
}

// Reads members of JSON objects; the first missing key or wrong type clears `ok`, and every read after
// that is a no-op, so a decoder reads everything and checks once.
struct Reader {
    // Covers the whole decode: the read functions take the same Reader by reference, so a failure
    // deep inside one element also stops everything read after it. Nothing sets it back to true.
    bool ok = true;

    // `is` is the type test, passed as a pointer to a member function of QJsonValue. A missing key
    // yields an undefined value, which fails each test used here, so absence and a wrong type are
    // handled alike.
    QJsonValue member(const QJsonObject &object, const char *key, bool (QJsonValue::*is)() const)
    {
        // The null value returned after a failure passes through the callers' toString(), toBool()
        // and similar conversions as an empty or zero default, so they need no check of their own.
        if (!ok)
            return {};
        const QJsonValue value = object.value(QLatin1String(key));
        if (!(value.*is)())
            ok = false;
        return value;
    }
    QString string(const QJsonObject &object, const char *key)
    {
        return member(object, key, &QJsonValue::isString).toString();
    }
    bool boolean(const QJsonObject &object, const char *key)
    {
        return member(object, key, &QJsonValue::isBool).toBool();
    }
    qint64 integer(const QJsonObject &object, const char *key)
    {
        const double number = member(object, key, &QJsonValue::isDouble).toDouble();
        // JSON numbers are doubles, so whole numbers in the range of std::uint32_t are enforced
        // here: 2.5 fails the floor test, -1 the lower bound and 4294967296 the upper one, while
        // 4294967295 passes.
        if (ok && (number != std::floor(number) || number < 0 || number > 4294967295.0))
            ok = false;
        // Converting only when `ok` holds matters: casting a double that qint64 cannot represent
        // is undefined behaviour.
        return ok ? qint64(number) : 0;
    }
    QJsonArray array(const QJsonObject &object, const char *key)
    {
        return member(object, key, &QJsonValue::isArray).toArray();
    }
    QStringList strings(const QJsonObject &object, const char *key)
    {
        QStringList out;
        for (const QJsonValue &element : array(object, key)) {
            // The loop carries on and appends an empty string for the bad element; that does no
            // harm, as decode() discards the report once `ok` is false.
            if (!element.isString())
                ok = false;
            out.append(element.toString());
        }
        return out;
    }
    // Each element of an array of objects.
    template <typename Read>
    void objects(const QJsonObject &object, const char *key, Read read)
    {
        for (const QJsonValue &element : array(object, key)) {
            // Tested for each element because `read` uses this same Reader: if the second of five
            // elements fails inside `read`, the remaining three are not visited.
            if (!ok)
                return;
            if (!element.isObject()) {
                ok = false;
                return;
            }
            // `read` receives an element known to be an object and does its own storing; this
            // function collects nothing.
            read(element.toObject());
        }
    }
    // True only for a key that is present and null. A missing key is undefined, not null, so the
    // caller goes on to the typed read, which then fails. After a failure the answer is false,
    // which sends callers into reads that do nothing.
    bool isNull(const QJsonObject &object, const char *key)
    {
        return ok && object.value(QLatin1String(key)).isNull();
    }
    QDateTime date(const QJsonObject &object, const char *key)
    {
        if (isNull(object, key))
            return {};
        // After a failure string() gives empty text, so this parse may fail as well; the test of
        // `ok` below then has nothing left to change.
        const std::optional<QDateTime> date = Iso8601::parseStrict(string(object, key));
        if (ok && !date)
            ok = false;
        // The fallback is reached only once `ok` is false, so an invalid date returned from here
        // never stands for a null in the record.
        return date.value_or(QDateTime());
    }
    std::optional<bool> optionalBool(const QJsonObject &object, const char *key)
    {
        if (isNull(object, key))
            return std::nullopt;
        const bool value = boolean(object, key);
        // The flag has to be tested again, because boolean() returns false both for a stored false
        // and for a failed read.
        return ok ? std::optional<bool>(value) : std::nullopt;
    }
    // The exact form, the XML text; the JSON-shaped "entitlements" is for readers of the output only.
    std::optional<PlistValue> plist(const QJsonObject &object, const char *key)
    {
        // Null means there was no property list. Text that does not parse is an error, not an
        // absent list, and rejects the whole report.
        if (isNull(object, key))
            return std::nullopt;
        const std::optional<PlistValue> value = PlistReader::parseXml(string(object, key).toUtf8());
        if (ok && !value)
            ok = false;
        return value;
    }
};

// Returns a partly filled certificate after a failure. The read functions do not report errors
// themselves; whoever owns the Reader must check `ok` before using what they return.
SigningCertificate readCertificate(Reader &in, const QJsonObject &object)
{
    SigningCertificate certificate;
    certificate.commonName = in.string(object, "commonName");
    certificate.organization = in.string(object, "organization");
    certificate.issuer = in.string(object, "issuer");
    certificate.notBefore = in.date(object, "notBefore");
    certificate.notAfter = in.date(object, "notAfter");
    return certificate;
}

BinarySecurity readBinary(Reader &in, const QJsonObject &object)
{
    BinarySecurity binary;
    CodeSignature &signature = binary.signature;
    binary.path = in.string(object, "path");
    signature.present = in.boolean(object, "signed");
    signature.malformed = in.boolean(object, "signatureMalformed");
    signature.identifier = in.string(object, "identifier");
    signature.teamId = in.string(object, "teamId");
    signature.hashType = in.string(object, "hashType");
    // The cast cannot lose anything, because integer() has already limited the value to 32 bits.
    signature.version = std::uint32_t(in.integer(object, "codeDirectoryVersion"));
    signature.cdhash = in.string(object, "cdhash");
    signature.flags = in.strings(object, "signatureFlags");
    // The lambda captures `in` by reference, so an error in one certificate reaches the shared
    // flag. Elements are appended in array order, which keeps the signer first.
    in.objects(object, "certificates",
               [&](const QJsonObject &element) { signature.certificates.append(readCertificate(in, element)); });
    signature.pagesMatch = in.optionalBool(object, "pagesMatch");
    // Reads the XML form; the "entitlements" key beside it is not looked at, so editing that one
    // alone changes nothing in the decoded report.
    signature.entitlements = in.plist(object, "entitlementsPlist");
    binary.pie = in.boolean(object, "pie");
    binary.stackProtector = in.boolean(object, "stackProtector");
    binary.arc = in.boolean(object, "arc");
    binary.encrypted = in.boolean(object, "encrypted");
    binary.restrictSegment = in.boolean(object, "restrictSegment");
    binary.rpaths = in.strings(object, "rpaths");
    // "libraries" holds the flags of each library along with its name, which the plain
    // "linkedLibraries" array lacks, so that array is neither read nor required here.
    in.objects(object, "libraries", [&](const QJsonObject &element) {
        LinkedLibrary library;
        library.installName = in.string(element, "installName");
        library.weak = in.boolean(element, "weak");
        library.reexported = in.boolean(element, "reexported");
        library.lazy = in.boolean(element, "lazy");
        library.upward = in.boolean(element, "upward");
        binary.linkedLibraries.append(library);
    });
    // Null leaves `build` empty. A missing key or another type takes this branch too and fails in
    // member(), which also makes the three reads inside do nothing.
    if (!in.isNull(object, "build")) {
        const QJsonObject build = in.member(object, "build", &QJsonValue::isObject).toObject();
        binary.build = BuildVersion{in.string(build, "platform"), in.string(build, "minimumOS"),
                                    in.string(build, "sdk")};
    }
    binary.requiredReasonCategories = in.strings(object, "requiredReasonCategories");
    return binary;
}

ProvisioningProfile readProfile(Reader &in, const QJsonObject &object)
{
    // Keys are looked up by name, so the order of these reads has no effect on a good record; with
    // a bad one it only decides which error stops the rest.
    ProvisioningProfile profile;
    profile.malformed = in.boolean(object, "malformed");
    profile.name = in.string(object, "name");
    profile.appIdName = in.string(object, "appIdName");
    profile.teamId = in.string(object, "teamId");
    profile.teamName = in.string(object, "teamName");
    profile.created = in.date(object, "created");
    profile.expires = in.date(object, "expires");
    profile.kind = in.string(object, "kind");
    profile.deviceCount = int(in.integer(object, "deviceCount"));
    profile.entitlements = in.plist(object, "entitlementsPlist");
    profile.certificateSubjects = in.strings(object, "certificateSubjects");
    return profile;
}

TransportSecurity readTransport(Reader &in, const QJsonObject &object)
{
    // All four switches are required, even when false: the defaults in the struct do not stand in
    // for a key the record lacks.
    TransportSecurity transport;
    transport.allowsArbitraryLoads = in.boolean(object, "allowsArbitraryLoads");
    transport.allowsArbitraryLoadsInWebContent = in.boolean(object, "allowsArbitraryLoadsInWebContent");
    transport.allowsArbitraryLoadsForMedia = in.boolean(object, "allowsArbitraryLoadsForMedia");
    transport.allowsLocalNetworking = in.boolean(object, "allowsLocalNetworking");
    in.objects(object, "exceptions", [&](const QJsonObject &element) {
        TransportException exception;
        exception.domain = in.string(element, "domain");
        exception.allowsInsecureHttp = in.boolean(element, "allowsInsecureHttp");
        exception.includesSubdomains = in.boolean(element, "includesSubdomains");
        // An empty string is valid and means that no minimum was set; null would be rejected.
        exception.minimumTlsVersion = in.string(element, "minimumTlsVersion");
        transport.exceptions.append(exception);
    });
    return transport;
}

PrivacyManifest readPrivacy(Reader &in, const QJsonObject &object)
{
    // `malformed` is ordinary data here. A manifest marked so decodes normally, whereas a fault in
    // the JSON itself clears `ok`.
    PrivacyManifest manifest;
    manifest.path = in.string(object, "path");
    manifest.malformed = in.boolean(object, "malformed");
    manifest.tracking = in.boolean(object, "tracking");
    manifest.trackingDomains = in.strings(object, "trackingDomains");
    in.objects(object, "collectedData", [&](const QJsonObject &element) {
        CollectedDataType data;
        data.type = in.string(element, "type");
        data.linked = in.boolean(element, "linked");
        data.tracking = in.boolean(element, "tracking");
        data.purposes = in.strings(element, "purposes");
        manifest.collectedData.append(data);
    });
    in.objects(object, "accessedApis", [&](const QJsonObject &element) {
        manifest.accessedApis.append(AccessedApi{in.string(element, "category"), in.strings(element, "reasons")});
    });
    return manifest;
}

} // namespace

// Gives a readable form by recursing through arrays and dictionaries. It cannot be reversed: dates
// and data become strings, and integers and reals both become JSON numbers, so the original types
// are gone. That is why putPlist() stores the XML as well.
QJsonValue SecurityReportJson::plistToJson(const PlistValue &value)
{
    switch (value.type()) {
    case PlistValue::Type::String:
        return value.toString();
    case PlistValue::Type::Integer: {
        const PlistValue::Integer integer = value.toInteger();
        // `isUnsigned` says how to read the stored bits: a value of -1 with it set is
        // 18446744073709551615, not -1. The conversion to double rounds integers beyond 2^53 when
        // they need more precision, so large ones are exact only in the XML.
        return integer.isUnsigned ? double(std::uint64_t(integer.value)) : double(integer.value);
    }
    case PlistValue::Type::Real:
        return value.toReal();
    case PlistValue::Type::Boolean:
        return value.toBoolean();
    case PlistValue::Type::Date:
        return dateJson(value.toDate());
    case PlistValue::Type::Data:
        // JSON has no binary type, so the bytes are written as Base64, which is plain ASCII and
        // therefore fits fromLatin1().
        return QString::fromLatin1(value.toData().toBase64());
    case PlistValue::Type::Array: {
        QJsonArray array;
        for (const PlistValue &element : value.toArray())
            array.append(plistToJson(element));
        return array;
    }
    case PlistValue::Type::Dictionary: {
        // QJsonObject orders its keys itself, so the dictionary's own order does not show in the
        // output.
        QJsonObject object;
        for (const auto &[key, element] : value.toDictionary())
            object.insert(key, plistToJson(element));
        return object;
    }
    }
    // Reached only if the type matches none of the cases. With no default label, compilers can
    // warn when a new type is added to the enumeration but not handled here.
    return QJsonValue::Null;
}

QJsonObject SecurityReportJson::encode(const SecurityReport &report)
{
    QJsonArray binaries;
    for (const BinarySecurity &binary : report.binaries)
        binaries.append(binaryJson(binary));
    QJsonArray privacy;
    for (const PrivacyManifest &manifest : report.privacy)
        privacy.append(privacyJson(manifest));
    QJsonArray findings;
    for (const SecurityFinding &finding : report.findings)
        findings.append(QJsonObject{{QStringLiteral("severity"), finding.severity},
                                    {QStringLiteral("title"), finding.title},
                                    {QStringLiteral("evidence"), finding.evidence}});
    // All five keys are written for each report, with empty arrays where there is nothing to list
    // and null for a missing profile, which is what decode() expects.
    return QJsonObject{
        {QStringLiteral("binaries"), binaries},
        {QStringLiteral("profile"), report.profile ? QJsonValue(profileJson(*report.profile))
                                                   : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("transport"), transportJson(report.transport)},
        {QStringLiteral("privacy"), privacy},
        {QStringLiteral("findings"), findings},
    };
}

// Returns nothing for a value that is no object, or when any required key is missing or has the
// wrong type. Keys it does not know are ignored.
std::optional<SecurityReport> SecurityReportJson::decode(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    // One Reader serves the whole call, so the parts below can be read in a row without a check
    // after each.
    Reader in;
    SecurityReport report;
    in.objects(object, "binaries",
               [&](const QJsonObject &element) { report.binaries.append(readBinary(in, element)); });
    // Only an explicit null means "no profile". A missing key gets past this test and is rejected
    // by member().
    if (!in.isNull(object, "profile"))
        report.profile = readProfile(in, in.member(object, "profile", &QJsonValue::isObject).toObject());
    // Unlike the profile, the transport section is not optional: null fails the object test.
    report.transport = readTransport(in, in.member(object, "transport", &QJsonValue::isObject).toObject());
    in.objects(object, "privacy",
               [&](const QJsonObject &element) { report.privacy.append(readPrivacy(in, element)); });
    in.objects(object, "findings", [&](const QJsonObject &element) {
        report.findings.append(SecurityFinding{in.string(element, "severity"), in.string(element, "title"),
                                               in.string(element, "evidence")});
    });
    // The one place where the outcome is decided. Until here `report` may hold default values from
    // reads that failed, so it must not be returned before this test.
    if (!in.ok)
        return std::nullopt;
    return report;
}
