#pragma once

#include "SecurityReport.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Reads an embedded.mobileprovision: a CMS SignedData whose content is an XML property list. The CMS
// structure is read with OpenSSL; when OpenSSL cannot read it, the "<?xml … </plist>" span of the bytes
// is read instead. Whatever cannot be read gives `malformed`, never a crash.
namespace ProvisioningProfileReader {

ProvisioningProfile read(QByteArrayView bytes);

// The property list of a profile as bytes: the CMS content, else the span from "<?xml" to the end of
// "</plist>". Nothing when neither is there.
std::optional<QByteArray> content(QByteArrayView bytes);

// The profile's fields from its property list; `malformed` when it is no dictionary or a key has the
// wrong type (what has the right type is still read).
ProvisioningProfile fromPlist(const PlistValue &plist);

// "development" when get-task-allow is set and devices are listed, "ad hoc" with devices but without
// it, "enterprise" for all devices, "app store" otherwise.
QString kind(bool getTaskAllow, int deviceCount, bool allDevices);

// The subject of a DER certificate ("CN=…,OU=…,O=…,C=…"), or nothing when it is no certificate.
std::optional<QString> certificateSubject(QByteArrayView der);

} // namespace ProvisioningProfileReader
