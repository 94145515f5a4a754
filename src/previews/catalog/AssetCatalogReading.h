#pragma once

#include "browser/FileNode.h"
#include "car/CarCatalog.h"
#include "car/CarReader.h"
#include "platform/SafeFile.h"
#include "platform/StopToken.h"

#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class RenditionDecoder;

// The blocking work behind the asset catalog preview, meant for background threads: the two readings of
// a catalog (its images listed in process, its rendition listing from the listing tool), thumbnails for
// the grid, and decoding renditions again at full size for the detail sheet, saving and export. The
// catalog is read only beneath its browse folder, and the tool is handed a path only after checking that
// it names that same regular file. Every job ends early once its stop token is asked to stop; it checks
// between renditions.
namespace AssetCatalogReading {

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
Listing list(const PackageFile &file, const QString &tool, const StopToken &stop = {});

// A catalog mapped and opened once. The jobs that decode from it share it, and it stays mapped until the
// last of them is done.
class Catalog {
public:
    // The catalog in `file`, or nothing with the reader's reason in `error`.
    static std::shared_ptr<const Catalog> open(const PackageFile &file, QString *error = nullptr);

    const CarCatalog &car() const { return *m_car; }

private:
    explicit Catalog(MappedFile mapped) : m_mapped(std::move(mapped)) {}

    MappedFile m_mapped;
    std::optional<CarCatalog> m_car; // a view of m_mapped's bytes
};

// The catalog's images grouped by asset name, listed from the rendition headers (CarReader::listImages):
// sizes and catalog indices, no bitmaps. An unreadable file or catalog gives no catalog and the reader's
// error; being stopped gives no catalog and no error.
struct Images {
    std::shared_ptr<const Catalog> catalog;
    QList<CarImageGroup> groups;
    QString error;
};
Images listImages(const PackageFile &file, const StopToken &stop = {});

// The thumbnail of one group: the largest of its renditions that decodes (its position in the group's
// renditions; -1 when none does), fitted into a square, and that rendition's full size.
struct Thumbnail {
    int group = -1;
    int rendition = -1;
    QImage image;
    QSize pixels;
};
// Thumbnails at most `side` pixels on a side of `groups` (each with its position among all groups), in
// their order; fewer when stopped.
QList<Thumbnail> thumbnails(RenditionDecoder &decoder, const QList<std::pair<int, CarImageGroup>> &groups,
                            int side, const StopToken &stop = {});

// `image` scaled to fit `box` (never enlarged, never thinner than a pixel), with premultiplied alpha for
// quick drawing.
QImage fitted(const QImage &image, const QSize &box);

// Decodes renditions again at full size, one at a time and in order, and hands each to `use` with its
// position in `renditions` (a null image when it does not decode). Ends early when stopped.
void decodeEach(const Catalog &catalog, const QList<CarImage> &renditions,
                const std::function<void(qsizetype index, const QImage &image)> &use,
                const StopToken &stop = {});

using Exported = CarReader::Exported;
// Writes every rendition of every group as a PNG file named by its fileName into `folder`, in group and
// rendition order, from one opening of the catalog in `file` (CarReader::exportRenditions); a later file
// of the same name replaces an earlier one. `progress` hears the number of renditions done after each. A
// catalog that cannot be opened fails every rendition.
Exported exportAll(const PackageFile &file, const QList<CarImageGroup> &groups, const QString &folder,
                   const std::function<void(int done)> &progress = {}, const StopToken &stop = {});

// Writes one rendition, decoded again at full size, as a PNG file at `path`.
bool savePNG(const PackageFile &file, const CarImage &image, const QString &path);

} // namespace AssetCatalogReading
