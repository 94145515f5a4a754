/*
 * Decides which preview shows a file, from one static table with a row per kind. On first use the
 * rows are folded into an index holding a hash from extension to row, the directory row and one
 * list of content detectors sorted by step. Classification asks the directory flag first, then the
 * extension, and runs the detectors only when the name leaves the kind open; bytes are the
 * fallback. The index and plain row lookups point or index straight into the table, so its rows
 * must stay in enum order and its extensions unique.
 */
#include "PreviewKind.h"

#include "FileSniffer.h"

#include <QHash>

#include <algorithm>

namespace PreviewKinds {

namespace {

// Turns Latin-1 literals into the QStringList a table row wants, reserving the exact size so the
// list is allocated once.
QStringList listOf(std::initializer_list<const char *> members)
{
    QStringList list;
    list.reserve(qsizetype(members.size()));
    for (const char *member : members)
        list.append(QString::fromLatin1(member));
    return list;
}

// Whitespace and the three bytes of a UTF-8 byte order mark, each accepted alone and in any order.
// That is loose on purpose of speed only: the JSON scan in jsonBody still judges the whole file.
bool isJsonFiller(char c)
{
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '\r':
    case '\xef':
    case '\xbb':
    case '\xbf':
        return true;
    default:
        return false;
    }
}

// The refine step of the JSON row: the extension has already settled on JSON, so content can only
// switch the answer to lottie, and a document that is not one stays json.
PreviewKind jsonOrLottie(const PackageFile &file)
{
    return FileSniffer::isLottie(file) ? PreviewKind::lottie : PreviewKind::json;
}

// Tests only the bytes already in the probe, so as the first step it costs no further read.
std::optional<PreviewKind> binaryPlist(const KindProbe &probe)
{
    return probe.head.startsWith("bplist") ? std::optional(PreviewKind::plist) : std::nullopt;
}

// The extension is compared before the parse, so only files named .strings pay for it. Other
// strings files pass on to textByName.
std::optional<PreviewKind> plistStrings(const KindProbe &probe)
{
    if (probe.extension == QLatin1String("strings") && FileSniffer::isPlistStrings(probe.file))
        return PreviewKind::plist;
    return std::nullopt;
}

// Invalid UTF-8 never turns ASCII bytes into something else, so a byte search is the same test as
// searching the leniently decoded text.
std::optional<PreviewKind> xmlPlist(const KindProbe &probe)
{
    // Reads its own 512 bytes because the probe's 64 are usually used up by the XML declaration
    // and the start of the DOCTYPE before the plist tag appears.
    return FileSniffer::head(probe.file, 512).contains("<plist") ? std::optional(PreviewKind::plist)
                                                                 : std::nullopt;
}

// Declared ahead because the table stores its address, while its body needs claimant, which needs
// the index built from that table. It is called only while detecting, after both exist.
std::optional<PreviewKind> textByName(const KindProbe &probe);

// Runs last among the detectors, so text is claimed by content only when no more specific kind has
// answered.
std::optional<PreviewKind> textByContent(const KindProbe &probe)
{
    return FileSniffer::looksLikeText(probe.file) ? std::optional(PreviewKind::text) : std::nullopt;
}

// Runs after textByName, so a file with a text extension is shown as text whatever its first bytes
// are.
std::optional<PreviewKind> machO(const KindProbe &probe)
{
    return FileSniffer::isMachO(probe.head) ? std::optional(PreviewKind::binary) : std::nullopt;
}

// The first byte after the leading filler is "{" or "[", and the whole file is JSON: checked by a scan
// that builds no value, so a large document costs no more memory than its mapping.
std::optional<PreviewKind> jsonBody(const KindProbe &probe)
{
    // The cheap test on the probe's 64 bytes comes first, so most files are turned away before
    // anything is mapped. With the bytes EF BB BF 20 7B the loop stops at index 4, on the opening
    // brace.
    const QByteArray &head = probe.head;
    qsizetype i = 0;
    while (i < head.size() && isJsonFiller(head[i]))
        ++i;
    // An empty file, or one whose first 64 bytes are nothing but filler, ends here and is left to
    // later detectors.
    if (i == head.size() || (head[i] != '{' && head[i] != '['))
        return std::nullopt;
    // Files above the cap are not scanned and fall through to the later steps. An unknown size
    // counts as 0 and goes on to the mapping, which then decides.
    if (FileSniffer::fileSize(probe.file).value_or(0) > FileSniffer::structuredCap)
        return std::nullopt;
    // The mapping must stay alive while the scan reads its bytes; the shape is all that is used
    // afterwards.
    const std::optional<MappedFile> mapped = FileSniffer::map(probe.file);
    if (!mapped)
        return std::nullopt;
    const JsonScan::Shape shape = FileSniffer::scanJson(mapped->bytes());
    if (!shape.valid)
        return std::nullopt;
    // The shape gathered by the scan answers the Lottie question too, so the file is not read a
    // second time.
    return FileSniffer::isLottie(shape) ? PreviewKind::lottie : PreviewKind::json;
}

// The order in which the content detectors of all kinds run.
enum Step {
    // The steps are ten apart, so a new one fits between two others without renumbering. The order
    // decides overlaps: a .strings file that is a binary property list becomes plist at 10 before
    // its name would make it text at 30, while an .xml file containing a plist tag is text at 30
    // and does not reach 60.
    binaryPlistStep = 10,
    plistStringsStep = 20,
    textNameStep = 30,
    machOStep = 40,
    jsonBodyStep = 50,
    xmlPlistStep = 60,
    textContentStep = 70,
};

// What no detector claims is shown as bytes.
constexpr PreviewKind lastResort = PreviewKind::binary;

// Built once, on first use (a function-local static is initialised exactly once, thread-safely).
const QList<PreviewKindRow> &table()
{
    // Rows must follow the enum, since row() indexes by the enum's value. The list is const and
    // lives as long as the program, which lets the index keep pointers to its rows.
    static const QList<PreviewKindRow> t{
        {.kind = PreviewKind::folder,
         .label = QStringLiteral("Folder"),
         .token = QStringLiteral("folder"),
         .directories = true,
         .mimeTypes = listOf({"inode/directory"})},
        {.kind = PreviewKind::image,
         .label = QStringLiteral("Image"),
         .token = QStringLiteral("image"),
         .extensions = listOf({"png", "jpg", "jpeg", "gif", "heic", "heif", "webp", "tif", "tiff", "bmp",
                               "ico", "icns", "svg"}),
         .extensionSettles = true,
         .mimeTypes =
             listOf({"image/png", "image/jpeg", "image/gif", "image/heif", "image/webp", "image/tiff",
                     "image/bmp", "image/vnd.microsoft.icon", "image/x-icns", "image/svg+xml"})},
        {.kind = PreviewKind::media,
         .label = QStringLiteral("Media"),
         .token = QStringLiteral("media"),
         .extensions = listOf({"mp4", "mov", "m4v", "mp3", "m4a", "wav", "aac", "caf", "aif", "aiff", "3gp"}),
         .extensionSettles = true,
         .mimeTypes = listOf({"video/mp4", "video/quicktime", "audio/mpeg", "audio/mp4", "audio/x-wav",
                              "audio/aac", "audio/x-caf", "audio/x-aiff", "video/3gpp"})},
        {.kind = PreviewKind::font,
         .label = QStringLiteral("Font"),
         .token = QStringLiteral("font"),
         .extensions = listOf({"ttf", "otf", "ttc", "otc", "dfont"}),
         .extensionSettles = true,
         .mimeTypes = listOf({"font/ttf", "font/otf", "font/collection"})},
        {.kind = PreviewKind::pdf,
         .label = QStringLiteral("PDF"),
         .token = QStringLiteral("pdf"),
         .extensions = listOf({"pdf"}),
         .extensionSettles = true,
         .mimeTypes = listOf({"application/pdf"})},
        {.kind = PreviewKind::plist,
         .label = QStringLiteral("Property list"),
         .token = QStringLiteral("plist"),
         .extensions =
             listOf({"plist", "entitlements", "stringsdict", "mobileprovision", "xcent", "xcprivacy"}),
         .extensionSettles = true,
         .mimeTypes = listOf({"application/x-plist"}),
         .detectors = {{binaryPlistStep, binaryPlist},
                       {plistStringsStep, plistStrings},
                       {xmlPlistStep, xmlPlist}}},
        {.kind = PreviewKind::json,
         .label = QStringLiteral("JSON"),
         .token = QStringLiteral("json"),
         .extensions = listOf({"json", "geojson", "webmanifest", "arsc"}),
         .extensionSettles = true,
         .mimeTypes = listOf({"application/json", "application/geo+json", "application/manifest+json"}),
         .refine = jsonOrLottie,
         .detectors = {{jsonBodyStep, jsonBody}}},
        {.kind = PreviewKind::lottie,
         .label = QStringLiteral("Lottie animation"),
         .token = QStringLiteral("lottie"),
         .extensions = listOf({"lottie"}),
         .extensionSettles = true},
        {.kind = PreviewKind::assetCatalog,
         .label = QStringLiteral("Asset catalog"),
         .token = QStringLiteral("assetCatalog"),
         .extensions = listOf({"car"}),
         .extensionSettles = true},
        // A binary property list or a strings table that parses as one is not shown as text, so the name
        // decides only after those are ruled out.
        {.kind = PreviewKind::text,
         .label = QStringLiteral("Text"),
         .token = QStringLiteral("text"),
         .extensions =
             listOf({"txt",  "xml",     "html",       "htm",        "css",      "js",    "mjs",       "ts",
                     "md",   "strings", "csv",        "tsv",        "yml",      "yaml",  "h",         "hpp",
                     "m",    "mm",      "c",          "cc",         "cpp",      "swift", "modulemap", "sh",
                     "conf", "cfg",     "ini",        "properties", "xcconfig", "log",   "pem",       "crt",
                     "lic",  "license", "storyboard", "xib",        "dart",     "kt",    "java",      "lua",
                     "glsl", "metal",   "vsh",        "fsh",        "shader",   "map",   "rtf",       "svgz",
                     "tsx",  "jsx"}),
         .mimeTypes = listOf({"text/plain"}),
         .detectors = {{textNameStep, textByName}, {textContentStep, textByContent}}},
        {.kind = PreviewKind::binary,
         .label = QStringLiteral("Binary"),
         .token = QStringLiteral("binary"),
         .mimeTypes = listOf({"application/octet-stream"}),
         .detectors = {{machOStep, machO}}},
    };
    return t;
}

// Lookup structures derived from the table; the row pointers borrow from it and own nothing.
struct Index {
    QHash<QString, const PreviewKindRow *> byExtension;
    const PreviewKindRow *directories = nullptr;
    QList<KindDetector> detectors; // of every kind, in step order
};

// Built from the table on first use and then only read, with the same one-time initialisation as
// the table.
const Index &index()
{
    static const Index built = [] {
        Index index;
        for (const PreviewKindRow &row : table()) {
            Q_ASSERT(&row == &table()[int(row.kind)]); // rows in enum order
            if (row.directories)
                index.directories = &row;
            for (const QString &extension : row.extensions) {
                // Without assertions a duplicate goes unnoticed: insert replaces the earlier entry
                // and the later row wins.
                Q_ASSERT(!index.byExtension.contains(extension)); // one kind claims each extension
                index.byExtension.insert(extension, &row);
            }
            index.detectors.append(row.detectors);
        }
        // Rows append their steps as 10, 20, 60 (plist), 50 (json), 30, 70 (text) and 40 (binary);
        // sorting interleaves them into 10 to 70. A stable sort keeps table order between
        // detectors that share a step.
        std::stable_sort(index.detectors.begin(), index.detectors.end(),
                         [](const KindDetector &a, const KindDetector &b) { return a.step < b.step; });
        return index;
    }();
    return built;
}

// The row that lists the extension, or null. The match is exact, so the extension must already be
// lower case. The row may be one whose extension does not settle the kind, which callers check
// themselves.
const PreviewKindRow *claimant(const QString &extension)
{
    return index().byExtension.value(extension, nullptr);
}

// Gives the text row's extensions their say at step 30, since that row does not settle by name.
std::optional<PreviewKind> textByName(const KindProbe &probe)
{
    const PreviewKindRow *row = claimant(probe.extension);
    return row && row->kind == PreviewKind::text ? std::optional(PreviewKind::text) : std::nullopt;
}

} // namespace

