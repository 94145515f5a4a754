#include "ZentropeEngine.h"

#include "car/CarReader.h"

#include "AppIconStore.h"
#include "FolderBundle.h"
#include "MachOReader.h"
#include "PackageUnpack.h"
#include "SDKCatalog.h"
#include "SecurityInspector.h"
#include "ZipBundle.h"

#include "formats/PlistReader.h"
#include "platform/ChildProcess.h"
#include "platform/CodePointOrder.h"
#include "platform/FileTree.h"
#include "platform/Iso8601.h"
#include "platform/Parallel.h"
#include "platform/UuidText.h"

#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QSaveFile>
#include <QSet>
#include <QStringDecoder>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace ZentropeEngine {

namespace {

// Removes the temporary unpack folder on every way out of the analysis.
class FolderRemover {
public:
    // The folder need not exist yet: unzipAndInspect() creates this before unpacking, so a
    // half-written folder goes away as well.
    explicit FolderRemover(QString path) : m_path(std::move(path)) {}
    ~FolderRemover() { FileTree::removeRecursively(m_path); }
    // Not copyable, as the first copy to be destroyed would remove the folder while the other
    // still stands for it.
    FolderRemover(const FolderRemover &) = delete;
    FolderRemover &operator=(const FolderRemover &) = delete;

private:
    QString m_path;
};

// Strict: a single invalid sequence rejects the whole text instead of leaving replacement
// characters in it. Stateless makes a sequence cut off at the end an error too, rather than
// something kept for a next call.
std::optional<QString> decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString numberText(double value)
{
    // Whole numbers lose their fraction, so 13.0 gives "13" while 13.5 stays "13.5". The bound
    // also keeps the cast within the range of qint64.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(static_cast<qint64>(value));
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QStringList frameworkNames(const QStringList &rels)
{
    QStringList names;
    for (const QString &relative : rels) {
        // Only the outermost framework of a path counts:
        // "Frameworks/A.framework/Frameworks/B.framework/B" gives "A". The 10 characters chopped
        // are ".framework" itself. Every file inside a framework yields its name again, hence the
        // unique() at the end.
        for (const QStringView piece : QStringView(relative).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
            if (piece.endsWith(QLatin1String(".framework"))) {
                names.append(piece.chopped(10).toString());
                break;
            }
        }
    }
    return HostScanner::unique(names);
}

// The first `limit` files of `rels` (in that order) that start with a Mach-O magic. Opening thousands of
// files one after another is the costliest step of an analysis, so blocks of them are tested on several
// threads; testing stops at the block that completes the list.
QStringList machOCandidates(const BundleFiles &bundle, const QStringList &rels, int limit)
{
    constexpr qsizetype block = 2048;
    QStringList found;
    // Not vector<bool>, which packs its flags into shared words: the threads write neighbouring
    // elements at the same time and need each to be a separate object.
    std::vector<char> isMachO;
    for (qsizetype start = 0; start < rels.size() && found.size() < limit; start += block) {
        // The last block may be shorter: 5000 files are tested as 2048, 2048 and 904.
        const qsizetype count = std::min(block, rels.size() - start);
        isMachO.assign(static_cast<size_t>(count), 0);
        Parallel::forSlices(count, 256, [&](qsizetype from, qsizetype to) {
            for (qsizetype i = from; i < to; ++i)
                isMachO[static_cast<size_t>(i)] = isLikelyMachO(bundle, rels[start + i]);
        });
        // Collected on one thread and by index, so the result keeps the order of `rels` and the
        // limit picks the same files however the threads were scheduled.
        for (qsizetype i = 0; i < count && found.size() < limit; ++i) {
            if (isMachO[static_cast<size_t>(i)])
                found.append(rels[start + i]);
        }
    }
    return found;
}

// The Mach-O headers of a file, read no further than they reach: a universal file's slice headers can lie
// far into it, and a load command can point on.
std::optional<MachOInfo> readMachO(const BundleFiles &bundle, const QString &relative)
{
    std::int64_t wanted = 8 * 1024; // the load commands of most binaries fit; more is read when needed
    for (;;) {
        const std::unique_ptr<FileBytes> file = bundle.mapHead(relative, wanted);
        if (!file)
            return std::nullopt;
        const QByteArrayView bytes = file->bytes();
        const std::uint64_t needed = MachOReader::bytesNeeded(bytes);
        // Done when the headers are covered, or when fewer bytes came back than were asked for:
        // the file ends there and asking again would bring no more.
        if (needed <= std::uint64_t(bytes.size()) || bytes.size() < wanted)
            return MachOReader::readData(bytes);
        // At least doubles, so the loop always moves on: from 8192, a need of 10,000 asks for
        // 16,384 and a need of 100,000 asks for just that. The clamp keeps a huge value from a
        // damaged header within the signed range.
        wanted = std::int64_t(std::min<std::uint64_t>(
            std::max<std::uint64_t>(needed, std::uint64_t(wanted) * 2), std::uint64_t(INT64_MAX)));
    }
}

// The security report lists the main executable first; it is among the candidates when the bundle's
// top level is read before its folders, as listings are.
QStringList mainFirst(QStringList machOFiles, const PlistValue &info)
{
    const QString main = string(info, u"CFBundleExecutable");
    if (const qsizetype at = main.isEmpty() ? -1 : machOFiles.indexOf(main); at > 0)
        machOFiles.move(at, 0);
    return machOFiles;
}

QImage findIcon(const BundleFiles &bundle, const Options &options)
{
    // With no folder to store the icon in, the search for it is not worth its cost.
    if (!options.findIcon || options.iconsDir.isEmpty())
        return QImage();
    return options.findIcon(bundle);
}

void keepIcon(const QImage &icon, const AnalysisRecord &record, const Options &options)
{
    if (icon.isNull())
        return;
    // Neither result is looked at: an icon that cannot be written does not fail the analysis.
    QDir().mkpath(options.iconsDir);
    (void)CarReader::writePNG(icon, options.iconsDir + QLatin1Char('/') + AppIconStore::fileName(record.id));
}

// Reads the record's finished fields, so inspect() calls it last. The first six rows are there
// even when their value is empty; the later ones appear only when they have something to show.
QList<AnalysisRow> summaryRows(const AnalysisRecord &r, const PlistValue &info)
{
    // Shortens the row only; the record keeps the full list.
    const auto first20 = [](const QStringList &list) { return list.mid(0, 20).join(QLatin1String(", ")); };
    QList<AnalysisRow> rows = {
        {QStringLiteral("stack"), QStringLiteral("Stack"), r.stackLabel},
        {QStringLiteral("bundle"), QStringLiteral("Bundle"), string(info, u"CFBundleIdentifier")},
        {QStringLiteral("version"), QStringLiteral("Version"),
         string(info, u"CFBundleShortVersionString") + QStringLiteral(" (") +
             string(info, u"CFBundleVersion") + QLatin1Char(')')},
        {QStringLiteral("minos"), QStringLiteral("Minimum iOS"), string(info, u"MinimumOSVersion")},
        {QStringLiteral("fp"), QStringLiteral("FairPlay"),
         r.fairPlay ? QStringLiteral("encrypted binary") : QStringLiteral("not detected")},
        {QStringLiteral("arch"), QStringLiteral("Arch"), r.architectures.join(QLatin1String(", "))},
    };
    if (!r.sdkNames.isEmpty())
        rows.append({QStringLiteral("sdks"), QStringLiteral("SDKs"), r.sdkNames.join(QLatin1String(", "))});
    if (!r.frameworks.isEmpty())
        rows.append({QStringLiteral("fw"), QStringLiteral("Frameworks"), first20(r.frameworks)});
    if (!r.hosts.isEmpty())
        rows.append({QStringLiteral("hosts"), QStringLiteral("Hosts"), first20(r.hosts)});
    if (!r.permissions.isEmpty())
        rows.append(
            {QStringLiteral("perm"), QStringLiteral("Permissions"), r.permissions.join(QLatin1String(", "))});
    return rows;
}

} // namespace

Expected<QString> run(const QString &executable, const QStringList &arguments, const StopToken &stop)
{
    ChildProcess::Options options;
    options.program = executable;
    options.arguments = arguments;
    // Error output joins the normal output, so the text of a failure carries the program's own
    // complaint.
    options.mergeOutput = true;
    options.stop = stop;
    const Expected<ChildProcess::Result> ran = ChildProcess::run(options);
    if (!ran)
        return ran.error();
    // Tested before the exit status, so that a stop is reported as one and not as a failed
    // program.
    if (ran->stopped)
        return AppError::stopped();
    // Output that is not valid UTF-8 does not turn a success into a failure; the caller gets an
    // empty text. On a failure the fixed message takes its place.
    const std::optional<QString> text = decodeUtf8(ran->standardOutput);
    if (ran->exitedNormally() && ran->exitCode == 0)
        return text.value_or(QString());
    // A child killed by a signal has no exit status; report it like the shell does (128 + signal).
    const int code = ran->exitedNormally() ? ran->exitCode : 128 + ran->signal;
    return AppError::zentrope(code, text.value_or(QStringLiteral("unzip failed")));
}

// Takes the extension of the last path component, after trailing slashes: "Payload/My.app/" gives
// "app" and "a.tar.gz" gives "gz".
QString pathExtension(QStringView path)
{
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QStringView name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name whose only dot comes first (".app") or whose last dot ends it ("a.") has no
    // extension, and neither has a name without a dot.
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot + 1).toString();
}

