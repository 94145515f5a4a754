/*
 * Loads Lottie animations, from plain JSON or from a .lottie archive, into one JSON text that
 * carries its images inside it. Both routes end in the same JSON function and differ in the lookup
 * they pass it, which searches either the archive or the folder beside the file. Each image asset
 * is rewritten with a checked data URI or with none, so no asset that names an image keeps its
 * reference to an outside file. One budget is shared by all images of an animation.
 */
#include "LottieSource.h"

#include "browser/FileSniffer.h"
#include "platform/LocalizedOrder.h"
#include "platform/ZipArchive.h"

#include <QBuffer>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace LottieSource {

namespace {

double numeric(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    // A missing key or a value of another type, such as the string "30", counts as 0.
    return value.isDouble() ? value.toDouble() : 0.0;
}

QString joined(const QString &folder, const QString &name)
{
    if (folder.isEmpty())
        return name;
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The payload of a base64 data URI ("data:image/png;base64,...").
std::optional<QByteArray> dataUriBytes(const QString &uri)
{
    const qsizetype comma = uri.indexOf(QLatin1Char(','));
    if (comma < 0 || !uri.left(comma).endsWith(QLatin1String(";base64")))
        return std::nullopt;
    // Estimates the decoded size before any memory is spent on it: every 4 characters give 3
    // bytes, so 4000 characters count as 3000. Rounding and padding make this approximate, and
    // checkedImageType() later tests the exact size.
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
    QString assetFolder = folder;
    // Leading slashes are removed so that the folder is taken relative to the animation and not as
    // an absolute path.
    while (assetFolder.startsWith(QLatin1Char('/')))
        assetFolder.remove(0, 1);
    for (const QString &path : {name, joined(assetFolder, name)})
        if (!paths.contains(path))
            paths.append(path);
    // Asset folder "/images/", name "img_0.png" and the extra folders "images" and "i" give
    // "img_0.png", "images/img_0.png" and "i/img_0.png"; the repeated "images/img_0.png" is left
    // out. Callers try them in this order.
    for (const QString &extra : extraFolders)
        if (!paths.contains(joined(extra, name)))
            paths.append(joined(extra, name));
    return paths;
}

// The asset with its image embedded, or with no image at all.
QJsonObject embedImage(QJsonObject asset, const ImageLookup &lookup, std::int64_t &budget)
{
    const QString name = asset.value(QLatin1StringView("p")).toString();
    std::optional<QByteArray> bytes;
    if (name.startsWith(QLatin1String("data:")))
        bytes = dataUriBytes(name);
    else if (lookup && !name.isEmpty())
        bytes = lookup(asset.value(QLatin1StringView("u")).toString(), name);
    QString uri;
    // An image over the remaining budget is dropped, but a smaller one later in the list can still
    // fit. The budget counts the image's own bytes, not the longer base64 text, and only accepted
    // images reduce it.
    if (bytes && bytes->size() <= budget) {
        if (const std::optional<QString> type = checkedImageType(*bytes)) {
            uri = QStringLiteral("data:") + *type + QStringLiteral(";base64,") +
                  QString::fromLatin1(bytes->toBase64());
            budget -= bytes->size();
        }
    }
    // Written for failures too: with no usable image the asset keeps an empty source, and its
    // original folder and name are gone either way.
    asset.insert(QLatin1StringView("u"), QString());
    asset.insert(QLatin1StringView("p"), uri);
    asset.insert(QLatin1StringView("e"), 1);
    return asset;
}

} // namespace

std::optional<QString> checkedImageType(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > maxImageBytes)
        return std::nullopt;
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&buffer);
    // The type is judged from the bytes, so a misleading file name or the type stated in a data
    // URI has no influence.
    reader.setDecideFormatFromContent(true);
    // The renderer's own decoder reads these; anything else would only reach it to fail there.
    static const QList<std::pair<QByteArray, QString>> types = {{"png", QStringLiteral("image/png")},
                                                                {"jpeg", QStringLiteral("image/jpeg")},
                                                                {"jpg", QStringLiteral("image/jpeg")},
                                                                {"bmp", QStringLiteral("image/bmp")},
                                                                {"gif", QStringLiteral("image/gif")}};
    const QByteArray format = reader.format();
    const QSize size = reader.size();
    // The size is asked for without decoding the picture, which stops a small file that declares a
    // huge canvas. The product needs 64 bits: 50000 × 50000 is 2,500,000,000, more than a 32-bit
    // int holds.
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > maxImagePixels)
        return std::nullopt;
    for (const auto &[name, mime] : types)
        if (format == name)
            return mime;
    return std::nullopt;
}

