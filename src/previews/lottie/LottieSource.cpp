/*
 * Produces an Animation whose JSON text is the input text with the image assets' values swapped
 * for embedded data. read() picks the container and gives fromJson() a lookup callback that
 * fetches image bytes from the archive or from beside the file. fromJson() uses the document
 * twice: parsed by Qt to check it and measure its structure, then scanned as raw bytes by JsonText
 * to collect edits at exact offsets. The edits are applied in one pass at the end, and one byte
 * budget is shared by the images of the animation. Failures give an empty optional, while a single
 * unusable image only loses its picture.
 */
#include "previews/lottie/LottieSource.h"

#include "browser/FileSniffer.h"
#include "formats/Json.h"
#include "formats/ZipArchive.h"
#include "platform/LocalizedOrder.h"

#include <QBuffer>
#include <QHash>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <functional>

namespace LottieSource {

namespace {

// A missing key or a value of another type gives 0, so a frame rate written as the string "30"
// reads as 0 and callers cannot tell it from a real zero.
double numeric(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? value.toDouble() : 0.0;
}

QString joined(const QString &folder, const QString &name)
{
    // An empty folder must not add a slash, or a file at the package's top would get an absolute
    // path. "images" and "images/" both lead to "images/a.png".
    if (folder.isEmpty())
        return name;
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The payload of a base64 data URI ("data:image/png;base64,...").
std::optional<QByteArray> dataUriBytes(const QString &uri)
{
    // The first comma ends the header, and base64 text itself contains none.
    const qsizetype comma = uri.indexOf(QLatin1Char(','));
    if (comma < 0 || !uri.left(comma).endsWith(QLatin1String(";base64")))
        return std::nullopt;
    // The decoded size is worked out from the text length before anything is decoded, so an
    // oversized payload costs no second buffer. Four characters carry three bytes: 400 characters
    // after the comma count as 300 bytes.
    if ((uri.size() - comma - 1) / 4 * 3 > maxImageBytes)
        return std::nullopt;
    const auto decoded = QByteArray::fromBase64Encoding(QStringView(uri).sliced(comma + 1).toLatin1());
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

// Folder-relative candidates for an asset's image: the name alone, then under the asset's folder.
QStringList candidates(const QString &folder, const QString &name, const QStringList &extraFolders)
{
    QStringList paths;
    // Leading slashes go so that the result stays relative. Folder "/images/" with name "a.png"
    // and the extra folders "images" and "i" gives "a.png", "images/a.png" and "i/a.png"; the
    // second "images/a.png" is dropped as a duplicate. The order matters, because callers take the
    // first candidate that can be read.
    QString assetFolder = folder;
    while (assetFolder.startsWith(QLatin1Char('/')))
        assetFolder.remove(0, 1);
    for (const QString &path : {name, joined(assetFolder, name)})
        if (!paths.contains(path))
            paths.append(path);
    for (const QString &extra : extraFolders)
        if (!paths.contains(joined(extra, name)))
            paths.append(joined(extra, name));
    return paths;
}

// The data URI of the asset's image, or "" when it has none that may be shown.
QString embeddedImage(const QJsonObject &asset, const ImageLookup &lookup, std::int64_t &budget)
{
    // "p" holds either the image itself as a data URI or a file name, which goes to the lookup
    // together with the folder in "u". Without a lookup, named files count as not found.
    const QString name = asset.value(QLatin1StringView("p")).toString();
    std::optional<QByteArray> bytes;
    if (name.startsWith(QLatin1String("data:")))
        bytes = dataUriBytes(name);
    else if (lookup && !name.isEmpty())
        bytes = lookup(asset.value(QLatin1StringView("u")).toString(), name);
    // An image over the remaining budget is dropped without being charged, so a smaller one later
    // in the document can still fit.
    if (!bytes || bytes->size() > budget)
        return QString();
    // The MIME type is taken from the bytes. What an existing data URI says about itself is
    // ignored, and its payload is encoded afresh below.
    const std::optional<QString> type = checkedImageType(*bytes);
    if (!type)
        return QString();
    // The budget counts raw image bytes; the base64 text added to the JSON is about a third
    // longer.
    budget -= bytes->size();
    return QStringLiteral("data:") + *type + QStringLiteral(";base64,") +
           QString::fromLatin1(bytes->toBase64());
}

// Finds the members and elements of JSON text that Qt has already parsed, by position, so that values
// can be replaced without disturbing anything else (order, spelling of numbers, duplicates).
class JsonText {
public:
    // Replaces the bytes from `from` up to but not including `to`. Equal positions make it a pure
    // insertion.
    struct Edit {
        qsizetype from;
        qsizetype to;
        QByteArray replacement;
    };

    // Only a view is kept, so the text must outlive this object, and the offsets it reports are
    // offsets into that same text.
    explicit JsonText(QByteArrayView text) : m_text(text) {}

    // Where the top-level value begins (after a byte-order mark and white space).
    qsizetype start() const
    {
        qsizetype at = m_text.startsWith(QByteArrayView("\xef\xbb\xbf")) ? 3 : 0;
        return skipSpace(at);
    }

    // Calls visit(key, keyStart, valueStart, valueEnd) for each member of the object at `at`.
    template <typename Visit> void forEachMember(qsizetype at, Visit visit) const
    {
        // Anything but an object yields no calls, so callers may pass the position of a value they
        // have not looked at.
        if (at >= m_text.size() || m_text[at] != '{')
            return;
        qsizetype i = skipSpace(at + 1);
        while (i < m_text.size() && m_text[i] == '"') {
            const qsizetype keyEnd = stringEnd(i);
            const std::optional<QJsonValue> key = Json::parse(m_text.sliced(i, keyEnd - i));
            const qsizetype value = skipSpace(skipSpace(keyEnd) + 1); // past the colon
            const qsizetype end = valueEnd(value);
            visit(QStringView(key ? key->toString() : QString()), i, value, end);
            i = skipSpace(end);
            if (i < m_text.size() && m_text[i] == ',')
                i = skipSpace(i + 1);
        }
    }

    // Calls visit(start, end) for each element of the array at `at`.
    template <typename Visit> void forEachElement(qsizetype at, Visit visit) const
    {
        // Unlike forEachMember(), this does not look at the opening character; the caller must
        // know that an array starts here.
        qsizetype i = skipSpace(at + 1);
        while (i < m_text.size() && m_text[i] != ']') {
            const qsizetype end = valueEnd(i);
            visit(i, end);
            i = skipSpace(end);
            if (i < m_text.size() && m_text[i] == ',')
                i = skipSpace(i + 1);
        }
    }

    // The text with the edits applied; they must not overlap.
    QByteArray edited(QList<Edit> edits) const
    {
        // Edits arrive out of order: the flag inserted at the start of an asset is added after the
        // edits to members that follow it. The copying below needs rising positions, as a negative
        // length would result otherwise.
        std::sort(edits.begin(), edits.end(), [](const Edit &a, const Edit &b) { return a.from < b.from; });
        QByteArray out;
        out.reserve(m_text.size());
        qsizetype copied = 0;
        // `copied` marks how far the source has been consumed. For "abcdef" with [1,3) replaced by
        // X and Y inserted at 4, the loop writes "a", X, "d", Y, and the tail "ef" follows:
        // "aXdYef".
        for (const Edit &edit : edits) {
            out.append(m_text.sliced(copied, edit.from - copied));
            out.append(edit.replacement);
            copied = edit.to;
        }
        out.append(m_text.sliced(copied));
        return out;
    }

private:
    qsizetype skipSpace(qsizetype i) const
    {
        while (i < m_text.size() &&
               (m_text[i] == ' ' || m_text[i] == '\t' || m_text[i] == '\n' || m_text[i] == '\r'))
            ++i;
        return i;
    }

    // Just past the string that opens at `i`.
    qsizetype stringEnd(qsizetype i) const
    {
        // A backslash takes the next character with it, so an escaped quote does not end the
        // string, and neither does the second half of an escaped backslash hide the real closing
        // quote. An unclosed string runs to the end of the text.
        for (++i; i < m_text.size(); ++i) {
            if (m_text[i] == '\\')
                ++i;
            else if (m_text[i] == '"')
                return i + 1;
        }
        return m_text.size();
    }

    // Just past the value that starts at `i`; containers are stepped over by counting brackets.
    qsizetype valueEnd(qsizetype i) const
    {
        if (i >= m_text.size())
            return m_text.size();
        if (m_text[i] == '"')
            return stringEnd(i);
        // Numbers, true, false and null have no closing mark, so they end at the first comma,
        // bracket, brace or white space, which is left for the caller.
        if (m_text[i] != '{' && m_text[i] != '[') {
            while (i < m_text.size() && !QByteArrayView(",]} \t\r\n").contains(m_text[i]))
                ++i;
            return i;
        }
        // One counter serves both kinds of bracket. That is enough because the text is known to be
        // well formed, so pairs cannot be crossed.
        int depth = 0;
        while (i < m_text.size()) {
            const char c = m_text[i];
            // Strings are skipped whole, or the brace inside {"a":"}"} would close the object too
            // early.
            if (c == '"') {
                i = stringEnd(i);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return i + 1;
            ++i;
        }
        return m_text.size();
    }

    QByteArrayView m_text;
};

} // namespace

std::optional<QString> checkedImageType(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > maxImageBytes)
        return std::nullopt;
    // QBuffer shares the byte array's data, so setting it up for the reader does not duplicate the
    // image.
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    // With this set, the reader judges the format by the content alone.
    reader.setDecideFormatFromContent(true);
    // The renderer's own decoder reads these; anything else would only reach it to fail there.
    static const QList<std::pair<QByteArray, QString>> types = {{"png", QStringLiteral("image/png")},
                                                                {"jpeg", QStringLiteral("image/jpeg")},
                                                                {"jpg", QStringLiteral("image/jpeg")},
                                                                {"bmp", QStringLiteral("image/bmp")},
                                                                {"gif", QStringLiteral("image/gif")}};
    const QByteArray format = reader.format();
    // Format and size are queried without calling read(), so the limit on pixels is tested before
    // this function would ask for a decoded picture.
    const QSize size = reader.size();
    // The product is taken in 64 bits because 65536 by 65536 would overflow an int. The cap is on
    // the area, not the sides: 8192 by 2048 is exactly 4096 by 4096 and still passes.
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > maxImagePixels)
        return std::nullopt;
    for (const auto &[name, mime] : types)
        if (format == name)
            return mime;
    return std::nullopt;
}

namespace {

// A repeater's copies: a number, or the largest value its keyframes reach.
double repeaterCopies(const QJsonObject &repeater)
{
    // Each accessor falls back to an empty value on a wrong type, so a repeater without a usable
    // "c" ends up as 0 copies, which the caller raises to 1.
    const QJsonValue k = repeater.value(QLatin1StringView("c")).toObject().value(QLatin1StringView("k"));
    if (k.isDouble())
        return k.toDouble();
    double most = 0;
    for (const QJsonValue frame : k.toArray()) {
        const QJsonValue start = frame.toObject().value(QLatin1StringView("s"));
        // A keyframe's start value may be a plain number or a list whose first element counts. An
        // empty list gives 0.
        most = std::max(most, start.isArray() ? start.toArray().at(0).toDouble() : start.toDouble());
    }
    return most;
}

// Walks shape lists: a repeater in a list repeats what the list holds, nested ones multiply.
bool repeatersWithin(const QJsonArray &shapes, double factor, int depth)
{
    // Groups nested deeper than this are refused outright, which also bounds the recursion.
    if (depth > 64)
        return false;
    double copies = 1;
    for (const QJsonValue shape : shapes) {
        const QJsonObject object = shape.toObject();
        // Counts below 1 are raised to 1, so a repeater with 0 copies cannot cancel the factor of
        // the others in its list.
        if (object.value(QLatin1StringView("ty")).toString() == QLatin1String("rp"))
            copies *= std::max(1.0, repeaterCopies(object));
    }
    // Repeaters of 20 and 30 copies in one list make 600. A group in that list holding a repeater
    // of 20 reaches 12000 and is refused. Sibling groups are each measured from the same 600;
    // their results are not added up.
    const double here = factor * copies;
    // The negated form also refuses a NaN, for which every comparison is false.
    if (!(here <= maxRepeaterCopies))
        return false;
    for (const QJsonValue shape : shapes) {
        const QJsonArray items = shape.toObject().value(QLatin1StringView("it")).toArray();
        if (!items.isEmpty() && !repeatersWithin(items, here, depth + 1))
            return false;
    }
    return true;
}

// Keyframes within a layer: the elements of every animated property's "k" list (objects with a time).
std::int64_t keyframesIn(const QJsonValue &value, int depth)
{
    if (depth > 64)
        return 0;
    std::int64_t total = 0;
    if (value.isArray()) {
        for (const QJsonValue element : value.toArray())
            total += keyframesIn(element, depth + 1);
        return total;
    }
    if (!value.isObject())
        return 0;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // A static value such as "k": [100, 100] adds nothing, because its elements are not
        // objects with a "t".
        if (it.key() == QLatin1String("k") && it.value().isArray()) {
            for (const QJsonValue frame : it.value().toArray())
                total += frame.isObject() && frame.toObject().contains(QLatin1StringView("t")) ? 1 : 0;
        }
        // The "k" list is walked as well, for properties nested inside it. Its own frames are not
        // counted twice, since counting happens at the object that holds the "k" key.
        if (it.value().isObject() || it.value().isArray())
            total += keyframesIn(it.value(), depth + 1);
    }
    return total;
}

} // namespace

std::optional<QString> structuralProblem(const QJsonObject &root)
{
    // Assets without a "layers" list, such as images, are left out. When an id occurs twice, the
    // later asset replaces the earlier one.
    QHash<QString, QJsonArray> precompositions;
    for (const QJsonValue asset : root.value(QLatin1StringView("assets")).toArray()) {
        const QJsonObject object = asset.toObject();
        if (object.value(QLatin1StringView("layers")).isArray())
            precompositions.insert(object.value(QLatin1StringView("id")).toString(),
                                   object.value(QLatin1StringView("layers")).toArray());
    }
    // Layers and keyframes once every precomposition is expanded where it is used, each composition
    // counted once and then reused; one that refers back to itself never ends.
    struct Size {
        std::int64_t layers = 0;
        std::int64_t keyframes = 0;
        bool within() const { return layers <= maxExpandedLayers && keyframes <= maxExpandedKeyframes; }
    };
    // Remembering sizes keeps the work small even where the expansion is huge: if each of 20
    // compositions uses the next one twice, the total doubles at each level, yet each composition
    // is walked once.
    QHash<QString, Size> expanded;
    // The ids being counted on the current path. Meeting one of them again means a cycle, and the
    // set's size also limits how deep count() may recurse.
    QSet<QString> open;
    // A std::function is needed because the lambda calls itself through this name.
    std::function<std::optional<Size>(const QJsonArray &)> count =
        [&](const QJsonArray &layers) -> std::optional<Size> {
        Size total;
        for (const QJsonValue layer : layers) {
            const QJsonObject object = layer.toObject();
            total.layers += 1;
            total.keyframes += keyframesIn(object, 0);
            // The totals are tested after each layer, so counting stops soon after a limit is
            // passed instead of finishing the document.
            if (!repeatersWithin(object.value(QLatin1StringView("shapes")).toArray(), 1, 0) ||
                !total.within())
                return std::nullopt;
            // Type 0 marks a layer that shows a precomposition. The default of -1 keeps a missing
            // or non-integer "ty" from being taken for it.
            if (object.value(QLatin1StringView("ty")).toInt(-1) != 0)
                continue;
            const QString ref = object.value(QLatin1StringView("refId")).toString();
            // A reference to an unknown id expands to nothing, so the layer counts as itself
            // alone.
            if (!precompositions.contains(ref))
                continue;
            if (!expanded.contains(ref)) {
                if (open.contains(ref) || open.size() > 64)
                    return std::nullopt;
                open.insert(ref);
                const std::optional<Size> inner = count(precompositions.value(ref));
                // The id leaves the set once its count is done: using one composition in several
                // places is allowed, only containing itself is not.
                open.remove(ref);
                if (!inner)
                    return std::nullopt;
                expanded.insert(ref, *inner);
            }
            // A layer that shows a composition of 3 layers costs 4, itself included. The added
            // sizes have already passed within(), so these sums stay far from overflowing.
            total.layers += expanded.value(ref).layers;
            total.keyframes += expanded.value(ref).keyframes;
            if (!total.within())
                return std::nullopt;
        }
        return total;
    };
    if (!count(root.value(QLatin1StringView("layers")).toArray()))
        return QStringLiteral(
            "The animation's layers, precompositions, keyframes or repeaters go beyond what is played");
    return std::nullopt;
}

std::optional<Animation> fromJson(QByteArrayView json, const ImageLookup &lookup)
{
    // The length is tested before parsing, so an oversized document is never turned into a tree.
    if (json.size() > maxJsonBytes)
        return std::nullopt;
    const std::optional<QJsonValue> document = FileSniffer::parseJson(json);
    if (!document || !document->isObject())
        return std::nullopt;
    const QJsonObject root = document->toObject();
    if (!root.value(QLatin1StringView("layers")).isArray() || structuralProblem(root))
        return std::nullopt;

    // The renderer's parser depends on the order of keys (a shape's "ty" must come before the shape's
    // other keys), so the document is not written out again: only the image assets' values are
    // replaced in the text as it is. Qt has accepted the text as well formed, which the scanner relies on.
    const JsonText text(json);
    QList<JsonText::Edit> edits;
    std::int64_t budget = maxImagesBytes;
    // The offsets handed to these callbacks index `json` directly, as the scanner looks at the
    // same view.
    text.forEachMember(text.start(), [&](QStringView key, qsizetype, qsizetype value, qsizetype) {
        if (key != u"assets" || json[value] != '[')
            return;
        text.forEachElement(value, [&](qsizetype element, qsizetype elementEnd) {
            const std::optional<QJsonValue> asset = Json::parse(json.sliced(element, elementEnd - element));
            // Image assets carry "p"; precompositions carry "layers" and are left as they are.
            if (!asset || !asset->isObject() || !asset->toObject().contains(QLatin1StringView("p")))
                return;
            // When no image can be had, the URI is empty but still replaces "p" below, so the file
            // name does not reach the output.
            const QString uri = embeddedImage(asset->toObject(), lookup, budget);
            bool hasEmbedFlag = false;
            text.forEachMember(element, [&](QStringView member, qsizetype, qsizetype from, qsizetype to) {
                if (member == u"p")
                    edits.append({from, to, Json::write(QJsonValue(uri), false)});
                else if (member == u"u")
                    edits.append({from, to, "\"\""});
                else if (member == u"e") {
                    // "e" tells the renderer that "p" holds the image data and not a file name, so
                    // an existing flag is set to 1 whatever it said.
                    edits.append({from, to, "1"});
                    hasEmbedFlag = true;
                }
            });
            // The insertion goes right after the opening brace. Its trailing comma is valid
            // because the asset has at least "p": {"p":"a.png"} becomes {"e":1,"p":...}.
            if (!hasEmbedFlag)
                edits.append({element + 1, element + 1, "\"e\":1,"});
        });
    });

    Animation animation;
    animation.inPoint = numeric(root, QLatin1StringView("ip"));
    animation.outPoint = numeric(root, QLatin1StringView("op"));
    animation.frameRate = numeric(root, QLatin1StringView("fr"));
    // edited() builds a new array, so the result does not depend on the mapped file or archive
    // buffer behind `json`.
    animation.json = text.edited(edits);
    return animation;
}

std::optional<Animation> fromDotLottie(ZipArchive &archive)
{
    // The manifest names the animations; the first is the one shown. Archives written without one
    // still play their first animation by name.
    QString path;
    // The manifest may be at most 1 MiB; one that cannot be read leads to the search by name
    // below.
    if (const auto manifest = archive.read(u"manifest.json", 1 << 20)) {
        const std::optional<QJsonValue> value = FileSniffer::parseJson(*manifest);
        // A manifest of the wrong shape needs no error path: every step yields an empty value, the
        // id ends up empty and the search by name takes over.
        const QJsonValue first =
            value ? value->toObject().value(QLatin1StringView("animations")).toArray().at(0) : QJsonValue();
        const QString id = first.toObject().value(QLatin1StringView("id")).toString();
        if (!id.isEmpty()) {
            // Both folder layouts are tried, and "animations/" wins if the archive has the file in
            // each. An id without a matching entry leaves `path` empty.
            for (const QString &folder : {QStringLiteral("animations/"), QStringLiteral("a/")}) {
                const QString candidate = folder + id + QStringLiteral(".json");
                if (archive.find(candidate)) {
                    path = candidate;
                    break;
                }
            }
        }
    }
    if (path.isEmpty()) {
        QStringList names;
        for (const ZipArchive::Entry &entry : archive.entries())
            if ((entry.name.startsWith(QLatin1String("animations/")) ||
                 entry.name.startsWith(QLatin1String("a/"))) &&
                entry.name.endsWith(QLatin1String(".json")) && entry.kind == ZipArchive::EntryKind::file)
                names.append(entry.name);
        // Sorting makes the choice follow the names and not the order in which the archive stores
        // its entries.
        LocalizedOrder::sort(names);
        if (names.isEmpty())
            return std::nullopt;
        path = names.first();
    }
    const auto json = archive.read(path, maxJsonBytes);
    if (!json)
        return std::nullopt;
    const QStringList imageFolders = {QStringLiteral("images"), QStringLiteral("i")};
    // Capturing by reference is fine here because fromJson() calls the lookup before it returns
    // and does not keep it.
    return fromJson(*json, [&archive, &imageFolders](const QString &folder, const QString &name) {
        // The first candidate that can be read wins, so a file at the asset's own path comes
        // before the archive's image folders.
        for (const QString &candidate : candidates(folder, name, imageFolders))
            if (const auto bytes = archive.read(candidate, maxImageBytes))
                return std::optional<QByteArray>(*bytes);
        return std::optional<QByteArray>();
    });
}

std::optional<Animation> read(const PackageFile &file)
{
    if (file.extension() == QLatin1String("lottie")) {
        const SafeFile::Handle handle = FileSniffer::open(file);
        auto archive = ZipArchive::open(handle, {maxArchiveEntries, maxArchiveBytes});
        if (!archive)
            return std::nullopt;
        return fromDotLottie(*archive);
    }
    const std::optional<MappedFile> mapped = FileSniffer::map(file);
    if (!mapped)
        return std::nullopt;
    // Images are looked up beside the JSON file, never outside the package.
    const qsizetype slash = file.relative.lastIndexOf(QLatin1Char('/'));
    // "anim/intro/data.json" gives "anim/intro". A file at the package's top gives an empty
    // folder, which joined() leaves off.
    const QString folder = slash < 0 ? QString() : file.relative.left(slash);
    return fromJson(mapped->bytes(), [&file, &folder](const QString &assetFolder, const QString &name) {
        for (const QString &candidate : candidates(assetFolder, name, {})) {
            // The candidate comes from the JSON, so it is checked by itself before it is joined to
            // the folder. A refused one moves on to the next candidate.
            if (!ZipArchive::isSafeName(candidate))
                continue;
            const SafeFile::Handle image =
                FileSniffer::open(PackageFile{file.root, joined(folder, candidate), file.archive});
            // The size is tested on the open handle, before any bytes are read.
            if (!image.isOpen() || image.size() > maxImageBytes)
                continue;
            if (const auto bytes = SafeFile::readAll(image, maxImageBytes))
                return bytes;
        }
        return std::optional<QByteArray>();
    });
}

} // namespace LottieSource