// When there is a "Payload" entry only its contents are searched, with no return to the top level;
// otherwise the top level itself is. The first match in listing order wins, and the comparison is
// case-sensitive, so "My.APP" is passed over.
std::optional<QString> findApp(int rootFd)
{
    FileTree::WalkOptions options;
    options.skipHidden = false;
    const QList<FileTree::Entry> top = FileTree::listFolder(rootFd, QByteArray(), options);
    const bool hasPayload = std::any_of(top.cbegin(), top.cend(),
                                        [](const FileTree::Entry &e) { return e.relative == "Payload"; });
    const QList<FileTree::Entry> candidates =
        hasPayload ? FileTree::listFolder(rootFd, QByteArrayLiteral("Payload"), options) : top;
    for (const FileTree::Entry &entry : candidates) {
        const QString relative = QString::fromUtf8(entry.relative);
        if (pathExtension(relative) == QLatin1String("app"))
            return relative;
    }
    return std::nullopt;
}

std::optional<QString> findApp(const QString &root)
{
    const SafeFile::Handle dir = SafeFile::openFolder(root);
    if (!dir.isOpen())
        return std::nullopt;
    return findApp(dir.fd());
}

QStringList walk(const QString &root)
{
    return FolderBundle(root).list();
}

// A file that is missing, cannot be parsed or holds something other than a dictionary gives an
// empty dictionary, so callers can look up keys without a check of their own.
PlistValue readInfo(const QString &path)
{
    const std::optional<MappedFile> file = MappedFile::map(path);
    if (!file)
        return PlistValue(PlistValue::Dictionary());
    std::optional<PlistValue> value = PlistReader::parse(file->bytes());
    if (!value || !value->isDictionary())
        return PlistValue(PlistValue::Dictionary());
    return *value;
}

