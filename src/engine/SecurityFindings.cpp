/*
 * Derives findings from an already filled security report, the hosts found by the scan and a point
 * in time, without reading any file. derive() collects into one list per severity and joins them
 * at the end, so the checks of different severities may run in any order without upsetting the
 * result. Its helpers answer the separate questions: which entitlements a profile does not cover,
 * why a host may be loaded over plain HTTP, and which bundle a path belongs to. Both host checks
 * rest on isWithin(), which compares whole domain labels, not mere suffixes.
 */
#include "engine/SecurityFindings.h"

#include <QSet>

namespace SecurityFindings {

namespace {

const QString high = QStringLiteral("high");
const QString medium = QStringLiteral("medium");
const QString low = QStringLiteral("low");

// The granted value may be a single string or an array, of which one match is enough. A pattern
// ending in * loses the star and matches by prefix: TEAMID.* accepts TEAMID.com.example.app but
// not OTHER.com.example.app. Values that are not strings match nothing.
bool matchesGranted(const QString &claimed, const PlistValue &granted)
{
    const auto one = [&](const PlistValue &value) {
        if (!value.isString())
            return false;
        const QString pattern = value.toString();
        if (pattern.endsWith(QLatin1Char('*')))
            return claimed.startsWith(pattern.chopped(1));
        return claimed == pattern;
    };
    if (granted.isArray())
        return std::any_of(granted.toArray().cbegin(), granted.toArray().cend(), one);
    return one(granted);
}

// Decides by the claimed value's type. In an array each string must be matched, items of other
// types are passed over and an empty array counts as granted. A claimed true needs a granted true,
// while a claimed false needs only the key to be present.
bool isGranted(const PlistValue &claimed, const PlistValue &granted)
{
    if (claimed.isString())
        return matchesGranted(claimed.toString(), granted);
    if (claimed.isArray()) {
        return std::all_of(claimed.toArray().cbegin(), claimed.toArray().cend(), [&](const PlistValue &item) {
            return !item.isString() || matchesGranted(item.toString(), granted);
        });
    }
    if (claimed.isBoolean() && claimed.toBoolean())
        return granted.isBoolean() && granted.toBoolean();
    return true; // present in the profile; other types are not compared
}

// Whether a folder of `path` is a framework or an extension, which carry manifests of their own.
bool insideCodeBundle(const QString &path)
{
    const QStringList pieces = path.split(QLatin1Char('/'));
    return std::any_of(pieces.cbegin(), pieces.cend() - std::min<qsizetype>(1, pieces.size()), [](const QString &piece) {
        return piece.endsWith(QLatin1String(".framework")) || piece.endsWith(QLatin1String(".appex"));
    });
}

void add(QList<SecurityFinding> &to, const QString &severity, const QString &title, const QString &evidence)
{
    to.append({severity, title, evidence});
}

} // namespace

const QStringList &knownTrackingDomains()
{
    static const QStringList domains = {
        QStringLiteral("adjust.com"),         QStringLiteral("adjust.io"),
        QStringLiteral("app-measurement.com"), QStringLiteral("appsflyer.com"),
        QStringLiteral("appsflyersdk.com"),   QStringLiteral("app.link"),
        QStringLiteral("branch.io"),          QStringLiteral("doubleclick.net"),
        QStringLiteral("googleadservices.com"), QStringLiteral("googlesyndication.com"),
        QStringLiteral("google-analytics.com"), QStringLiteral("kochava.com"),
        QStringLiteral("singular.net"),       QStringLiteral("applovin.com"),
        QStringLiteral("unityads.unity3d.com"), QStringLiteral("ironsrc.com"),
        QStringLiteral("vungle.com"),         QStringLiteral("chartboost.com"),
        QStringLiteral("inmobi.com"),         QStringLiteral("mopub.com"),
        QStringLiteral("ads-twitter.com"),    QStringLiteral("analytics.tiktok.com"),
        QStringLiteral("criteo.com"),         QStringLiteral("moatads.com"),
    };
    return domains;
}

bool isWithin(QStringView host, QStringView domain)
{
    if (domain.isEmpty() || host.size() < domain.size())
        return false;
    if (host.size() == domain.size())
        return host.compare(domain, Qt::CaseInsensitive) == 0;
    // The character before the suffix must be a dot, so a.app.link lies within app.link but
    // myapp.link does not. The host is longer than the domain here, so the index cannot go below
    // zero.
    return host.endsWith(domain, Qt::CaseInsensitive) && host[host.size() - domain.size() - 1] == QLatin1Char('.');
}

QString bundleFolderOf(const QString &path)
{
    const QStringList pieces = path.split(QLatin1Char('/'));
    // Starts at the last folder, since the final piece is the file, and walks outwards, so the
    // innermost bundle wins: PlugIns/E.appex/Frameworks/F.framework/F gives
    // PlugIns/E.appex/Frameworks/F.framework. A path without a slash skips the loop.
    for (qsizetype i = pieces.size() - 2; i >= 0; --i) {
        const QString &piece = pieces[i];
        if (piece.endsWith(QLatin1String(".framework")) || piece.endsWith(QLatin1String(".bundle")) ||
            piece.endsWith(QLatin1String(".appex")))
            return pieces.mid(0, i + 1).join(QLatin1Char('/'));
    }
    return {};
}

std::optional<QString> plainHttpReason(const TransportSecurity &transport, const QString &host)
{
    // The most specific exception decides: the domain itself, else its nearest listed parent that
    // includes subdomains.
    const TransportException *best = nullptr;
    for (const TransportException &exception : transport.exceptions) {
        const bool exact = host.compare(exception.domain, Qt::CaseInsensitive) == 0;
        if (!exact && !(exception.includesSubdomains && isWithin(host, exception.domain)))
            continue;
        // The listed domains that match one host are all suffixes of it, so the longest is the
        // most specific. For a.cdn.example.com, cdn.example.com beats example.com, and an exact
        // match is longer than any parent.
        if (!best || exception.domain.size() > best->domain.size())
            best = &exception;
    }
    if (best) {
        // An exception that does not allow insecure HTTP settles the matter, even when arbitrary
        // loads are allowed globally.
        if (!best->allowsInsecureHttp)
            return std::nullopt;
        return QStringLiteral("NSExceptionDomains › %1 allows insecure HTTP loads%2")
            .arg(best->domain, best->includesSubdomains ? QStringLiteral(" (with subdomains)") : QString());
    }
    if (transport.allowsArbitraryLoads)
        return QStringLiteral("NSAllowsArbitraryLoads is set");
    return std::nullopt;
}

QStringList notGranted(const PlistValue &claimed, const PlistValue &granted)
{
    QStringList keys;
    for (const auto &[key, value] : claimed.toDictionary()) {
        // A key the profile lacks is reported whatever its claimed value, even false.
        const PlistValue *grant = granted.find(key);
        if (!grant || !isGranted(value, *grant))
            keys.append(key);
    }
    return keys;
}

QList<SecurityFinding> derive(const SecurityReport &report, const QStringList &hosts, const QDateTime &now)
{
    QList<SecurityFinding> highs;
    QList<SecurityFinding> mediums;
    QList<SecurityFinding> lows;

    for (const BinarySecurity &binary : report.binaries) {
        if (binary.signature.malformed)
            add(highs, high, QStringLiteral("Code signature is malformed"), binary.path);
    }
    const ProvisioningProfile *profile = report.profile ? &*report.profile : nullptr;
    if (profile && !report.binaries.isEmpty()) {
        const BinarySecurity &main = report.binaries.first();
        const std::optional<PlistValue> &claimed = main.signature.entitlements;
        // A malformed profile is left out here, since keys could be missing from it only because
        // it was not fully read; it gets a finding of its own below.
        if (claimed && claimed->isDictionary() && !profile->malformed) {
            const PlistValue granted = profile->entitlements.value_or(PlistValue(PlistValue::Dictionary()));
            for (const QString &key : notGranted(*claimed, granted)) {
                add(highs, high, QStringLiteral("Entitlement not granted by the provisioning profile"),
                    QStringLiteral("%1 · claimed by %2, not granted by “%3”").arg(key, main.path, profile->name));
            }
        }
    }

    for (const QString &host : hosts) {
        if (const std::optional<QString> reason = plainHttpReason(report.transport, host))
            add(mediums, medium, QStringLiteral("Host may be reached over plain HTTP"),
                QStringLiteral("%1 · %2").arg(host, *reason));
    }
    for (const BinarySecurity &binary : report.binaries) {
        const QString folder = bundleFolderOf(binary.path);
        // Built anew for each binary, because which manifests count depends on the binary's
        // folder.
        QSet<QString> declared;
        for (const PrivacyManifest &manifest : report.privacy) {
            // The app's own manifests, its resource bundles included (static libraries ship theirs that
            // way), count for every binary; otherwise the manifest must lie in the binary's bundle.
            const bool appLevel = !insideCodeBundle(manifest.path);
            // The slash keeps A.framework from claiming a manifest in a sibling folder whose name
            // merely starts the same. A manifest in a .bundle inside the framework still counts as
            // its own.
            const bool own = !folder.isEmpty() && manifest.path.startsWith(folder + QLatin1Char('/'));
            if (!appLevel && !own)
                continue;
            for (const AccessedApi &api : manifest.accessedApis)
                declared.insert(api.category);
        }
        for (const QString &category : binary.requiredReasonCategories) {
            if (declared.contains(category))
                continue;
            // The multi-argument arg() fills all places in one pass, so a path that happens to
            // contain %1 is not expanded again.
            add(mediums, medium, QStringLiteral("Required-reason API not declared"),
                QStringLiteral("%1 · used by %2, declared by no privacy manifest of %3")
                    .arg(category, binary.path,
                         folder.isEmpty() ? QStringLiteral("the app") : folder + QStringLiteral(" or the app")));
        }
    }

    if (profile && profile->malformed)
        add(lows, low, QStringLiteral("Provisioning profile is malformed"), QStringLiteral("embedded.mobileprovision"));
    // A profile without a valid expiry date is never called expired, and one that expires at
    // exactly now is not yet.
    if (profile && profile->expires.isValid() && profile->expires < now)
        add(lows, low, QStringLiteral("Provisioning profile has expired"),
            QStringLiteral("“%1” expired on %2").arg(profile->name, profile->expires.toUTC().toString(Qt::ISODate)));
    for (const PrivacyManifest &manifest : report.privacy) {
        if (manifest.malformed)
            add(lows, low, QStringLiteral("Privacy manifest is malformed"), manifest.path);
    }
    QStringList listed;
    for (const PrivacyManifest &manifest : report.privacy)
        listed += manifest.trackingDomains;
    for (const QString &host : hosts) {
        const auto known = std::find_if(knownTrackingDomains().cbegin(), knownTrackingDomains().cend(),
                                        [&](const QString &domain) { return isWithin(host, domain); });
        if (known == knownTrackingDomains().cend())
            continue;
        // Either the host itself or a parent domain in a manifest is enough; the lists of all
        // manifests are pooled, wherever they lie.
        const bool isListed = std::any_of(listed.cbegin(), listed.cend(),
                                          [&](const QString &domain) { return isWithin(host, domain); });
        if (!isListed)
            add(lows, low, QStringLiteral("Tracking domain not listed in a privacy manifest"),
                QStringLiteral("%1 · a known tracking domain (%2) the app mentions").arg(host, *known));
    }
    return highs + mediums + lows;
}

} // namespace SecurityFindings
