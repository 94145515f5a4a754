#pragma once

#include "browser/FileNode.h"
#include "car/CarReader.h"

#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// The blocking work behind the asset catalog preview, meant for background threads: the two readings of
// a catalog (its images in process, its rendition listing from the listing tool) and decoding renditions
// again at full size for the detail sheet, saving and export. The catalog is read only beneath its browse
// folder, and the tool is handed a path only after checking that it names that same regular file.
namespace AssetCatalogReading {

// Asked between steps; once it answers true the work ends early.
using Stop = std::function<bool()>;

// The raw text when the listing tool cannot be started.
QString toolMissingText();

// What the listing tool printed: the rows of the rendition table and its output as text.
struct Listing {
    QList<AssetEntry> entries;
    QString raw;

    bool operator==(const Listing &) const = default;
};

inline constexpr int toolDeadlineMs = 120000;
inline constexpr qsizetype maxToolOutput = qsizetype(256) << 20;

// `zentrope-assetutil` beside the application's executable, or the file named by ZENTROPE_ASSETUTIL.
QString defaultToolPath();

// Runs `tool --info` on the catalog and reads its output (decoded as UTF-8, invalid sequences
// replaced). A tool that cannot be started gives no rows and toolMissingText(); its exit status is not
// looked at. A file that is not a regular file inside its folder gives no rows and no text.
Listing list(const PackageFile &file, const QString &tool, const Stop &stop = {});

// The catalog's images grouped by asset name. Every rendition keeps its size and catalog index; only
// each group's best rendition keeps a bitmap: a thumbnail at most `thumbnailSide` pixels on a side.
// Nothing when the file cannot be read or is no catalog, or when stopped.
std::optional<QList<CarImageGroup>> images(const PackageFile &file, int thumbnailSide, const Stop &stop = {});

// `image` scaled to fit `box` (never enlarged, never thinner than a pixel), with premultiplied alpha for
// quick drawing.
QImage fitted(const QImage &image, const QSize &box);

// Decodes renditions of a reading again at full size, one at a time and in order, from one opening of
// the catalog, and hands each to `use` with its position in `renditions` (a null image when it no longer
// decodes). False when the catalog cannot be read. Ends early when stopped.
bool decodeEach(const PackageFile &file, const QList<CarImage> &renditions,
                const std::function<void(qsizetype index, const QImage &image)> &use, const Stop &stop = {});

// Writes every rendition of every group as a PNG file named by its fileName into `folder`, in group and
// rendition order; a later file of the same name replaces an earlier one and a failed write is skipped.
// `progress` hears the number of renditions done after each. Gives the number of files written.
int exportAll(const PackageFile &file, const QList<CarImageGroup> &groups, const QString &folder,
              const std::function<void(int done)> &progress = {}, const Stop &stop = {});

// Writes one rendition, decoded again at full size, as a PNG file at `path`.
bool savePNG(const PackageFile &file, const CarImage &image, const QString &path);

} // namespace AssetCatalogReading