// Same rule as the overload above, read through the bundle, so it serves zipped and unpacked
// packages alike.
PlistValue readInfo(const BundleFiles &bundle, const QString &relative)
{
    const std::unique_ptr<FileBytes> file = bundle.map(relative);
    if (!file)
        return PlistValue(PlistValue::Dictionary());
    std::optional<PlistValue> value = PlistReader::parse(file->bytes());
    if (!value || !value->isDictionary())
        return PlistValue(PlistValue::Dictionary());
    return *value;
}

// Gives a scalar as text, since a plist may hold a version as a number or a string. An absent key
// and a value of another kind, such as an array, both give an empty string, so callers cannot tell
// them apart.
QString string(const PlistValue &dict, QStringView key)
{
    const PlistValue *value = dict.find(key);
    if (!value)
        return {};
    switch (value->type()) {
    case PlistValue::Type::String:
        return value->toString();
    case PlistValue::Type::Integer: {
        const PlistValue::Integer i = value->toInteger();
        // The cast keeps an unsigned value beyond the signed range from printing as a negative
        // number.
        return i.isUnsigned ? QString::number(static_cast<quint64>(i.value)) : QString::number(i.value);
    }
    case PlistValue::Type::Real:
        return numberText(value->toReal());
    case PlistValue::Type::Boolean:
        return value->toBoolean() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return {};
    }
}

// Four bytes are enough for the magic, so no more is read. machOCandidates() calls this from
// several threads at once on the same bundle, so each BundleFiles has to allow parallel read()
// calls.
bool isLikelyMachO(const BundleFiles &bundle, const QString &relative)
{
    const std::optional<QByteArray> head = bundle.read(relative, 4);
    return head && MachOReader::hasMagic(*head);
}

