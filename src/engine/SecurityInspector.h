#pragma once

#include "BundleFiles.h"
#include "SecurityReport.h"

#include <QString>
#include <QStringList>

// Builds the security report of a bundle: each Mach-O file's signature and hardening, the provisioning
// profile, the transport security of Info.plist, every privacy manifest, and the findings that compare
// them with each other and with the hosts the scan found.
namespace SecurityInspector {

// `machOPaths` are the Mach-O files the inspection chose (main executable first), relative to the bundle;
// `hosts` the hosts the host scan found.
SecurityReport inspect(const BundleFiles &bundle, const QStringList &machOPaths, const QStringList &hosts);

} // namespace SecurityInspector
