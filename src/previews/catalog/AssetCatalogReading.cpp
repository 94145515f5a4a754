/*
 * Two routes read a catalog here: list() hands an opened descriptor to an external tool and parses
 * what it prints, while the other jobs map the file through Catalog::open and decode from that
 * mapping. The groups from listImages are what thumbnails and exportAll later take as input. The
 * stop token is polled between renditions, not inside a decode, so a stopped job still finishes
 * the bitmap it is working on.
 */
#include "previews/catalog/AssetCatalogReading.h"

#include "browser/FileSniffer.h"
#include "car/CarCatalog.h"
#include "car/RenditionDecoder.h"
#include "platform/ChildProcess.h"
#include "platform/SafeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <numeric>

namespace AssetCatalogReading {

QString toolMissingText()
{
    return QStringLiteral("assetutil is not available");
}

QString defaultToolPath()
{
    // A variable that is set but empty counts as unset. The path is not checked here; a wrong one
    // only shows when list() tries to run it.
    const QString named = qEnvironmentVariable("ZENTROPE_ASSETUTIL");
    if (!named.isEmpty())
        return named;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("zentrope-assetutil"));
}

Listing list(const PackageFile &file, const QString &tool, const StopToken &stop)
{
    // The tool gets the catalog as the descriptor opened here, never a path it would resolve itself.
    const SafeFile::Handle catalog = FileSniffer::open(file);
    // The file is checked before the tool, so an unreadable catalog gives no text even when the
    // tool is missing too.
    if (!catalog.isOpen())
        return {};
    // An empty `tool` is not replaced by defaultToolPath() here; a caller that wants the default
    // has to pass it.
    if (tool.isEmpty())
        return {{}, toolMissingText()};
    ChildProcess::Options options;
    options.program = tool;
    options.arguments = {QStringLiteral("--info"), QStringLiteral("/dev/fd/3")};
    // The arguments name descriptor 3, the first after the standard three, so the catalog has to
    // stay first in this list. `catalog` keeps the descriptor open until run() has returned.
    options.inheritedDescriptors = {catalog.fd()};
    options.deadlineMs = toolDeadlineMs;
    options.maxOutputBytes = maxToolOutput;
    options.stop = stop;
    const Expected<ChildProcess::Result> result = ChildProcess::run(options);
    // Whatever error run() gives, the raw text is this one message.
    if (!result)
        return {{}, toolMissingText()};
    return {CarReader::assetEntries(result->standardOutput), QString::fromUtf8(result->standardOutput)};
}