QStringList permissionKeys(const PlistValue &info)
{
    QStringList keys;
    for (const auto &[key, value] : info.toDictionary()) {
        // Matched by suffix, so NSCameraUsageDescription is found without a list of known
        // permissions.
        if (key.endsWith(QLatin1String("UsageDescription")))
            keys.append(key);
    }
    CodePointOrder::sort(keys);
    return keys;
}

// Schemes come in plist order, and duplicates are kept.
QStringList urlSchemes(const PlistValue &info)
{
    QStringList schemes;
    const PlistValue *types = info.find(u"CFBundleURLTypes");
    if (!types || !types->isArray())
        return schemes;
    // A pass of its own before anything is collected: one element that is not a dictionary voids
    // the whole list. A bad CFBundleURLSchemes array below costs only the entry it belongs to.
    for (const PlistValue &type : types->toArray()) {
        if (!type.isDictionary())
            return {};
    }
    for (const PlistValue &type : types->toArray()) {
        const PlistValue *list = type.find(u"CFBundleURLSchemes");
        if (!list || !list->isArray())
            continue;
        const auto &array = list->toArray();
        if (!std::all_of(array.cbegin(), array.cend(), [](const PlistValue &v) { return v.isString(); }))
            continue;
        for (const PlistValue &scheme : array)
            schemes.append(scheme.toString());
    }
    return schemes;
}

QStringList languages(const QStringList &rels)
{
    QSet<QString> names;
    for (const QString &relative : rels) {
        // The slash is part of the match, so a language counts only when a path lies below its
        // folder. "Sub/fr.lproj/Main.strings" is cut to "Sub/fr" and gives "fr".
        const qsizetype at = relative.indexOf(QLatin1String(".lproj/"));
        if (at < 0)
            continue;
        const QStringList pieces = relative.left(at).split(QLatin1Char('/'), Qt::SkipEmptyParts);
        const QString name = pieces.isEmpty() ? QString() : pieces.last();
        // Base.lproj holds the shared development resources and is not a language.
        if (name.isEmpty() || name == QLatin1String("Base"))
            continue;
        names.insert(name);
    }
    QStringList sorted(names.cbegin(), names.cend());
    // A QSet has no stable order, so without the sort the same package could list its languages
    // differently from run to run.
    CodePointOrder::sort(sorted);
    return sorted;
}

AnalysisRecord inspect(const BundleFiles &bundle, const QString &ipaPath)
{
    const QStringList rels = bundle.list();
    const QString joinedPaths = rels.join(QLatin1Char('\n')).toLower();
    const PlistValue info = readInfo(bundle, QStringLiteral("Info.plist"));

    AnalysisRecord record;
    record.id = QUuid::createUuid();
    record.createdAt = Iso8601::nowWholeSeconds();
    const QString displayName = string(info, u"CFBundleDisplayName");
    record.appName = displayName.isEmpty() ? string(info, u"CFBundleName") : displayName;
    record.bundleId = string(info, u"CFBundleIdentifier");
    record.version = string(info, u"CFBundleShortVersionString");
    record.build = string(info, u"CFBundleVersion");
    record.minimumOS = string(info, u"MinimumOSVersion");
    record.ipaPath = ipaPath;

    // Mach-O files: the first 40 candidates in listing order, read through their headers only.
    QStringList architectures;
    QStringList libraries;
    bool encrypted = false;
    const QStringList machOFiles = machOCandidates(bundle, rels, maxMachOFiles);
    for (const QString &relative : machOFiles) {
        const std::optional<MachOInfo> macho = readMachO(bundle, relative);
        if (!macho)
            continue;
        architectures += macho->architectures;
        libraries += macho->dylibs;
        encrypted = encrypted || macho->encrypted;
    }
    record.architectures = HostScanner::unique(architectures);
    record.frameworks = frameworkNames(rels);

    const QStringList others = libraries + record.frameworks;
    const QList<SDKSignature> hits = SDKCatalog::match(rels + others);
    // The paths' part of the haystack text is `joinedPaths` already lowered (lowering works character by
    // character, so it can be done piecewise).
    const QString othersLowered = others.join(QLatin1Char('\n')).toLower();
    const QString haystackLowered = rels.isEmpty()     ? othersLowered
                                    : others.isEmpty() ? joinedPaths
                                                       : joinedPaths + QLatin1Char('\n') + othersLowered;
    const QString blob = haystackLowered + QLatin1Char('\n') + joinedPaths;
    const StackResult stack = SDKCatalog::detectStack(hits, blob);
    record.stack = stack.id;
    record.stackLabel = stack.label;
    record.confidence = stack.confidence;
    record.evidence = stack.evidence;

    const HostScanner::Result scan = HostScanner::scanHosts(bundle, rels);
    record.hosts = scan.hosts;
    record.urls = scan.urls;
    record.permissions = permissionKeys(info);
    record.urlSchemes = urlSchemes(info);
    record.languages = languages(rels);

    for (const SDKSignature &hit : hits) {
        record.sdkNames.append(hit.name);
        record.sdksByCategory[hit.category].append(hit.name);
    }
    for (QStringList &names : record.sdksByCategory) {
        names.removeDuplicates();
        CodePointOrder::sort(names);
    }

    record.security = SecurityInspector::inspect(bundle, rels, info, mainFirst(machOFiles, info), scan.hosts);
    record.fairPlay = encrypted || joinedPaths.contains(QLatin1String("sc_info"));
    record.rows = summaryRows(record, info);
    return record;
}

