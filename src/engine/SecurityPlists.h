#pragma once

#include "SecurityReport.h"

#include <QByteArrayView>

// The security-related property lists of a bundle: the transport security of Info.plist and the privacy
// manifests (PrivacyInfo.xcprivacy). Values of the wrong type are left out; a manifest that cannot be
// read, or holds a wrong type where a key is known, is `malformed`.
namespace SecurityPlists {

// From Info.plist's NSAppTransportSecurity; all false and no exceptions when it is missing.
TransportSecurity transportSecurity(const PlistValue &info);

// One manifest's content; `path` is left empty for the caller.
PrivacyManifest privacyManifest(QByteArrayView bytes);
PrivacyManifest privacyManifestOf(const PlistValue &plist);

} // namespace SecurityPlists
