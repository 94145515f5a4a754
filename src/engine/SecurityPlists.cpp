/*
 * Picks known keys out of parsed property lists and fills plain report structs, checking a value's
 * type before using it. The two conversions treat errors differently: transport settings of the
 * wrong type silently count as not set, while a privacy manifest hands one flag by reference to
 * its helpers, so a wrong type under any key it reads marks the whole manifest. In both, a missing
 * key is normal and leaves the default.
 */
#include "engine/SecurityPlists.h"

#include "formats/PlistReader.h"

namespace SecurityPlists {

namespace {

// Missing and wrong type both give false and leave no mark: a string "YES" reads the same as an
// absent key.
bool flag(const PlistValue &dict, QStringView key)
{
    const PlistValue *value = dict.find(key);
    return value && value->isBoolean() && value->toBoolean();
}

// Reads a boolean into `out`; another type marks `bad`.
void readFlag(const PlistValue &dict, QStringView key, bool &out, bool &bad)
{
    // A missing key touches neither `out` nor `bad`, so the caller's initial value stands as the
    // default.
    if (const PlistValue *value = dict.find(key)) {
        if (value->isBoolean())
            out = value->toBoolean();
        else
            bad = true;
    }
}

// An array of strings; a wrong type, of the array or of an element, marks `bad` (the strings are kept).
QStringList strings(const PlistValue *value, bool &bad)
{
    QStringList list;
    // `value` comes straight from find(), so null means the key is absent, which is no error.
    if (!value)
        return list;
    if (!value->isArray()) {
        bad = true;
        return list;
    }
    for (const PlistValue &item : value->toArray()) {
        if (item.isString())
            list.append(item.toString());
        else
            bad = true;
    }
    return list;
}

const PlistValue::Array &arrayAt(const PlistValue &dict, QStringView key, bool &bad)
{
    // The function returns a reference, so the missing and wrong-type cases need an empty array
    // that outlives the call.
    static const PlistValue::Array none;
    const PlistValue *value = dict.find(key);
    if (!value)
        return none;
    if (!value->isArray()) {
        bad = true;
        return none;
    }
    return value->toArray();
}

QString stringAt(const PlistValue &dict, QStringView key, bool &bad)
{
    const PlistValue *value = dict.find(key);
    if (!value)
        return {};
    if (!value->isString()) {
        bad = true;
        return {};
    }
    return value->toString();
}

} // namespace

TransportSecurity transportSecurity(const PlistValue &info)
{
    TransportSecurity ats;
    const PlistValue *settings = info.find(u"NSAppTransportSecurity");
    if (!settings || !settings->isDictionary())
        return ats;
    ats.allowsArbitraryLoads = flag(*settings, u"NSAllowsArbitraryLoads");
    ats.allowsArbitraryLoadsInWebContent = flag(*settings, u"NSAllowsArbitraryLoadsInWebContent");
    ats.allowsArbitraryLoadsForMedia = flag(*settings, u"NSAllowsArbitraryLoadsForMedia");
    ats.allowsLocalNetworking = flag(*settings, u"NSAllowsLocalNetworking");
    const PlistValue *domains = settings->find(u"NSExceptionDomains");
    if (!domains || !domains->isDictionary())
        return ats;
    for (const auto &[domain, value] : domains->toDictionary()) {
        if (!value.isDictionary())
            continue;
        TransportException exception;
        exception.domain = domain;
        // Either key is enough: the first one false and the temporary one true still gives true.
        exception.allowsInsecureHttp = flag(value, u"NSExceptionAllowsInsecureHTTPLoads") ||
                                       flag(value, u"NSTemporaryExceptionAllowsInsecureHTTPLoads");
        exception.includesSubdomains = flag(value, u"NSIncludesSubdomains");
        const PlistValue *tls = value.find(u"NSExceptionMinimumTLSVersion");
        // Here presence decides: if the first key holds a number, the temporary key is not
        // consulted and the version stays empty.
        if (!tls)
            tls = value.find(u"NSTemporaryExceptionMinimumTLSVersion");
        if (tls && tls->isString())
            exception.minimumTlsVersion = tls->toString();
        ats.exceptions.append(exception);
    }
    return ats;
}

PrivacyManifest privacyManifestOf(const PlistValue &plist)
{
    PrivacyManifest manifest;
    // An alias of the result's own field. The helpers only set it to true, so a later good value
    // cannot hide an earlier error.
    bool &bad = manifest.malformed;
    if (!plist.isDictionary()) {
        bad = true;
        return manifest;
    }
    readFlag(plist, u"NSPrivacyTracking", manifest.tracking, bad);
    manifest.trackingDomains = strings(plist.find(u"NSPrivacyTrackingDomains"), bad);
    for (const PlistValue &entry : arrayAt(plist, u"NSPrivacyCollectedDataTypes", bad)) {
        // A bad entry costs only itself; the others are still collected, so a malformed manifest
        // can carry partial content.
        if (!entry.isDictionary()) {
            bad = true;
            continue;
        }
        CollectedDataType type;
        type.type = stringAt(entry, u"NSPrivacyCollectedDataType", bad);
        readFlag(entry, u"NSPrivacyCollectedDataTypeLinked", type.linked, bad);
        readFlag(entry, u"NSPrivacyCollectedDataTypeTracking", type.tracking, bad);
        type.purposes = strings(entry.find(u"NSPrivacyCollectedDataTypePurposes"), bad);
        // An entry without a type key is appended too, with an empty type, and does not count as
        // malformed.
        manifest.collectedData.append(type);
    }
    for (const PlistValue &entry : arrayAt(plist, u"NSPrivacyAccessedAPITypes", bad)) {
        if (!entry.isDictionary()) {
            bad = true;
            continue;
        }
        AccessedApi api;
        api.category = stringAt(entry, u"NSPrivacyAccessedAPIType", bad);
        api.reasons = strings(entry.find(u"NSPrivacyAccessedAPITypeReasons"), bad);
        manifest.accessedApis.append(api);
    }
    return manifest;
}

PrivacyManifest privacyManifest(QByteArrayView bytes)
{
    if (const std::optional<PlistValue> plist = PlistReader::parse(bytes))
        return privacyManifestOf(*plist);
    // Unreadable bytes still give the caller a manifest, with nothing set but the mark.
    PrivacyManifest manifest;
    manifest.malformed = true;
    return manifest;
}

} // namespace SecurityPlists
