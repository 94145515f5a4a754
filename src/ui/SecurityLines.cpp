#include "SecurityPane.h"

#include "engine/SecurityText.h"

namespace {

using namespace SecurityText;
using Kind = SecurityLine::Kind;
const QString dot = QStringLiteral(" · ");

} // namespace

// --- The sections' lines ------------------------------------------------------------------------------

QList<SecurityLine> SecurityLines::findings(const SecurityReport &report)
{
    QList<SecurityLine> lines;
    for (const SecurityFinding &finding : report.findings)
        lines.append({Kind::finding, finding.title, finding.evidence, finding.severity});
    return lines;
}

QList<SecurityLine> SecurityLines::signing(const SecurityReport &report)
{
    QList<SecurityLine> lines;
    for (const BinarySecurity &binary : report.binaries) {
        const CodeSignature &signature = binary.signature;
        lines.append({Kind::heading, binary.path, {}, {}});
        if (!signature.present) {
            lines.append({Kind::fact, QStringLiteral("Signature"), QStringLiteral("Not signed"), {}});
            continue;
        }
        if (signature.malformed)
            lines.append({Kind::fact, QStringLiteral("Signature"), QStringLiteral("Malformed"), {}});
        const auto fact = [&](const QString &label, const QString &text) {
            lines.append({Kind::fact, label, text.isEmpty() ? QStringLiteral("—") : text, {}});
        };
        fact(QStringLiteral("Identifier"), signature.identifier);
        fact(QStringLiteral("Team ID"), signature.teamId);
        fact(QStringLiteral("CDHash"), signature.cdhash);
        QString hash = signature.hashType;
        if (signature.version)
            hash += (hash.isEmpty() ? QString() : dot) + QStringLiteral("version 0x") +
                    QString::number(signature.version, 16);
        fact(QStringLiteral("Hash type"), hash);
        fact(QStringLiteral("Flags"),
             signature.flags.isEmpty() ? QStringLiteral("none") : signature.flags.join(QStringLiteral(", ")));
        for (int i = 0; i < signature.certificates.size(); ++i) {
            const SigningCertificate &certificate = signature.certificates[i];
            QStringList parts{certificate.commonName};
            if (!certificate.organization.isEmpty())
                parts.append(certificate.organization);
            QString text = parts.join(dot) + QStringLiteral("\nissued by ") + certificate.issuer +
                           QStringLiteral(", valid ") + dateText(certificate.notBefore) +
                           QStringLiteral(" to ") + dateText(certificate.notAfter);
            fact(i == 0 ? QStringLiteral("Signer") : QStringLiteral("Certificate %1").arg(i + 1), text);
        }
        fact(QStringLiteral("Code pages"), !signature.pagesMatch ? QStringLiteral("not checked")
                                           : *signature.pagesMatch
                                               ? QStringLiteral("match their hashes")
                                               : QStringLiteral("do not match their hashes"));
    }
    return lines;
}

QList<SecurityLine> SecurityLines::provisioning(const SecurityReport &report)
{
    QList<SecurityLine> lines;
    if (!report.profile)
        return lines;
    const ProvisioningProfile &profile = *report.profile;
    if (profile.malformed) {
        lines.append({Kind::fact, QStringLiteral("Profile"), QStringLiteral("Malformed"), {}});
        return lines;
    }
    const auto fact = [&](const QString &label, const QString &text) {
        lines.append({Kind::fact, label, text.isEmpty() ? QStringLiteral("—") : text, {}});
    };
    fact(QStringLiteral("Name"), profile.name);
    fact(QStringLiteral("Kind"), profile.kind);
    fact(QStringLiteral("App ID name"), profile.appIdName);
    fact(QStringLiteral("Team"), QStringList{profile.teamName, profile.teamId}.join(dot));
    fact(QStringLiteral("Created"), dateText(profile.created));
    fact(QStringLiteral("Expires"), dateText(profile.expires));
    fact(QStringLiteral("Devices"), QString::number(profile.deviceCount));
    if (profile.entitlements && profile.entitlements->isDictionary()) {
        QStringList keys;
        for (const auto &[key, value] : profile.entitlements->toDictionary())
            keys.append(key);
        fact(QStringLiteral("Entitlements"), keys.join(QLatin1Char('\n')));
    }
    for (const QString &subject : profile.certificateSubjects)
        fact(QStringLiteral("Certificate"), subject);
    return lines;
}

