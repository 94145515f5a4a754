#pragma once

#include "BundleFiles.h"
#include "SecurityReport.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// Builds the security report of a bundle: each Mach-O file's signature and hardening, the provisioning
// profile, the transport security of Info.plist, every privacy manifest, and the findings that compare
// them with each other and with the hosts the scan found.
namespace SecurityInspector {

// `machOPaths` are the Mach-O files the inspection chose (main executable first), relative to the bundle;
// `hosts` the hosts the host scan found.
// Each Mach-O file is read only as far as its load commands point.
SecurityReport inspect(const BundleFiles &bundle, const QStringList &machOPaths, const QStringList &hosts);
// The same with the bundle's listing and Info.plist already at hand, so neither is read again.
SecurityReport inspect(const BundleFiles &bundle, const QStringList &rels, const PlistValue &info,
                       const QStringList &machOPaths, const QStringList &hosts);

// How much of a Mach-O file, from its start, its security reading needs: the load commands, and the
// symbol tables, signature and other __LINKEDIT data they point at (all of a universal file's preferred
// slice). `head` holds the file's first bytes. Nothing when it is no Mach-O file.
struct BytesNeeded {
    std::uint64_t bytes = 0;
    bool complete = false; // `bytes` is the answer; otherwise read `bytes` of the head and ask again
};
std::optional<BytesNeeded> bytesNeeded(QByteArrayView head);

} // namespace SecurityInspector