const QList<PreviewKindRow> &rows()
{
    return table();
}

// Constant-time lookup that relies on the row order asserted in index(); a kind without a row in
// its place would give the wrong row or run past the list.
const PreviewKindRow &row(PreviewKind kind)
{
    return table()[int(kind)];
}

QString label(PreviewKind kind)
{
    return row(kind).label;
}

QString caseName(PreviewKind kind)
{
    return row(kind).token;
}

// Gives nothing for text extensions such as txt, whose content must be looked at first. No refine
// step runs either, so json gives json here even where detect would find lottie.
std::optional<PreviewKind> byName(const QString &extension)
{
    const PreviewKindRow *row = claimant(extension);
    return row && row->extensionSettles ? std::optional(row->kind) : std::nullopt;
}

PreviewKind detect(const FileNode &node)
{
    if (node.isDirectory() && index().directories)
        return index().directories->kind;
    const PackageFile file = node.file();
    const QString extension = file.extension();
    // A settling extension ends the matter without running detectors; only a row with a refine
    // function, such as JSON, still looks at the content.
    if (const PreviewKindRow *row = claimant(extension); row && row->extensionSettles)
        return row->refine ? row->refine(file) : row->kind;

    // The head is read once and shared by the detectors; those that need more go back to the file
    // themselves.
    const KindProbe probe{file, extension, FileSniffer::head(file, 64)};
    for (const KindDetector &detector : index().detectors)
        if (const std::optional<PreviewKind> kind = detector.detect(probe))
            return *kind;
    return lastResort;
}

} // namespace PreviewKinds
