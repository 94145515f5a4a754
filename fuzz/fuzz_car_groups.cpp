#include "CarFuzzLimits.h"
#include "car/CarCatalog.h"
#include "car/CarReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The image grid's reading of an untrusted catalog: on two threads, keeping only each group's best bitmap
// as a thumbnail. Besides memory errors and races, check what the grid and the detail sheet rely on: the
// same groups, ids, sizes and catalog indices as a reading that keeps every bitmap, a thumbnail on the
// best rendition only and no larger than asked, and every rendition decoding again to its recorded size.
// The grid first shows the listing made from the rendition headers alone: it must hold every group and
// rendition the decoded reading gives, in the same order, with the same names, scales and idioms.
namespace {

// The header-only listing holds the decoded groups and renditions in their order (it may hold more: the
// renditions that fail to decode).
void checkListing(QByteArrayView bytes, const QList<CarImageGroup> &decoded)
{
    const std::optional<CarCatalog> catalog = CarCatalog::open(bytes);
    if (!catalog)
        std::abort();
    const QList<CarImageGroup> listed = CarReader::listImages(*catalog);
    qsizetype at = 0;
    for (const CarImageGroup &group : decoded) {
        while (at < listed.size() && listed.at(at).name != group.name)
            ++at;
        if (at == listed.size())
            std::abort();
        const QList<CarImage> &renditions = listed.at(at).renditions;
        qsizetype r = 0;
        for (const CarImage &image : group.renditions) {
            while (r < renditions.size() && renditions.at(r).rendition != image.rendition)
                ++r;
            if (r == renditions.size())
                std::abort();
            const CarImage &same = renditions.at(r);
            if (same.name != image.name || same.scale != image.scale || same.idiom != image.idiom ||
                !same.image.isNull())
                std::abort();
        }
        ++at;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const CarLimits limits = carFuzzLimits();
    static constexpr int side = 24;

    CarReader::Reading reading;
    reading.limits = limits;
    reading.threads = 2;
    const std::optional<QList<CarImageGroup>> plain = CarReader::imagesFromData(bytes, reading);
    reading.keepBest = [](const QImage &image) {
        return image.scaled(std::min(image.width(), side), std::min(image.height(), side));
    };
    const std::optional<QList<CarImageGroup>> grid = CarReader::imagesFromData(bytes, reading);
    if (grid.has_value() != plain.has_value())
        std::abort();
    if (!grid)
        return 0;
    if (grid->size() != plain->size())
        std::abort();
    checkListing(bytes, *plain);
    for (qsizetype g = 0; g < grid->size(); ++g) {
        const CarImageGroup &group = grid->at(g);
        if (group.renditions.isEmpty())
            std::abort();
        const int best = group.best().id;
        for (qsizetype r = 0; r < group.renditions.size(); ++r) {
            const CarImage &image = group.renditions.at(r);
            if (image.id == best
                    ? image.image.isNull() || image.image.width() > side || image.image.height() > side
                    : !image.image.isNull())
                std::abort();
            if (group.renditions.size() != plain->at(g).renditions.size())
                std::abort();
            const CarImage &same = plain->at(g).renditions.at(r);
            if (image.id != same.id || image.rendition != same.rendition || image.pixels() != same.pixels() ||
                image.idiom != same.idiom || image.scale != same.scale || same.image.size() != same.pixels())
                std::abort();
            if (CarReader::decodeRendition(bytes, image.rendition, limits).size() != image.pixels())
                std::abort();
        }
    }
    return 0;
}
