/*
 * Reads an asset catalog into groups of images, one group per asset name, and also lists, exports
 * and reports on its renditions. Names are collected and ordered first; each name's renditions are
 * then decoded, or only their headers read, and the groups are numbered, sorted and stripped of
 * empty ones at the end. Decoded images and header-only listings go through the same helpers for
 * names, description and finishing, so both describe a rendition alike. An image remembers its
 * index in the catalog, which is how a later call can decode it again from the same catalog.
 * Failure to open a catalog is kept apart from a catalog that yields no images.
 */
#include "CarReader.h"

#include "CarCatalog.h"
#include "CarListing.h"
#include "RenditionDecoder.h"
#include "formats/Json.h"
#include "platform/ByteCount.h"
#include "platform/LocalizedOrder.h"
#include "platform/Parallel.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QHash>
#include <QImageWriter>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

QString CarImage::scaleLabel() const
{
    // The negated comparison also catches NaN, which `scale <= 0` would let through.
    if (!(scale > 0))
        return {};
    return QStringLiteral("@%1x").arg(qint64(std::trunc(scale)));
}

// Name "a/b" at scale 2 for idiom "ipad" gives "a_b@2x~ipad.png"; at scale 1 for "universal" it is
// just "a_b.png".
QString CarImage::fileName() const
{
    // Asset names may hold slashes, which would otherwise be taken as folders when the file name
    // is joined to the export folder.
    QString file = name;
    file.replace(QLatin1Char('/'), QLatin1Char('_'));
    if (scale > 1)
        file += QStringLiteral("@%1x").arg(qint64(std::trunc(scale)));
    if (idiom != QLatin1String("universal"))
        file += QLatin1Char('~') + idiom;
    return file + QStringLiteral(".png");
}

namespace {

// Widened before multiplying: 50000 × 50000 is 2,500,000,000, more than a 32-bit int holds.
qint64 area(const CarImage &image)
{
    return qint64(image.pixels().width()) * image.pixels().height();
}

} // namespace

const CarImage &CarImageGroup::best() const
{
    // The group must not be empty; `finished` keeps this by dropping groups without renditions.
    // The strict comparison below leaves the first of several equally large renditions in place,
    // so the sort order settles ties.
    Q_ASSERT(!renditions.isEmpty());
    const CarImage *best = &renditions.first();
    for (const CarImage &candidate : renditions)
        if (area(candidate) > area(*best))
            best = &candidate;
    return *best;
}

QString CarReader::idiomName(int idiom)
{
    // The position in the table is the idiom number, so the order matters: 2 gives "ipad". Zero,
    // negative numbers and numbers past the end all come out as "universal".
    static const char *const names[] = {"universal", "iphone",    "ipad", "tv",    "car",
                                        "watch",     "marketing", "mac",  "vision"};
    if (idiom >= 1 && idiom < int(std::size(names)))
        return QString::fromLatin1(names[idiom]);
    return QStringLiteral("universal");
}

// No value means the file could not be mapped or the catalog could not be opened; a catalog
// without usable images gives an empty list instead.
std::optional<QList<CarImageGroup>> CarReader::images(const QString &path, const CarLimits &limits)
{
    const std::optional<MappedFile> file = MappedFile::map(path);
    if (!file)
        return std::nullopt;
    return imagesFromData(file->bytes(), limits);
}

std::optional<QList<CarImageGroup>> CarReader::imagesFromData(QByteArrayView bytes, const CarLimits &limits)
{
    Reading reading;
    reading.limits = limits;
    return imagesFromData(bytes, reading);
}