std::optional<Animation> fromJson(QByteArrayView json, const ImageLookup &lookup)
{
    // Applies to the text as read; the embedded images can make the resulting JSON longer than
    // this.
    if (json.size() > maxJsonBytes)
        return std::nullopt;
    const std::optional<QJsonValue> document = FileSniffer::parseJson(json);
    if (!document || !document->isObject())
        return std::nullopt;
    QJsonObject root = document->toObject();
    // Other JSON files parse just as well, so a top-level array of layers is what marks an
    // animation here.
    if (!root.value(QLatin1StringView("layers")).isArray())
        return std::nullopt;

    // Image assets carry "p"; precompositions carry "layers" and are left as they are.
    const QJsonValue assetsValue = root.value(QLatin1StringView("assets"));
    if (assetsValue.isArray()) {
        QJsonArray assets = assetsValue.toArray();
        std::int64_t budget = maxImagesBytes;
        for (qsizetype i = 0; i < assets.size(); ++i) {
            // An entry that is not an object becomes an empty one here, has no "p" and so stays
            // untouched in the array.
            const QJsonObject asset = assets.at(i).toObject();
            if (asset.contains(QLatin1StringView("p")))
                assets.replace(i, embedImage(asset, lookup, budget));
        }
        // The array edited above is a copy, so without this step the embedded images would be
        // lost.
        root.insert(QLatin1StringView("assets"), assets);
    }

    Animation animation;
    animation.inPoint = numeric(root, QLatin1StringView("ip"));
    animation.outPoint = numeric(root, QLatin1StringView("op"));
    animation.frameRate = numeric(root, QLatin1StringView("fr"));
    animation.json = QJsonDocument(root).toJson(QJsonDocument::Compact);
    return animation;
}

std::optional<Animation> fromDotLottie(ZipArchive &archive)
{
    // The manifest names the animations; the first is the one shown. Archives written without one
    // still play their first animation by name.
    QString path;
    if (const auto manifest = archive.read(u"manifest.json", 1 << 20)) {
        const std::optional<QJsonValue> value = FileSniffer::parseJson(*manifest);
        // A missing or empty list gives an undefined value here and therefore an empty id, which
        // leads to the search by name below.
        const QJsonValue first =
            value ? value->toObject().value(QLatin1StringView("animations")).toArray().at(0) : QJsonValue();
        const QString id = first.toObject().value(QLatin1StringView("id")).toString();
        if (!id.isEmpty()) {
            // An id of "intro" is looked for as "animations/intro.json" and then as
            // "a/intro.json". When neither exists the path stays empty and the search by name
            // takes over.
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
        // Sorting makes the choice independent of the order in which the archive stores its
        // entries.
        LocalizedOrder::sort(names);
        if (names.isEmpty())
            return std::nullopt;
        path = names.first();
    }
    const auto json = archive.read(path, maxJsonBytes);
    if (!json)
        return std::nullopt;
    const QStringList imageFolders = {QStringLiteral("images"), QStringLiteral("i")};
    // Capturing by reference works because fromJson() calls the lookup only before it returns and
    // does not keep it.
    return fromJson(*json, [&archive, &imageFolders](const QString &folder, const QString &name) {
        for (const QString &candidate : candidates(folder, name, imageFolders))
            if (const auto bytes = archive.read(candidate, maxImageBytes))
                return std::optional<QByteArray>(*bytes);
        return std::optional<QByteArray>();
    });
}

std::optional<Animation> read(const PackageFile &file)
{
    if (file.extension() == QLatin1String("lottie")) {
        // The handle is declared before the archive opened from it, so it is still open when the
        // archive is destroyed.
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
    // "Animations/hello/data.json" gives "Animations/hello". A file at the top has no slash and
    // gives an empty folder, which joined() leaves out.
    const QString folder = slash < 0 ? QString() : file.relative.left(slash);
    return fromJson(mapped->bytes(), [&file, &folder](const QString &assetFolder, const QString &name) {
        for (const QString &candidate : candidates(assetFolder, name, {})) {
            // The candidate is built from text inside the animation, so it is checked before it is
            // joined to the folder; a refused one is skipped and the next is tried.
            if (!ZipArchive::isSafeName(candidate))
                continue;
            const SafeFile::Handle image =
                FileSniffer::open(PackageFile{file.root, joined(folder, candidate)});
            // The size is checked before reading, so an oversized image costs no memory, and the
            // read itself has the same limit.
            if (!image.isOpen() || image.size() > maxImageBytes)
                continue;
            if (const auto bytes = SafeFile::readAll(image, maxImageBytes))
                return bytes;
        }
        return std::optional<QByteArray>();
    });
}

} // namespace LottieSource
