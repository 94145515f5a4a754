#pragma once

#include "FileNode.h"
#include "engine/AnalysisRecord.h"
#include "engine/UnpackGuard.h"
#include "platform/Expected.h"

#include <QString>

#include <functional>

// Unpacks an analysed IPA once into work/browse-<record id> (a marker file records completion, so later
// visits reuse it) and reads the unpacked folder into a FileNode tree. Blocking: background tasks only.
namespace IPAExtractor {

inline constexpr auto markerName = ".ipa-quorval-complete";

// Asked a few times a second while unzip runs; true ends it, and the incomplete folder is deleted.
using StopRequested = std::function<bool()>;

// The browse folder of a record inside `workDir`: workDir + "/browse-" + the upper-case id.
QString browseFolder(const QString &workDir, const AnalysisRecord &record);
// The browse folder, unpacked and complete, or the error that prevented it (code 20 when the IPA is gone
// and the folder was never completed; the unpack guard's refusal; unzip's status and text when it fails).
Expected<QString> extract(const AnalysisRecord &record, const QString &workDir,
                          const StopRequested &stop = {}, const UnpackGuard::Limits &limits = {});
// Fills a folder node's children, size and file count from disk, recursively. Never follows a link;
// unreadable parts become empty or zero.
void fill(FileNode &node);
// extract, then the filled root node (id "", name = the folder's name).
Expected<FileNodePtr> buildTree(const AnalysisRecord &record, const QString &workDir,
                                const StopRequested &stop = {}, const UnpackGuard::Limits &limits = {});
// Deletes the record's browse folder; failures are ignored.
void remove(const AnalysisRecord &record, const QString &workDir);

} // namespace IPAExtractor