// Three outcomes: nothing means the package has to be unpacked instead, an error is final and no
// unpacking follows, and a record is the finished analysis.
std::optional<Expected<AnalysisRecord>> inspectInPlace(const QString &ipaPath, const Options &options)
{
    const std::unique_ptr<ZipBundle> bundle = ZipBundle::open(ipaPath);
    if (!bundle)
        return std::nullopt;
    // Set before the bundle's files are read, so that a stop also ends a long read halfway.
    bundle->setStop(options.stop);
    if (options.stop.isStopRequested())
        return Expected<AnalysisRecord>(AppError::stopped());
    if (bundle->bundleIsFile())
        return std::nullopt; // read as unpacked, as it always was
    if (!bundle->appPath())
        return Expected<AnalysisRecord>(AppError::zentrope(1, QStringLiteral("No .app bundle inside IPA")));
    AnalysisRecord record = inspect(*bundle, ipaPath);
    // Damage met while reading the icon still sends the package to unzip. After a stop, reads found
    // nothing, so what was read is incomplete.
    const QImage icon = bundle->needsUnpacking() ? QImage() : findIcon(*bundle, options);
    // Comes before the damage test, so a stopped analysis ends here instead of going on to unpack
    // the package.
    if (options.stop.isStopRequested())
        return Expected<AnalysisRecord>(AppError::stopped());
    if (bundle->needsUnpacking())
        return std::nullopt;
    // Stored only once this record is certain to be returned. The unpacking route creates a record
    // with a new id, so an icon written earlier would belong to no record.
    keepIcon(icon, record, options);
    return Expected<AnalysisRecord>(std::move(record));
}

Expected<AnalysisRecord> unzipAndInspect(const QString &ipaPath, const Options &options)
{
    if (!options.alwaysUnpack) {
        if (std::optional<Expected<AnalysisRecord>> inPlace = inspectInPlace(ipaPath, options))
            return std::move(*inPlace);
    }

    errno = 0;
    if (!QDir().mkpath(options.workDir))
        return AppError::system(errno ? errno : EACCES,
                                QStringLiteral("Cannot create the folder %1").arg(options.workDir));
    const QString folder = options.workDir + QLatin1Char('/') + UuidText::canonical(QUuid::createUuid());
    const FolderRemover remover(folder);
    if (options.stop.isStopRequested())
        return AppError::stopped();
    PackageUnpack::Options unpacking;
    unpacking.stop = options.stop;
    unpacking.limits = options.guard;
    unpacking.acceptWarnings = false; // unzip's warnings fail an analysis, as they always have
    if (const Expected<QString> unpacked = PackageUnpack::unpack(ipaPath, folder, unpacking); !unpacked)
        return unpacked.error();
    if (options.stop.isStopRequested())
        return AppError::stopped();

    const SafeFile::Handle root = SafeFile::openFolder(folder);
    const std::optional<QString> app = root.isOpen() ? findApp(root.fd()) : std::nullopt;
    if (!app)
        return AppError::zentrope(1, QStringLiteral("No .app bundle inside IPA"));

    const FolderBundle bundle(root.fd(), *app);
    AnalysisRecord record = inspect(bundle, ipaPath);
    keepIcon(findIcon(bundle, options), record, options);
    return record;
}

} // namespace ZentropeEngine
