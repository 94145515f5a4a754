#pragma once

#include "SecurityReport.h"

#include <QDateTime>
#include <QStringList>

// The findings of a security report, derived from its parts alone, so that they can be checked on values
// built by hand. Severities:
// - high: a malformed code signature; an entitlement the main executable's signature claims that the
//   profile does not grant (the app would not launch, or the package was re-signed);
// - medium: a host the scan found that App Transport Security lets the app reach over plain HTTP; a
//   required-reason API category a binary uses that no manifest of its bundle or of the app declares
//   (the store rejects it);
// - low: a malformed profile or privacy manifest, an expired profile, a known tracking domain the scan
//   found that no manifest lists.
namespace SecurityFindings {

// Most severe first; within a severity, in the order the parts are listed above.
QList<SecurityFinding> derive(const SecurityReport &report, const QStringList &hosts,
                              const QDateTime &now = QDateTime::currentDateTimeUtc());

// Domains known to track users across apps (advertising, attribution, cross-app analytics). A host is
// one when it equals one of them or lies below it. There is no complete list: this one names the
// widely embedded networks, so a finding about an unlisted host is never made up.
const QStringList &knownTrackingDomains();

// Whether `host` is `domain` or lies below it, case-insensitively.
bool isWithin(QStringView host, QStringView domain);

// The innermost .framework, .bundle or .appex folder holding `path`; empty for the app itself.
QString bundleFolderOf(const QString &path);

// Why ATS lets the app load `host` over plain HTTP, or nothing when it does not.
std::optional<QString> plainHttpReason(const TransportSecurity &transport, const QString &host);

// The entitlements `claimed` holds that `granted` does not: a key missing from the profile, a string
// (or each string of an array) matched by no granted string (a granted "TEAMID.*" matches by prefix),
// or a true flag the profile does not set.
QStringList notGranted(const PlistValue &claimed, const PlistValue &granted);

} // namespace SecurityFindings
