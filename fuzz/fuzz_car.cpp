#include "CarFuzzLimits.h"
#include "car/CarCatalog.h"
#include "car/CarListing.h"
#include "car/CarReader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// Compiled asset catalogs come straight from untrusted packages. The whole reader runs on the bytes:
// opening, the listing with every bitmap decoded, and the grouped images. Besides memory errors, check what
// callers rely on: one listing element per rendition after the header, no empty group, images that are
// RGBA within the size cap. Smaller decode budgets than the defaults keep single runs fast.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const CarLimits limits = carFuzzLimits();

    const std::optional<CarCatalog> catalog = CarCatalog::open(bytes);
    const std::optional<QJsonArray> listing = CarReader::infoFromData(bytes, nullptr, limits);
    if (listing.has_value() != catalog.has_value())
        std::abort();
    if (listing) {
        if (listing->size() != catalog->renditions().size() + 1)
            std::abort();
        if (CarListing::write(*listing).isEmpty())
            std::abort();
    }
    const std::optional<QList<CarImageGroup>> groups = CarReader::imagesFromData(bytes, limits);
    if (groups.has_value() != catalog.has_value())
        std::abort();
    if (groups) {
        for (const CarImageGroup &group : *groups) {
            if (group.renditions.isEmpty() || group.name.isEmpty())
                std::abort();
            for (const CarImage &image : group.renditions) {
                if (image.image.format() != QImage::Format_RGBA8888 || image.image.width() > limits.maxSide ||
                    image.image.height() > limits.maxSide)
                    std::abort();
            }
        }
    }
    return 0;
}
