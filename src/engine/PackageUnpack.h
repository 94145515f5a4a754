#pragma once

#include "UnpackGuard.h"

#include "platform/Expected.h"
#include "platform/StopToken.h"

#include <QString>

#include <functional>

// Unpacks a whole package onto disk: in process for every archive the package reader takes, with unzip
// only for the rest. Either way the files go into a partial folder of this unpack's own beside the
// target, renamed to the target once complete, so two unpacks never write into one folder and a folder
// under the target's name is always complete. Files are written readable and never executable, folders
// traversable, whatever modes the archive stores. Blocking: background work only.
namespace PackageUnpack {

inline constexpr auto markerName = ".ipa-quorval-complete";

struct Options {
    StopToken stop;                      // ends the unpack at once; the partial folder is removed
    std::function<bool()> stopRequested; // asked as well, a few times a second at least
    UnpackGuard::Limits limits;
    // unzip's exit status 1 (warnings only) counts as success; otherwise it fails like any other.
    bool acceptWarnings = true;
};

// The unzip program run for archives the reader does not take: ZENTROPE_UNZIP when set, else the
// system's.
QString unzipProgram();

// Unpacks `ipaPath` into `target`, a folder that does not exist yet inside an existing folder. Ends with
// the marker file inside. When another unpack completed `target` meanwhile, that one is kept and ours
// dropped. Errors: the guard's (codes 21 and 22, and a text naming the reserve when free space runs
// short while writing), unzip's own status and text, AppError::stopped() after a stop.
Expected<QString> unpack(const QString &ipaPath, const QString &target, const Options &options);

// Whether `folder` holds the marker of a completed unpack.
bool isComplete(const QString &folder);

} // namespace PackageUnpack