namespace {

// The order of renditions within a group: by idiom name, then scale.
bool sortsBefore(const CarImage &a, const CarImage &b)
{
    // Idioms compare as text, not by number, so "ipad" comes before "iphone" and "universal" comes
    // late.
    if (a.idiom != b.idiom)
        return a.idiom < b.idiom;
    return a.scale < b.scale;
}

// The asset names of a catalog's renditions in the localized standard order, with the indices of each
// name's renditions in reading order.
struct Names {
    QStringList ordered;
    QHash<QString, QList<qsizetype>> renditions;
};

// Renditions whose identifier leads to no facet name are left out here, and so appear in no group.
// The hash returns its keys in no fixed order, hence the sort; the index lists ascend because the
// catalog is walked from front to back.
Names namesOf(const CarCatalog &catalog)
{
    Names names;
    for (qsizetype i = 0; i < catalog.renditions().size(); ++i) {
        const QString name = catalog.facetName(catalog.attribute(i, CarAttribute::identifier));
        if (!name.isEmpty())
            names.renditions[name].append(i);
    }
    names.ordered = names.renditions.keys();
    LocalizedOrder::sort(names.ordered);
    return names;
}

// What the reader says of rendition `index` before (or without) decoding it.
CarImage describe(const CarCatalog &catalog, qsizetype index, const CarRendition &rendition,
                  const QString &name)
{
    CarImage image;
    image.name = name;
    const int keyScale = catalog.attribute(index, CarAttribute::scale);
    // The header states the scale in hundredths, so 200 becomes 2.0 and 150 becomes 1.5. A header
    // without a positive factor falls back to the scale in the rendition's key.
    image.scale = rendition.scaleFactor > 0 ? rendition.scaleFactor / 100.0 : double(keyScale);
    image.idiom = CarReader::idiomName(catalog.attribute(index, CarAttribute::idiom));
    image.rendition = index;
    return image;
}

// Numbers the images in reading order, sorts each group and leaves out the empty ones.
QList<CarImageGroup> finished(QList<CarImageGroup> &read)
{
    // Ids are given before the sort, so they need not ascend within a group: a universal image
    // read first and an ipad one read second get 0 and 1, yet are listed as 1, 0. The groups are
    // moved out, so `read` is spent afterwards.
    QList<CarImageGroup> groups;
    int nextId = 0;
    for (CarImageGroup &group : read) {
        for (CarImage &image : group.renditions)
            image.id = nextId++;
        std::stable_sort(group.renditions.begin(), group.renditions.end(), sortsBefore);
        if (!group.renditions.isEmpty())
            groups.append(std::move(group));
    }
    return groups;
}

// Decodes the renditions of one asset name, in reading order, keeping bitmaps as `reading` asks.
CarImageGroup readGroup(const CarCatalog &catalog, RenditionDecoder &decoder, const QString &name,
                        const QList<qsizetype> &indices, const CarReader::Reading &reading)
{
    CarImageGroup group;
    group.name = name;
    // With `keepBest`, the rendition that will be best once the group is sorted (the sort is stable),
    // and its bitmap.
    qsizetype best = -1;
    QImage bestBitmap;
    for (qsizetype index : indices) {
        // Stopping leaves the group incomplete. The threaded caller asks again after all slices
        // and then discards everything, so the callback has to keep answering true once it has
        // done so.
        if (reading.stopRequested && reading.stopRequested())
            break;
        const CarRendition rendition = CarRendition::parse(catalog.renditions()[index].value);
        // The header check comes first so that no decoding is spent on renditions that are not
        // bitmaps.
        if (!RenditionDecoder::isBitmap(rendition))
            continue;
        CarDecoded decoded = decoder.decode(index);
        if (decoded.status != CarDecodeStatus::decoded)
            continue;
        CarImage image = describe(catalog, index, rendition, name);
        // Taken before the bitmap is moved away below, since a moved-from image no longer has its
        // size.
        image.pixelSize = decoded.image.size();
        if (!reading.keepBest) {
            image.image = std::move(decoded.image);
        } else if (best < 0 || CarReader::outranks(image, group.renditions[best])) {
            // The size before the append is the position this image is about to take. An index is
            // kept rather than a pointer because appending can reallocate the list.
            best = group.renditions.size();
            bestBitmap = std::move(decoded.image);
        }
        group.renditions.append(std::move(image));
    }
    // Reduced once, when the group is complete.
    if (best >= 0)
        group.renditions[best].image = reading.keepBest(bestBitmap);
    return group;
}

} // namespace

std::optional<QList<CarImageGroup>> CarReader::imagesFromData(QByteArrayView bytes, const Reading &reading)
{
    const std::optional<CarCatalog> catalog = CarCatalog::open(bytes);
    if (!catalog)
        return std::nullopt;
    const Names names = namesOf(*catalog);

    // Each thread decodes a slice of the names with a decoder of its own (decoders cache atlas pages
    // and are not shared), within its share of the budget.
    QList<CarImageGroup> read(names.ordered.size());
    const CarLimits limits = reading.limits.shared(reading.threads);
    // `read` has its full length beforehand and each index belongs to one slice, so the threads
    // write separate elements without a lock and the groups stay in name order.
    Parallel::forSlices(names.ordered.size(), CarLimits::sliceFor(names.ordered.size(), reading.threads),
                        [&](qsizetype from, qsizetype to) {
                            RenditionDecoder decoder(*catalog, limits);
                            for (qsizetype i = from; i < to; ++i)
                                read[i] = readGroup(*catalog, decoder, names.ordered[i],
                                                    names.renditions.value(names.ordered[i]), reading);
                        });
    // A stop may have cut groups short in any slice, so no partial result is handed out.
    if (reading.stopRequested && reading.stopRequested())
        return std::nullopt;
    return finished(read);
}