QImage fitted(const QImage &image, const QSize &box)
{
    // Besides giving nothing to draw, a null image has zero width and height, which the divisions
    // below could not take.
    if (image.isNull() || box.isEmpty())
        return {};
    if (image.width() <= box.width() && image.height() <= box.height())
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The smaller ratio wins, so both sides fit: 2000 × 1000 into 100 × 100 gives min(0.05, 0.1) =
    // 0.05 and a size of 100 × 50.
    const double factor =
        std::min(double(box.width()) / image.width(), double(box.height()) / image.height());
    // A very flat image would round to nothing: 1000 × 2 into 100 × 100 has the factor 0.1, and
    // its height of 0.2 is raised to 1.
    const QSize size(std::max(1, qRound(image.width() * factor)),
                     std::max(1, qRound(image.height() * factor)));
    // A large bitmap is first sampled down to four times the size wanted, so that the smooth scaling
    // averages 4 × 4 samples a pixel instead of reading every pixel of the original.
    QImage source = image;
    // The 2000 × 1000 example is sampled to 400 × 200 first. The minimum with the original side
    // keeps this step from enlarging: the 1000 × 2 image becomes 400 × 2, not 400 × 4.
    const QSize sampled(std::min(image.width(), 4 * size.width()),
                        std::min(image.height(), 4 * size.height()));
    if (sampled != image.size())
        source = image.scaled(sampled, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // Scaling straight alpha would bleed the colour of transparent pixels into the edges.
    return source.convertToFormat(QImage::Format_ARGB32_Premultiplied)
        .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::shared_ptr<const Catalog> Catalog::open(const PackageFile &file, QString *error)
{
    std::optional<MappedFile> mapped = FileSniffer::map(file);
    if (!mapped) {
        if (error)
            *error = QStringLiteral("the file cannot be read as a regular file inside the package");
        return nullptr;
    }
    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<Catalog> opened(new Catalog(std::move(*mapped)));
    // The reader is opened only now, on the bytes held by the finished object, because it is a
    // view of m_mapped and must not outlive it. On failure, returning drops the only pointer and
    // the mapping with it.
    opened->m_car = CarCatalog::open(opened->m_mapped.bytes(), error);
    if (!opened->m_car)
        return nullptr;
    return opened;
}

Images listImages(const PackageFile &file, const StopToken &stop)
{
    Images images;
    std::shared_ptr<const Catalog> catalog = Catalog::open(file, &images.error);
    if (!catalog || stop.shouldStop())
        return images;
    images.groups = CarReader::listImages(catalog->car(), [&stop] { return stop.shouldStop(); });
    // Asked again because the listing may have been cut short, which leaves `groups` incomplete. A
    // caller should therefore take the groups as whole only when `catalog` is set.
    if (!stop.shouldStop())
        images.catalog = std::move(catalog);
    return images;
}

QList<Thumbnail> thumbnails(RenditionDecoder &decoder, const QList<std::pair<int, CarImageGroup>> &groups,
                            int side, const StopToken &stop)
{
    QList<Thumbnail> out;
    for (const auto &entry : groups) {
        const int position = entry.first;
        const CarImageGroup &group = entry.second;
        // The largest first, of equals the first listed (as CarImageGroup::best chooses); a smaller one
        // stands in when the largest does not decode.
        QList<int> order(group.renditions.size());
        std::iota(order.begin(), order.end(), 0);
        const auto area = [&group](int at) {
            const QSize size = group.renditions.at(at).pixels();
            // Widened before multiplying: 65536 × 65536 does not fit in 32 bits.
            return qint64(size.width()) * size.height();
        };
        // Renditions of 10 × 10, 20 × 20 and 20 × 20 are tried in the order 1, 2, 0; the stable
        // sort keeps the two equals as listed.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return area(a) > area(b); });
        Thumbnail thumbnail;
        thumbnail.group = position;
        for (int at : order) {
            // The group in progress is left out when stopped, so it cannot be mistaken for one
            // that does not decode.
            if (stop.shouldStop())
                return out;
            CarDecoded decoded = decoder.decode(group.renditions.at(at).rendition);
            if (decoded.status != CarDecodeStatus::decoded)
                continue;
            thumbnail.rendition = at;
            // The full size is taken from the decoded bitmap before it is fitted.
            thumbnail.pixels = decoded.image.size();
            thumbnail.image = fitted(decoded.image, QSize(side, side));
            break;
        }
        // A group without any decodable rendition is appended too, with `rendition` still -1, so
        // that the caller learns it has been tried.
        out.append(std::move(thumbnail));
    }
    return out;
}

void decodeEach(const Catalog &catalog, const QList<CarImage> &renditions,
                const std::function<void(qsizetype index, const QImage &image)> &use, const StopToken &stop)
{
    // One decoder for all, so that an atlas page behind many renditions is decoded once.
    RenditionDecoder decoder(catalog.car());
    for (qsizetype i = 0; i < renditions.size(); ++i) {
        if (stop.shouldStop())
            break;
        const CarDecoded decoded = decoder.decode(renditions.at(i).rendition);
        // `use` runs on this thread before the next decode, and the image reference is good only
        // during the call. A failed decode is still reported, which keeps the positions complete.
        use(i, decoded.status == CarDecodeStatus::decoded ? decoded.image : QImage());
    }
}

Exported exportAll(const PackageFile &file, const QList<CarImageGroup> &groups, const QString &folder,
                   const std::function<void(int done)> &progress, const StopToken &stop)
{
    QList<CarImage> all;
    // Flattened in group order, so the index passed to the progress callback counts across all
    // groups.
    for (const CarImageGroup &group : groups)
        all.append(group.renditions);
    const std::shared_ptr<const Catalog> catalog = Catalog::open(file);
    if (!catalog) {
        Exported exported;
        exported.failed = int(all.size());
        return exported;
    }
    return CarReader::exportRenditions(
        catalog->car(), all, folder,
        [&progress](qsizetype index, bool) {
            // Index 0 is reported as 1 done. The flag beside the index is ignored, so the number
            // counts renditions gone through, not files written.
            if (progress)
                progress(int(index) + 1);
        },
        [&stop] { return stop.shouldStop(); });
}

bool savePNG(const PackageFile &file, const CarImage &image, const QString &path)
{
    const std::shared_ptr<const Catalog> catalog = Catalog::open(file);
    if (!catalog)
        return false;
    bool saved = false;
    // decodeEach calls back before it returns, so `saved` is final below. A null image ends the
    // condition early, and writePNG is not called for `path`.
    decodeEach(*catalog, {image}, [&](qsizetype, const QImage &full) {
        saved = !full.isNull() && CarReader::writePNG(full, path);
    });
    return saved;
}

} // namespace AssetCatalogReading
