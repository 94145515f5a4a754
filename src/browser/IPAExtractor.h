#pragma once

#include "FileNode.h"
#include "engine/AnalysisRecord.h"
#include "engine/PackageUnpack.h"
#include "engine/UnpackGuard.h"
#include "platform/Expected.h"

#include <QString>

#include <functional>

// The files of an analysed IPA for the browser: its tree read from the archive's directory, or, for an
// archive that has to be unpacked (and for a package whose file is gone but was unpacked before), from
// its folder work/browse-<record id>. The whole package is unpacked there once (a marker file records
// completion, so later visits reuse it), in process or, for the archives the reader does not take, by
// unzip. Blocking: background tasks only.
namespace IPAExtractor {

inline constexpr auto markerName = PackageUnpack::markerName;

// Asked a few times a second while unpacking runs; true ends it, and the partial folder is deleted.
using StopRequested = std::function<bool()>;

// The browse folder of a record inside `workDir`: workDir + "/browse-" + the upper-case id.
QString browseFolder(const QString &workDir, const AnalysisRecord &record);
// The browse folder, unpacked and complete, or the error that prevented it (code 20 when the IPA is gone
// and the folder was never completed; the unpack guard's refusal; unzip's status and text when it fails).
Expected<QString> extract(const AnalysisRecord &record, const QString &workDir,
                          const StopRequested &stop = {}, const UnpackGuard::Limits &limits = {});
// The same for the package at `ipaPath` and its browse folder `folder`.
Expected<QString> extractTo(const QString &ipaPath, const QString &folder, const StopRequested &stop = {},
                            const UnpackGuard::Limits &limits = {});
// Fills a folder node's children, size and file count from disk, recursively. Never follows a link;
// unreadable parts become empty or zero.
void fill(FileNode &node);
// The root node (id "", named after the browse folder): from the archive when the reader takes it, else
// from the browse folder, unpacked first when needed.
Expected<FileNodePtr> buildTree(const AnalysisRecord &record, const QString &workDir,
                                const StopRequested &stop = {}, const UnpackGuard::Limits &limits = {});
// Deletes the record's browse folder; failures are ignored. An unpack into it that is under way is
// stopped first.
void remove(const AnalysisRecord &record, const QString &workDir);
// Stops every unpack under way (before the cache is cleared); each removes its own partial folder.
void stopAll();

} // namespace IPAExtractor