// Must agree with `best` on a sorted group: the larger area wins, and equal areas go to the one
// that sorts first. Between a universal and an ipad image of 120×120 each, the ipad one wins. Full
// equality returns false, which keeps the one read earlier.
bool CarReader::outranks(const CarImage &candidate, const CarImage &best)
{
    return area(candidate) > area(best) || (area(candidate) == area(best) && sortsBefore(candidate, best));
}

QImage CarReader::bestImage(const CarCatalog &catalog, const QString &name, const CarLimits &limits)
{
    QList<qsizetype> indices;
    for (qsizetype i = 0; i < catalog.renditions().size(); ++i) {
        if (catalog.facetName(catalog.attribute(i, CarAttribute::identifier)) == name)
            indices.append(i);
    }
    RenditionDecoder decoder(catalog, limits);
    Reading reading;
    // Returning the bitmap unchanged keeps it at full size; setting the callback at all is what
    // makes `readGroup` hold on to a single bitmap.
    reading.keepBest = [](const QImage &image) { return image; };
    // At most one image in the group carries a bitmap, so the first one found is the best. An
    // unknown name, or renditions that all fail to decode, end in a null image.
    for (CarImage &image : readGroup(catalog, decoder, name, indices, reading).renditions) {
        if (!image.image.isNull())
            return std::move(image.image);
    }
    return {};
}

// Reads headers only, so it can list renditions that `imagesFromData` drops because they fail to
// decode. A stop gives an empty list, which looks the same as a catalog without bitmaps.
QList<CarImageGroup> CarReader::listImages(const CarCatalog &catalog,
                                           const std::function<bool()> &stopRequested)
{
    const Names names = namesOf(catalog);
    QList<CarImageGroup> read(names.ordered.size());
    for (qsizetype i = 0; i < names.ordered.size(); ++i) {
        read[i].name = names.ordered[i];
        for (qsizetype index : names.renditions.value(names.ordered[i])) {
            if (stopRequested && stopRequested())
                return {};
            const CarRendition rendition = CarRendition::parse(catalog.renditions()[index].value);
            if (!RenditionDecoder::isBitmap(rendition))
                continue;
            CarImage image = describe(catalog, index, rendition, names.ordered[i]);
            // A link is as large as its frame in the atlas; a size the header leaves out stays unknown.
            const QSize size = rendition.link ? QSize(int(rendition.link->width), int(rendition.link->height))
                                              : QSize(int(rendition.width), int(rendition.height));
            // QSize counts as empty when either side is zero or negative, so 0×40 is treated as
            // unknown too.
            if (!size.isEmpty())
                image.pixelSize = size;
            read[i].renditions.append(std::move(image));
        }
    }
    return finished(read);
}

// `rendition` is an index into the catalog's renditions, as stored in CarImage. A catalog that
// does not open and a rendition that does not decode both give a null image.
QImage CarReader::decodeRendition(QByteArrayView bytes, qsizetype rendition, const CarLimits &limits)
{
    const std::optional<CarCatalog> catalog = CarCatalog::open(bytes);
    if (!catalog)
        return {};
    RenditionDecoder decoder(*catalog, limits);
    CarDecoded decoded = decoder.decode(rendition);
    return decoded.status == CarDecodeStatus::decoded ? std::move(decoded.image) : QImage();
}

std::optional<QJsonArray> CarReader::infoFromData(QByteArrayView bytes, QString *error,
                                                  const CarLimits &limits, int threads)
{
    const std::optional<CarCatalog> catalog = CarCatalog::open(bytes, error);
    if (!catalog)
        return std::nullopt;
    // Decoding stays on by default in the options, so the listing decodes bitmaps to report their
    // status, spread over `threads`.
    CarListing::Options options;
    options.limits = limits;
    options.threads = threads;
    return CarListing::info(*catalog, options);
}

