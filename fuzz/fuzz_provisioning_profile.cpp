#include "engine/ProvisioningProfileReader.h"
#include "engine/SecurityFindings.h"
#include "engine/SecurityPlists.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Profiles and privacy manifests come straight from untrusted packages. Besides memory errors, check what
// callers rely on: an unreadable profile has no kind, a readable one always has one, and findings derived
// from whatever was read name a severity the report knows.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    SecurityReport report;
    report.profile = ProvisioningProfileReader::read(bytes);
    if (!report.profile->malformed && report.profile->kind.isEmpty())
        std::abort();
    if (report.profile->deviceCount < 0)
        std::abort();
    PrivacyManifest manifest = SecurityPlists::privacyManifest(bytes);
    manifest.path = QStringLiteral("PrivacyInfo.xcprivacy");
    report.privacy.append(manifest);
    BinarySecurity main;
    main.path = QStringLiteral("App");
    main.signature.entitlements = report.profile->entitlements;
    main.requiredReasonCategories = {QStringLiteral("NSPrivacyAccessedAPICategoryDiskSpace")};
    report.binaries.append(main);
    const QStringList hosts = manifest.trackingDomains.mid(0, 8);
    for (const SecurityFinding &finding : SecurityFindings::derive(report, hosts)) {
        if (finding.severity != QLatin1String("high") && finding.severity != QLatin1String("medium") &&
            finding.severity != QLatin1String("low"))
            std::abort();
    }
    return 0;
}
