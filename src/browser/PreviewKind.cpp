/*
 * Decides which preview suits a file, trying cheap evidence before file reads. detect() goes from
 * the directory flag to the extension tables, and then to content checks on the first bytes, with
 * jsonKind() scanning the whole file when those look like JSON. The first match wins, so the order
 * of the tests is part of the result. label() and caseName() index their arrays with the enum
 * value, which ties the order of both arrays to that of PreviewKind.
 */
#include "PreviewKind.h"

#include "FileNode.h"
#include "FileSniffer.h"

#include <QSet>

namespace PreviewKinds {

namespace {

// One set of extensions per kind. Lookups are exact, so an extension must arrive in lower case and
// without its dot to match the entries below.
struct ExtensionTables {
    QSet<QString> image;
    QSet<QString> media;
    QSet<QString> font;
    QSet<QString> plist;
    QSet<QString> json;
    QSet<QString> text;
};

QSet<QString> setOf(std::initializer_list<const char *> members)
{
    QSet<QString> set;
    for (const char *member : members)
        set.insert(QString::fromLatin1(member));
    return set;
}

// Built once, on first use (a function-local static is initialised exactly once, thread-safely).
const ExtensionTables &tables()
{
    // The sets are matched to the fields by position: image, media, font, plist, json, text. All
    // have the same type, so swapping two would compile and quietly misclassify files.
    static const ExtensionTables t{
        setOf({"png", "jpg", "jpeg", "gif", "heic", "heif", "webp", "tif", "tiff", "bmp", "ico", "icns",
               "svg"}),
        setOf({"mp4", "mov", "m4v", "mp3", "m4a", "wav", "aac", "caf", "aif", "aiff", "3gp"}),
        setOf({"ttf", "otf", "ttc", "otc", "dfont"}),
        setOf({"plist", "entitlements", "stringsdict", "mobileprovision", "xcent", "xcprivacy"}),
        setOf({"json", "geojson", "webmanifest", "arsc"}),
        setOf({"txt",  "xml",     "html",       "htm",        "css",      "js",    "mjs",       "ts",
               "md",   "strings", "csv",        "tsv",        "yml",      "yaml",  "h",         "hpp",
               "m",    "mm",      "c",          "cc",         "cpp",      "swift", "modulemap", "sh",
               "conf", "cfg",     "ini",        "properties", "xcconfig", "log",   "pem",       "crt",
               "lic",  "license", "storyboard", "xib",        "dart",     "kt",    "java",      "lua",
               "glsl", "metal",   "vsh",        "fsh",        "shader",   "map",   "rtf",       "svgz",
               "tsx",  "jsx"}),
    };
    return t;
}

// Whitespace that JSON allows, plus the three bytes of the UTF-8 byte order mark. The bytes are
// tested one at a time, so their order is not checked.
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

// The first byte after the leading filler is "{" or "[", and the whole file is JSON: checked by a scan
// that builds no value, so a large document costs no more memory than its mapping.
std::optional<PreviewKind> jsonKind(const PackageFile &file, QByteArrayView head)
{
    qsizetype i = 0;
    while (i < head.size() && isJsonFiller(head[i]))
        ++i;
    // For a byte order mark, a space and "{", i stops at 4. A head that is empty or all filler
    // ends with i at its size, which must be tested before head[i] is read.
    if (i == head.size() || (head[i] != '{' && head[i] != '['))
        return std::nullopt;
    // Tested before mapping, so an oversized file is never scanned. An unknown size counts as 0
    // and passes; the mapping below then decides.
    if (FileSniffer::fileSize(file).value_or(0) > FileSniffer::structuredCap)
        return std::nullopt;
    const std::optional<MappedFile> mapped = FileSniffer::map(file);
    if (!mapped)
        return std::nullopt;
    const JsonScan::Shape shape = FileSniffer::scanJson(mapped->bytes());
    if (!shape.valid)
        return std::nullopt;
    return FileSniffer::isLottie(shape) ? PreviewKind::lottie : PreviewKind::json;
}

} // namespace

QString label(PreviewKind kind)
{
    // A new kind needs an entry at the same position here and in caseName(): lottie is value 7 and
    // so the eighth string. A missing entry would be read past the end of the array.
    static constexpr const char *labels[] = {"Folder",        "Image",         "Media", "Font",
                                             "PDF",           "Property list", "JSON",  "Lottie animation",
                                             "Asset catalog", "Text",          "Binary"};
    return QString::fromLatin1(labels[static_cast<int>(kind)]);
}

QString caseName(PreviewKind kind)
{
    static constexpr const char *names[] = {"folder", "image",  "media",        "font", "pdf",   "plist",
                                            "json",   "lottie", "assetCatalog", "text", "binary"};
    return QString::fromLatin1(names[static_cast<int>(kind)]);
}

PreviewKind detect(const FileNode &node)
{
    if (node.isDirectory())
        return PreviewKind::folder;
    const PackageFile file = node.file();
    const QString ext = file.extension();
    const ExtensionTables &t = tables();
    if (ext == QLatin1String("car"))
        return PreviewKind::assetCatalog;
    if (ext == QLatin1String("lottie"))
        return PreviewKind::lottie;
    if (ext == QLatin1String("pdf"))
        return PreviewKind::pdf;
    if (t.image.contains(ext))
        return PreviewKind::image;
    if (t.media.contains(ext))
        return PreviewKind::media;
    if (t.font.contains(ext))
        return PreviewKind::font;
    if (t.plist.contains(ext))
        return PreviewKind::plist;
    // The extension alone settles that this is JSON, so a malformed .json file still gets the JSON
    // preview; content only decides whether it is Lottie.
    if (t.json.contains(ext))
        return FileSniffer::isLottie(file) ? PreviewKind::lottie : PreviewKind::json;

    // These 64 bytes serve the binary plist, Mach-O and JSON tests below. JSON that starts with 64
    // or more filler bytes is therefore not recognised.
    const QByteArray head = FileSniffer::head(file, 64);
    // Has to precede the text table: "strings" is listed there, and a .strings file stored as a
    // binary plist would otherwise be shown as text.
    if (head.startsWith("bplist"))
        return PreviewKind::plist;
    if (ext == QLatin1String("strings") && FileSniffer::isPlistStrings(file))
        return PreviewKind::plist;
    // From here on, only files whose extension is in no table are left. A .js file holding pure
    // JSON thus stays text.
    if (t.text.contains(ext))
        return PreviewKind::text;
    if (FileSniffer::isMachO(head))
        return PreviewKind::binary;
    if (const std::optional<PreviewKind> kind = jsonKind(file, head))
        return *kind;
    // Invalid UTF-8 never turns ASCII bytes into something else, so a byte search is the same test as
    // searching the leniently decoded text.
    if (FileSniffer::head(file, 512).contains("<plist"))
        return PreviewKind::plist;
    // Reached when no format was recognised. A "<plist" that starts beyond the first 512 bytes was
    // not seen above, so such a file is judged as ordinary text or binary.
    return FileSniffer::looksLikeText(file) ? PreviewKind::text : PreviewKind::binary;
}

} // namespace PreviewKinds
