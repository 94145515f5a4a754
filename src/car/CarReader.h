#pragma once

#include "CarLimits.h"
#include "platform/Expected.h"

#include <QByteArrayView>
#include <QImage>
#include <QJsonArray>
#include <QList>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

class CarCatalog;

// One rendered rendition of an asset catalog.
struct CarImage {
    int id = 0;               // running number within one reading, in reading order across all names
    QString name;             // the asset name it was listed under
    double scale = 0;         // 1, 2, 3 …; 0 when unknown
    QString idiom;            // "iphone", "ipad", … or "universal"
    QImage image;             // straight-alpha RGBA; a reduced copy, or none, when the reading asked for that
    QSize pixelSize;          // the rendition's size in pixels; when not set, the image's
    qsizetype rendition = -1; // its index in the catalog's rendition list, to decode it again

    // The rendition's full size in pixels, whatever the reading kept of its bitmap.
    QSize pixels() const { return pixelSize.isValid() ? pixelSize : image.size(); }
    // "@2x"; empty when the scale is unknown.
    QString scaleLabel() const;
    // name with "/" replaced by "_", "@Nx" when the scale is above 1, "~idiom" unless universal, ".png".
    QString fileName() const;

    bool operator==(const CarImage &) const = default;
};

// All rendered renditions of one asset name (never empty).
struct CarImageGroup {
    QString name;
    QList<CarImage> renditions;

    // The rendition with the largest pixel area; the first of equals.
    const CarImage &best() const;

    bool operator==(const CarImageGroup &) const = default;
};

// One row of the rendition table, read from one element of the `--info` listing.
struct AssetEntry {
    int id = 0;
    QString name;
    QString type;
    QString size;
    QString scale;
    QString idiom;

    bool operator==(const AssetEntry &) const = default;
};

// Reading compiled asset catalogs (Assets.car) into images, and writing them out as PNG files.
namespace CarReader {

// How one reading decodes and what it keeps of the bitmaps.
struct Reading {
    CarLimits limits;
    // Unset: every rendition keeps its bitmap as decoded. Set: only each group's best rendition keeps a
    // bitmap, the one this returns for the decoded one (a thumbnail, or a null image to keep none); the
    // others keep their size and catalog index only. A large catalog then never holds all its pixels.
    std::function<QImage(const QImage &)> keepBest;
    // Asked between renditions; once it answers true the reading ends and gives nothing.
    std::function<bool()> stopRequested;
    // Decoding threads; each takes an equal share of the catalog budget.
    int threads = 1;
};

// The bitmap renditions of every asset, grouped by asset name in the localized standard order; within a
// group sorted by idiom name, then scale. Nothing when the file cannot be read or is not a catalog; an
// empty list when it holds no renderable bitmap. Renditions that cannot be decoded are left out.
std::optional<QList<CarImageGroup>> images(const QString &path, const CarLimits &limits = {});
std::optional<QList<CarImageGroup>> imagesFromData(QByteArrayView bytes, const CarLimits &limits = {});
std::optional<QList<CarImageGroup>> imagesFromData(QByteArrayView bytes, const Reading &reading);

// The images `images` would give, from the rendition headers alone and in the same groups and order, with
// nothing decoded: every image keeps its pixel size as its header states it (a link's, as its frame in
// the atlas) and its catalog index, but no bitmap, and renditions that would fail to decode are listed
// too. Empty when stopped.
QList<CarImageGroup> listImages(const CarCatalog &catalog, const std::function<bool()> &stopRequested = {});

// Whether `candidate` takes the place of `best` as its group's best rendition, renditions taken in
// reading order: it is larger in pixel area, or as large and sorted before it (by idiom name, then
// scale). Of full equals the first read stays.
bool outranks(const CarImage &candidate, const CarImage &best);

// The full bitmap of the asset `name`'s best rendition (see outranks) of those that decode, decoding
// that name's renditions only; a null image when none decodes.
QImage bestImage(const CarCatalog &catalog, const QString &name, const CarLimits &limits = {});

// The full bitmap of one rendition of a reading (`CarImage::rendition`), decoded again from the catalog's
// bytes; a null image when it no longer decodes.
QImage decodeRendition(QByteArrayView bytes, qsizetype rendition, const CarLimits &limits = {});

// The `--info` listing of a catalog's bytes, decoded on `threads` threads; nothing (with a message in
// `error`) when it is no catalog.
std::optional<QJsonArray> infoFromData(QByteArrayView bytes, QString *error = nullptr,
                                       const CarLimits &limits = {}, int threads = 1);

// The idiom name of a rendition's idiom value ("iphone", "ipad", …; "universal" for anything unknown).
QString idiomName(int idiom);

// Writes `image` as a PNG file at `path`, replacing an existing file only once the new one is complete.
Expected<void> writePNG(const QImage &image, const QString &path);

// How an export ended: the files written, the renditions that could not be decoded or written, and
// whether it was stopped before its end.
struct Exported {
    int written = 0;
    int failed = 0;
    bool stopped = false;

    bool operator==(const Exported &) const = default;
};

// Decodes `renditions` of `catalog` (as a reading or listImages gives them) again at full size, one at a
// time and in order, and writes each into `folder` as a PNG file named by its fileName; a later file of
// the same name replaces an earlier one. Only one bitmap is held at a time. `done` hears each rendition's
// position and whether it decoded, once it is written or has failed; `stopRequested` is asked before each.
Exported exportRenditions(const CarCatalog &catalog, const QList<CarImage> &renditions, const QString &folder,
                          const std::function<void(qsizetype index, bool decoded)> &done = {},
                          const std::function<bool()> &stopRequested = {});

// The rows of the rendition table from the listing's JSON text: elements without a name are skipped
// (the header), ids count every element.
QList<AssetEntry> assetEntries(QByteArrayView json);

} // namespace CarReader
