/*
 * Assembles one fixed SecurityReport from the inside out: the entitlements go into the main
 * binary, then both binaries, the profile and the privacy manifest go into the report. Nothing is
 * analysed or compared with the clock, so each call gives the same content. The findings at the
 * end are literal text that describes the data above them, and whoever changes a name, date or
 * flag there has to change the matching sentence by hand.
 */
#pragma once

#include "engine/SecurityReport.h"

// A hand-built report with every part filled, for tests and the window tour: a signed main executable
// with entitlements of every property-list type, a framework, a profile, transport exceptions, a privacy
// manifest and findings of several severities.
inline SecurityReport sampleSecurityReport()
{
    // Noon keeps the calendar day the same when a date is shown in local time, from UTC-12 up to
    // UTC+11.
    const auto utc = [](int y, int m, int d) { return QDateTime(QDate(y, m, d), QTime(12, 0, 0), Qt::UTC); };

    // Covers string, boolean, array, integer, real, date and data values. The blob is given an
    // explicit length and contains 0xff, a byte that cannot occur in UTF-8, so it cannot pass for
    // text.
    PlistValue::Dictionary entitlements{
        {QStringLiteral("application-identifier"), PlistValue("AB12CD34EF.com.example.cafe")},
        {QStringLiteral("com.apple.developer.team-identifier"), PlistValue("AB12CD34EF")},
        {QStringLiteral("aps-environment"), PlistValue("production")},
        {QStringLiteral("get-task-allow"), PlistValue(false)},
        {QStringLiteral("keychain-access-groups"),
         PlistValue(PlistValue::Array{PlistValue("AB12CD34EF.com.example.cafe"), PlistValue("AB12CD34EF.shared")})},
        {QStringLiteral("com.example.level"), PlistValue(std::int64_t(3))},
        {QStringLiteral("com.example.ratio"), PlistValue(0.5)},
        {QStringLiteral("com.example.since"), PlistValue(utc(2024, 5, 6))},
        {QStringLiteral("com.example.blob"), PlistValue(QByteArray("\x01\x02\xff", 3))},
    };

    BinarySecurity main;
    main.path = QStringLiteral("Cafe");
    main.signature.present = true;
    main.signature.identifier = QStringLiteral("com.example.cafe");
    main.signature.teamId = QStringLiteral("AB12CD34EF");
    main.signature.hashType = QStringLiteral("sha256");
    main.signature.version = 0x20400;
    // 40 hex digits, that is 20 bytes: a code directory hash is cut to that length even when the
    // hash type is SHA-256.
    main.signature.cdhash = QStringLiteral("3f9a0c1e5b7d2a4c6e8f0a1b3c5d7e9f01234567");
    main.signature.flags = {QStringLiteral("runtime")};
    // Leaf first: the issuer of the first certificate is the subject of the second, and the root
    // appears only as an issuer name. The leaf's validity lies within that of its issuer.
    main.signature.certificates = {
        {QStringLiteral("Apple iPhone OS Application Signing"), QStringLiteral("Apple Inc."),
         QStringLiteral("Apple iPhone Certification Authority"), utc(2023, 1, 1), utc(2027, 1, 1)},
        {QStringLiteral("Apple iPhone Certification Authority"), QStringLiteral("Apple Inc."),
         QStringLiteral("Apple Root CA"), utc(2007, 7, 1), utc(2030, 7, 1)}};
    main.signature.pagesMatch = true;
    // Claims aps-environment, which the profile's entitlements below leave out; the "high" finding
    // rests on that difference.
    main.signature.entitlements = PlistValue(entitlements);
    main.pie = true;
    main.stackProtector = true;
    main.arc = true;
    main.encrypted = true;
    // With this run path the @rpath library below resolves to the path of the second binary, so
    // the two entries belong together.
    main.rpaths = {QStringLiteral("@executable_path/Frameworks")};
    // The four flags are positional, so a change in the order of the struct's fields would still
    // compile and silently shift their meaning. Between this list and the framework's, each flag
    // is true at least once.
    main.linkedLibraries = {
        {QStringLiteral("/System/Library/Frameworks/Foundation.framework/Foundation"), false, false, false, false},
        {QStringLiteral("/System/Library/Frameworks/UIKit.framework/UIKit"), false, false, false, false},
        {QStringLiteral("/System/Library/Frameworks/AppTrackingTransparency.framework/AppTrackingTransparency"),
         true, false, false, false},
        {QStringLiteral("@rpath/Sentry.framework/Sentry"), false, false, false, false},
        {QStringLiteral("/usr/lib/libobjc.A.dylib"), false, false, false, false},
    };
    main.build = BuildVersion{QStringLiteral("iOS"), QStringLiteral("15.0"), QStringLiteral("17.2")};
    // The manifest below declares the first category but not the second, which is what the
    // "Required-reason API not declared" finding reports.
    main.requiredReasonCategories = {QStringLiteral("NSPrivacyAccessedAPICategoryUserDefaults"),
                                     QStringLiteral("NSPrivacyAccessedAPICategorySystemBootTime")};

    // Deliberately sparser than the main binary: flags, certificates, entitlements and run paths
    // are not set and keep their defaults, so a reader of the report meets both a full and a
    // partly filled entry. The team is the same as the main binary's.
    BinarySecurity framework;
    framework.path = QStringLiteral("Frameworks/Sentry.framework/Sentry");
    framework.signature.present = true;
    framework.signature.identifier = QStringLiteral("io.sentry.Sentry");
    framework.signature.teamId = QStringLiteral("AB12CD34EF");
    framework.signature.hashType = QStringLiteral("sha256");
    framework.signature.version = 0x20400;
    framework.signature.cdhash = QStringLiteral("a1b2c3d4e5f60718293a4b5c6d7e8f9012345678");
    framework.stackProtector = true;
    framework.arc = true;
    framework.restrictSegment = true;
    framework.linkedLibraries = {
        {QStringLiteral("/System/Library/Frameworks/Foundation.framework/Foundation"), false, false, false, false},
        {QStringLiteral("/usr/lib/libc++.1.dylib"), false, true, false, false},
        {QStringLiteral("/usr/lib/libz.1.dylib"), false, false, true, true},
    };
    framework.build = BuildVersion{QStringLiteral("iOS"), QStringLiteral("12.0"), QStringLiteral("17.0")};
    framework.requiredReasonCategories = {QStringLiteral("NSPrivacyAccessedAPICategoryFileTimestamp")};

    ProvisioningProfile profile;
    profile.name = QStringLiteral("Cafe Ad Hoc");
    profile.appIdName = QStringLiteral("Cafe");
    profile.teamId = QStringLiteral("AB12CD34EF");
    profile.teamName = QStringLiteral("Example Cafe Ltd");
    profile.created = utc(2024, 1, 10);
    // Repeated as text in the "Provisioning profile expired" finding. The signing certificate
    // above runs until 2027, so only the profile is out of date.
    profile.expires = utc(2025, 1, 10);
    profile.kind = QStringLiteral("ad hoc");
    profile.deviceCount = 12;
    profile.entitlements = PlistValue(PlistValue::Dictionary{
        {QStringLiteral("application-identifier"), PlistValue("AB12CD34EF.com.example.cafe")},
        {QStringLiteral("get-task-allow"), PlistValue(false)}});
    profile.certificateSubjects = {QStringLiteral("iPhone Distribution: Example Cafe Ltd (AB12CD34EF)")};

    SecurityReport report;
    // The binaries are copied here, so they must be complete by now; later changes to the local
    // variables would not reach the report.
    report.binaries = {main, framework};
    report.profile = profile;
    report.transport.allowsArbitraryLoadsInWebContent = true;
    // The first host has both flags on and a TLS version, and is the one named in the "low"
    // finding; the second has both flags off. The web-content switch above belongs to the "info"
    // finding.
    report.transport.exceptions = {
        {QStringLiteral("legacy.example.com"), true, true, QStringLiteral("TLSv1.0")},
        {QStringLiteral("cdn.example.net"), false, false, QString()}};
    PrivacyManifest manifest;
    manifest.path = QStringLiteral("PrivacyInfo.xcprivacy");
    manifest.tracking = true;
    manifest.trackingDomains = {QStringLiteral("track.example.com")};
    manifest.collectedData = {{QStringLiteral("NSPrivacyCollectedDataTypeEmailAddress"), true, false,
                               {QStringLiteral("NSPrivacyCollectedDataTypePurposeAppFunctionality")}}};
    manifest.accessedApis = {{QStringLiteral("NSPrivacyAccessedAPICategoryUserDefaults"), {QStringLiteral("CA92.1")}}};
    report.privacy = {manifest};
    // Listed by falling severity, with "medium" twice, so grouping and repeated levels can both be
    // seen. The order is simply the one written here.
    report.findings = {
        {QStringLiteral("high"), QStringLiteral("Entitlement not granted by the profile"),
         QStringLiteral("aps-environment is claimed by Cafe but the profile does not grant it")},
        {QStringLiteral("medium"), QStringLiteral("Required-reason API not declared"),
         QStringLiteral("NSPrivacyAccessedAPICategorySystemBootTime is used by Cafe; no manifest declares it")},
        {QStringLiteral("medium"), QStringLiteral("Provisioning profile expired"),
         QStringLiteral("Cafe Ad Hoc expired on 2025-01-10")},
        {QStringLiteral("low"), QStringLiteral("Plain HTTP allowed"),
         QStringLiteral("legacy.example.com allows insecure HTTP loads")},
        {QStringLiteral("info"), QStringLiteral("Arbitrary loads in web content"),
         QStringLiteral("NSAllowsArbitraryLoadsInWebContent is set")},
    };
    return report;
}
