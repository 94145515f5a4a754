#pragma once

#include "formats/PlistValue.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// What an analysis reports about an app's signing, entitlements, hardening, transport security and
// privacy manifests. Plain values, built by the engine from the package's bytes (SecurityInspector) and
// kept in the record under "security".

struct SigningCertificate {
    QString commonName;
    QString organization;
    QString issuer; // the issuer's common name (or its whole name when it has none)
    QDateTime notBefore;
    QDateTime notAfter;

    bool operator==(const SigningCertificate &) const = default;
};

struct CodeSignature {
    bool present = false;   // the binary has an LC_CODE_SIGNATURE blob
    bool malformed = false; // present, but it could not be read (then a finding says so)
    QString identifier;
    QString teamId;
    QString hashType;        // "sha1", "sha256", "sha384"
    std::uint32_t version = 0; // the CodeDirectory's version
    QString cdhash;          // lower-case hex of the best CodeDirectory's hash
    QStringList flags;       // "adhoc", "hard", "kill", "runtime", "library-validation", …
    QList<SigningCertificate> certificates; // the CMS blob's chain, signer first
    std::optional<bool> pagesMatch;         // the first code pages against their hashes; none: not checked
    std::optional<PlistValue> entitlements; // the XML blob, or the DER one decoded

    bool operator==(const CodeSignature &) const = default;
};

struct LinkedLibrary {
    QString installName;
    bool weak = false;
    bool reexported = false;
    bool lazy = false;
    bool upward = false;

    bool operator==(const LinkedLibrary &) const = default;
};

struct BuildVersion {
    QString platform;  // "iOS", "iOS Simulator", "macOS", "Mac Catalyst", "tvOS", "watchOS", "visionOS", or the number
    QString minimumOS; // "15.0"
    QString sdk;       // "17.2"

    bool operator==(const BuildVersion &) const = default;
};

// One Mach-O file of the bundle (its first slice of the preferred architecture: arm64, else the first).
struct BinarySecurity {
    QString path; // relative to the bundle
    CodeSignature signature;
    bool pie = false;
    bool stackProtector = false; // ___stack_chk_fail or ___stack_chk_guard imported
    bool arc = false;            // _objc_release imported
    bool encrypted = false;      // FairPlay
    bool restrictSegment = false; // a __RESTRICT segment
    QStringList rpaths;
    QList<LinkedLibrary> linkedLibraries; // in load order
    std::optional<BuildVersion> build;
    // The required-reason API categories its imported symbols use ("NSPrivacyAccessedAPICategoryFileTimestamp", …).
    QStringList requiredReasonCategories;

    bool operator==(const BinarySecurity &) const = default;
};

struct ProvisioningProfile {
    bool malformed = false;
    QString name;
    QString appIdName;
    QString teamId;
    QString teamName;
    QDateTime created;
    QDateTime expires;
    QString kind; // "development", "ad hoc", "enterprise", "app store"
    int deviceCount = 0;
    std::optional<PlistValue> entitlements;
    QStringList certificateSubjects;

    bool operator==(const ProvisioningProfile &) const = default;
};

struct TransportException {
    QString domain;
    bool allowsInsecureHttp = false;
    bool includesSubdomains = false;
    QString minimumTlsVersion; // as written, e.g. "TLSv1.2"; empty when not set

    bool operator==(const TransportException &) const = default;
};

struct TransportSecurity {
    bool allowsArbitraryLoads = false;
    bool allowsArbitraryLoadsInWebContent = false;
    bool allowsArbitraryLoadsForMedia = false;
    bool allowsLocalNetworking = false;
    QList<TransportException> exceptions;

    bool operator==(const TransportSecurity &) const = default;
};

struct CollectedDataType {
    QString type; // "NSPrivacyCollectedDataTypeEmailAddress"
    bool linked = false;
    bool tracking = false;
    QStringList purposes;

    bool operator==(const CollectedDataType &) const = default;
};

struct AccessedApi {
    QString category; // "NSPrivacyAccessedAPICategoryUserDefaults"
    QStringList reasons; // "CA92.1"

    bool operator==(const AccessedApi &) const = default;
};

struct PrivacyManifest {
    QString path; // relative to the bundle
    bool malformed = false;
    bool tracking = false;
    QStringList trackingDomains;
    QList<CollectedDataType> collectedData;
    QList<AccessedApi> accessedApis;

    bool operator==(const PrivacyManifest &) const = default;
};

struct SecurityFinding {
    QString severity; // "high", "medium", "low" or "info"
    QString title;
    QString evidence;

    bool operator==(const SecurityFinding &) const = default;
};

struct SecurityReport {
    QList<BinarySecurity> binaries; // the main executable first
    std::optional<ProvisioningProfile> profile;
    TransportSecurity transport;
    QList<PrivacyManifest> privacy;
    QList<SecurityFinding> findings; // most severe first

    bool operator==(const SecurityReport &) const = default;
};