Expected<void> CarReader::writePNG(const QImage &image, const QString &path)
{
    const AppError writeError{
        QStringLiteral("Zentrope"), 512,
        QStringLiteral("The file “%1” couldn’t be saved.").arg(QFileInfo(path).fileName())};
    QSaveFile file(path);
    // A null image is turned away before the file is opened, so nothing on disk is touched.
    if (image.isNull() || !file.open(QIODevice::WriteOnly))
        return writeError;
    QImageWriter writer(&file, "png");
    // QSaveFile writes to a temporary file and replaces the target only on commit. If the encoder
    // fails, commit is never reached and a file already at `path` stays as it was.
    if (!writer.write(image) || !file.commit())
        return writeError;
    return {};
}

CarReader::Exported CarReader::exportRenditions(const CarCatalog &catalog, const QList<CarImage> &renditions,
                                                const QString &folder,
                                                const std::function<void(qsizetype, bool)> &done,
                                                const std::function<bool()> &stopRequested)
{
    // One decoder for all, so that an atlas page behind many renditions is decoded once.
    RenditionDecoder decoder(catalog);
    const QDir dir(folder);
    Exported exported;
    qsizetype index = 0;
    for (; index < renditions.size(); ++index) {
        if (stopRequested && stopRequested())
            break;
        const CarDecoded decoded = decoder.decode(renditions.at(index).rendition);
        const bool isDecoded = decoded.status == CarDecodeStatus::decoded;
        // The indices must come from this same `catalog`. A failed decode skips the write, and
        // either failure counts once in `failed`, so the two counts add up to the renditions
        // handled.
        if (isDecoded && writePNG(decoded.image, dir.filePath(renditions.at(index).fileName())))
            ++exported.written;
        else
            ++exported.failed;
        // The flag tells of decoding alone; a failed write shows only in the `failed` count.
        if (done)
            done(index, isDecoded);
    }
    // The index falls short of the end only after a break: stopped before the third of five, it is
    // 2. A stop requested during the last rendition does not count.
    exported.stopped = index < renditions.size();
    return exported;
}

QList<AssetEntry> CarReader::assetEntries(QByteArrayView json)
{
    QList<AssetEntry> entries;
    const std::optional<QJsonValue> value = Json::parse(json);
    if (!value || !value->isArray())
        return entries;
    const QJsonArray array = value->toArray();
    for (qsizetype i = 0; i < array.size(); ++i) {
        if (!array.at(i).isObject())
            return {}; // anything but an array of objects counts as empty
    }
    // JSON numbers arrive as doubles, so 2.0 passes while 2.5, strings and missing keys do not.
    const auto isInteger = [](const QJsonValue &v) {
        return v.isDouble() && v.toDouble() == std::trunc(v.toDouble());
    };
    for (qsizetype i = 0; i < array.size(); ++i) {
        const QJsonObject o = array.at(i).toObject();
        AssetEntry entry;
        // The id is the position in the array, so elements skipped for want of a name leave gaps:
        // if element 0 has none, the first entry has id 1.
        entry.id = int(i);
        if (o.value(QStringLiteral("Name")).isString())
            entry.name = o.value(QStringLiteral("Name")).toString();
        else if (o.value(QStringLiteral("RenditionName")).isString())
            entry.name = o.value(QStringLiteral("RenditionName")).toString();
        else
            continue;
        entry.type = o.value(QStringLiteral("AssetType")).toString();
        const QJsonValue width = o.value(QStringLiteral("PixelWidth")),
                         height = o.value(QStringLiteral("PixelHeight"));
        const QJsonValue onDisk = o.value(QStringLiteral("SizeOnDisk"));
        // Pixel dimensions take precedence, as in "120×80"; the byte count stands in only when
        // either dimension is missing or not whole. With neither, the size stays unset.
        if (isInteger(width) && isInteger(height))
            entry.size = QStringLiteral("%1×%2").arg(qint64(width.toDouble())).arg(qint64(height.toDouble()));
        else if (isInteger(onDisk))
            entry.size = ByteCount::format(std::int64_t(onDisk.toDouble()));
        if (isInteger(o.value(QStringLiteral("Scale"))))
            entry.scale = QStringLiteral("@%1x").arg(qint64(o.value(QStringLiteral("Scale")).toDouble()));
        entry.idiom = o.value(QStringLiteral("Idiom")).toString();
        entries.append(std::move(entry));
    }
    return entries;
}
