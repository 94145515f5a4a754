#include "CarFuzzLimits.h"
#include "car/CarReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The image grid's reading of an untrusted catalog: on two threads, keeping only each group's best bitmap
// as a thumbnail. Besides memory errors and races, check what the grid and the detail sheet rely on: the
// same groups, ids, sizes and catalog indices as a reading that keeps every bitmap, a thumbnail on the
// best rendition only and no larger than asked, and every rendition decoding again to its recorded size.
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