QList<SecurityLine> SecurityLines::libraries(const SecurityReport &report)
{
    QList<SecurityLine> lines;
    for (const BinarySecurity &binary : report.binaries) {
        if (binary.linkedLibraries.isEmpty() && binary.rpaths.isEmpty())
            continue;
        lines.append({Kind::heading, QStringLiteral("Libraries of ") + binary.path, {}, {}});
        for (const LinkedLibrary &library : binary.linkedLibraries) {
            const QStringList kinds = libraryKinds(library);
            lines.append({Kind::fact,
                          kinds.isEmpty() ? QStringLiteral("linked") : kinds.join(QStringLiteral(", ")),
                          library.installName,
                          {}});
        }
        for (const QString &rpath : binary.rpaths)
            lines.append({Kind::fact, QStringLiteral("rpath"), rpath, {}});
    }
    return lines;
}

QList<SecurityLine> SecurityLines::transport(const SecurityReport &report)
{
    const TransportSecurity &transport = report.transport;
    const auto allowed = [](bool value) {
        return value ? QStringLiteral("Allowed") : QStringLiteral("Not allowed");
    };
    QList<SecurityLine> lines{
        {Kind::fact, QStringLiteral("Arbitrary loads"), allowed(transport.allowsArbitraryLoads), {}},
        {Kind::fact,
         QStringLiteral("In web content"),
         allowed(transport.allowsArbitraryLoadsInWebContent),
         {}},
        {Kind::fact, QStringLiteral("For media"), allowed(transport.allowsArbitraryLoadsForMedia), {}},
        {Kind::fact, QStringLiteral("Local networking"), allowed(transport.allowsLocalNetworking), {}},
    };
    for (const TransportException &exception : transport.exceptions) {
        QStringList parts;
        parts.append(exception.allowsInsecureHttp ? QStringLiteral("insecure HTTP allowed")
                                                  : QStringLiteral("HTTPS only"));
        if (exception.includesSubdomains)
            parts.append(QStringLiteral("includes subdomains"));
        if (!exception.minimumTlsVersion.isEmpty())
            parts.append(QStringLiteral("minimum ") + exception.minimumTlsVersion);
        lines.append({Kind::fact, exception.domain, parts.join(dot), {}});
    }
    return lines;
}

QList<SecurityLine> SecurityLines::privacy(const SecurityReport &report)
{
    QList<SecurityLine> lines;
    for (const PrivacyManifest &manifest : report.privacy) {
        lines.append({Kind::heading, manifest.path, {}, {}});
        if (manifest.malformed) {
            lines.append({Kind::fact, QStringLiteral("Manifest"), QStringLiteral("Malformed"), {}});
            continue;
        }
        lines.append({Kind::fact, QStringLiteral("Tracking"), yesNo(manifest.tracking), {}});
        if (!manifest.trackingDomains.isEmpty())
            lines.append({Kind::fact,
                          QStringLiteral("Tracking domains"),
                          manifest.trackingDomains.join(QLatin1Char('\n')),
                          {}});
        for (const CollectedDataType &data : manifest.collectedData) {
            QStringList parts{shortName(data.type)};
            if (data.linked)
                parts.append(QStringLiteral("linked"));
            if (data.tracking)
                parts.append(QStringLiteral("tracking"));
            if (!data.purposes.isEmpty())
                parts.append(shortNames(data.purposes).join(QStringLiteral(", ")));
            lines.append({Kind::fact, QStringLiteral("Collects"), parts.join(dot), {}});
        }
        for (const AccessedApi &api : manifest.accessedApis)
            lines.append({Kind::fact,
                          QStringLiteral("Accesses"),
                          shortName(api.category) + QStringLiteral(": ") +
                              (api.reasons.isEmpty() ? QStringLiteral("no reason")
                                                     : api.reasons.join(QStringLiteral(", "))),
                          {}});
    }
    return lines;
}
