/*
 * Finds an app's icon inside its bundle and names the file it is kept under. bundleIcon() reads
 * Info.plist first, because the plist supplies both the asset catalog's group name and the
 * prefixes of loose icon files. The catalog is tried before the PNGs, and a catalog that yields no
 * image falls through to them. A null QImage means that neither source gave an icon.
 */
#include "AppIconStore.h"

#include "car/CarCatalog.h"
#include "car/CarReader.h"
#include "formats/ImageDecoder.h"
#include "formats/PlistReader.h"
#include "platform/UuidText.h"

#include <algorithm>

namespace AppIconStore {

namespace {

// Accepts null and non-dictionary parents, so lookups can be nested without checks between them: a
// missing CFBundleIcons makes the outer call return null too. The result points into the parent's
// tree and must not outlive it.
const PlistValue *child(const PlistValue *dictionary, const QString &key)
{
    return dictionary && dictionary->isDictionary() ? dictionary->find(key) : nullptr;
}

QStringList textList(const PlistValue *value)
{
    QStringList list;
    if (!value || !value->isArray())
        return list;
    for (const PlistValue &item : value->toArray()) {
        if (!item.isString())
            return {}; // only a list made entirely of texts counts
        list.append(item.toString());
    }
    return list;
}

// Icon files of real packages are mostly crushed PNGs, which only our own decoder reads.
QImage decode(QByteArrayView bytes)
{
    return ImageDecoder::decode(bytes);
}

// The best bitmap of the catalog's group `name`, as the catalog's reading chooses it.
QImage catalogIcon(QByteArrayView bytes, const QString &name)
{
    const std::optional<CarCatalog> catalog = CarCatalog::open(bytes);
    if (!catalog || name.isEmpty())
        return QImage();
    return CarReader::bestImage(*catalog, name);
}

} // namespace

QString fileName(const QUuid &id)
{
    return UuidText::canonical(id) + QStringLiteral(".png");
}

QImage bundleIcon(const BundleFiles &bundle)
{
    PlistValue info;
    // A missing or unreadable plist does not end the search: the catalog is still tried under the
    // default group name.
    if (const std::optional<QByteArray> bytes = bundle.read(QStringLiteral("Info.plist"))) {
        if (std::optional<PlistValue> parsed = PlistReader::parse(*bytes); parsed && parsed->isDictionary())
            info = std::move(*parsed);
    }
    const PlistValue *primary =
        child(child(&info, QStringLiteral("CFBundleIcons")), QStringLiteral("CFBundlePrimaryIcon"));
    if (primary && !primary->isDictionary())
        primary = nullptr;
    const PlistValue *named = child(primary, QStringLiteral("CFBundleIconName"));
    const QString iconName = named && named->isString() ? named->toString() : QStringLiteral("AppIcon");

    // A catalog starts with its store's magic; anything else is not inflated or mapped whole for nothing.
    const QString catalogName = QStringLiteral("Assets.car");
    const std::optional<QByteArray> magic = bundle.read(catalogName, 8);
    const bool isCatalog = magic && *magic == QByteArrayView("BOMStore");
    if (const std::unique_ptr<FileBytes> catalog = isCatalog ? bundle.map(catalogName) : nullptr) {
        if (QImage icon = catalogIcon(catalog->bytes(), iconName); !icon.isNull())
            return icon;
    }

    const QStringList prefixes = textList(child(primary, QStringLiteral("CFBundleIconFiles"))) +
                                 textList(child(&info, QStringLiteral("CFBundleIconFiles")));
    if (prefixes.isEmpty())
        return QImage();
    QImage best;
    for (const QString &name : bundle.topLevelNames()) {
        if (!name.toLower().endsWith(QLatin1String(".png")))
            continue;
        const bool matches = std::any_of(prefixes.begin(), prefixes.end(),
                                         [&](const QString &prefix) { return name.startsWith(prefix); });
        if (!matches)
            continue;
        const std::unique_ptr<FileBytes> file = bundle.map(name);
        if (!file)
            continue;
        const QImage image = decode(file->bytes());
        // A null image has width 0, so the first PNG that decodes is taken. After that only a
        // strictly wider one replaces it: widths 120, 180, 180 keep the second file.
        if (!image.isNull() && image.width() > best.width())
            best = image;
    }
    return best;
}

} // namespace AppIconStore
