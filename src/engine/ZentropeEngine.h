#pragma once

#include "AnalysisRecord.h"
#include "BundleFiles.h"
#include "HostScanner.h"
#include "UnpackGuard.h"

#include "formats/PlistValue.h"
#include "platform/Expected.h"
#include "platform/StopToken.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The analysis: turns an IPA file into an AnalysisRecord. Stateless; every call blocks and may run on
// any thread, several at once.
namespace ZentropeEngine {

inline constexpr int maxMachOFiles = 40;
inline constexpr auto unzipPath = "/usr/bin/unzip";

// Finds the application icon of an unpacked bundle, or gives a null image.
using IconFinder = std::function<QImage(const BundleFiles &bundle)>;

struct Options {
    QString workDir;           // temporary unpack folders are made (and removed again) in here
    QString iconsDir;          // the bundle's icon is saved here as <record id>.png
    IconFinder findIcon;       // no icon is saved when empty
    StopToken stop;            // the job the analysis belongs to: a stop ends unzip and the analysis
    bool alwaysUnpack = false; // skip reading the package in place (to compare the two ways)
    UnpackGuard::Limits guard; // what unpacking may take of the work folder's file system
};

// Analyses `ipaPath`: in place, through the archive's directory, when the package is a plain ZIP and
// every entry the analysis reads is intact; otherwise it unpacks the package with unzip (after the
// unpack guard) into a fresh folder below options.workDir, finds the bundle, inspects it, saves its icon
// and removes the folder again on every way out. Both ways give the same record; errors are unzip's own.
// A stopped job fails with AppError::stopped().
Expected<AnalysisRecord> unzipAndInspect(const QString &ipaPath, const Options &options);

// Runs `executable` with `arguments` (no shell), standard output and error in one pipe. Exit status 0
// gives the output (empty when it is not UTF-8); any other status fails with domain "Zentrope", the
// status as code and the output as message ("unzip failed" when it is not UTF-8). A stop of `stop` ends
// the program and fails with AppError::stopped().
Expected<QString> run(const QString &executable, const QStringList &arguments, const StopToken &stop = {});

// The bundle below an unpacked IPA: the first entry, in name order, of root/Payload (or of root when
// there is no Payload entry) whose extension is exactly "app". Relative to `root`.
std::optional<QString> findApp(const QString &root);
std::optional<QString> findApp(int rootFd);

// Relative paths of everything below `root`, hidden entries skipped, each folder sorted by name.
QStringList walk(const QString &root);

// The top-level dictionary of a property-list file, or an empty dictionary.
PlistValue readInfo(const QString &path);
PlistValue readInfo(const BundleFiles &bundle, const QString &relative);

// The value under `key` as text: strings as they are, numbers in decimal (true gives "1"), else "".
QString string(const PlistValue &dict, QStringView key);

// The analysis of a package read in place: nothing when it has to be unpacked instead (not a plain ZIP,
// or damage met in an entry the analysis read).
std::optional<Expected<AnalysisRecord>> inspectInPlace(const QString &ipaPath, const Options &options);

// Builds the whole record from a bundle. Never fails: what is missing or malformed stays empty.
AnalysisRecord inspect(const BundleFiles &bundle, const QString &ipaPath);

bool isLikelyMachO(const BundleFiles &bundle, const QString &relative);
// Keys ending in "UsageDescription", sorted by code point.
QStringList permissionKeys(const PlistValue &info);
// The schemes of every CFBundleURLTypes entry, in order, duplicates kept.
QStringList urlSchemes(const PlistValue &info);
// Localisation names from "<name>.lproj/" paths, "Base" left out, sorted by code point.
QStringList languages(const QStringList &rels);

// The file name extension of a path's last component ("" for none, and for names like ".app").
QString pathExtension(QStringView path);

} // namespace ZentropeEngine
