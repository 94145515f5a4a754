/*
 * Reads an asset catalog for a preview and writes its renditions out as PNG files. Thumbnails come
 * from mapping the file and parsing it in process, while the listing comes from a child process
 * that inherits the open descriptor. Saving one rendition and exporting many share one decoding
 * loop and differ in the callback they hand it. No state is kept between calls, so each operation
 * on a file opens the catalog anew.
 */
#include "AssetCatalogReading.h"

#include "browser/FileSniffer.h"
#include "car/CarCatalog.h"
#include "car/RenditionDecoder.h"
#include "platform/ChildProcess.h"
#include "platform/SafeFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

namespace AssetCatalogReading {

namespace {

// An empty function means nobody can stop the work; calling it unchecked would throw
// std::bad_function_call.
bool stopped(const Stop &stop)
{
    return stop && stop();
}

} // namespace

QString toolMissingText()
{
    return QStringLiteral("assetutil is not available");
}

QString defaultToolPath()
{
    const QString named = qEnvironmentVariable("ZENTROPE_ASSETUTIL");
    if (!named.isEmpty())
        return named;
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("zentrope-assetutil"));
}

Listing list(const PackageFile &file, const QString &tool, const Stop &stop)
{
    // The tool gets the catalog as the descriptor opened here, never a path it would resolve itself.
    const SafeFile::Handle catalog = FileSniffer::open(file);
    if (!catalog.isOpen())
        return {};
    // Asked only after the catalog has opened, so an unreadable catalog gives an empty listing
    // even where the tool is missing too.
    if (tool.isEmpty())
        return {{}, toolMissingText()};
    ChildProcess::Options options;
    options.program = tool;
    // The path names descriptor 3 as the child sees it, the first after standard input, output and
    // error, so it has to agree with the single entry in inheritedDescriptors.
    options.arguments = {QStringLiteral("--info"), QStringLiteral("/dev/fd/3")};
    options.inheritedDescriptors = {catalog.fd()};
    options.deadlineMs = toolDeadlineMs;
    options.maxOutputBytes = maxToolOutput;
    options.stopRequested = stop;
    const Expected<ChildProcess::Result> result = ChildProcess::run(options);
    if (!result)
        return {{}, toolMissingText()};
    return {CarReader::assetEntries(result->standardOutput), QString::fromUtf8(result->standardOutput)};
}

QImage fitted(const QImage &image, const QSize &box)
{
    if (image.isNull() || box.isEmpty())
        return {};
    if (image.width() <= box.width() && image.height() <= box.height())
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const double factor =
        std::min(double(box.width()) / image.width(), double(box.height()) / image.height());
    // Rounding can reach zero for a very thin image: 10000 × 10 in a 100 × 100 box has the factor
    // 0.01, and its height of 0.1 is raised to 1.
    const QSize size(std::max(1, qRound(image.width() * factor)),
                     std::max(1, qRound(image.height() * factor)));
    // A large bitmap is first sampled down to four times the size wanted, so that the smooth scaling
    // averages 4 × 4 samples a pixel instead of reading every pixel of the original.
    QImage source = image;
    // For 4000 × 1000 in a 100 × 100 box the size is 100 × 25, so 400 × 100 is sampled first. For
    // 300 × 100 the size is 100 × 33, four times that exceeds the image, and sampling is skipped.
    const QSize sampled(std::min(image.width(), 4 * size.width()),
                        std::min(image.height(), 4 * size.height()));
    if (sampled != image.size())
        source = image.scaled(sampled, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    // Scaling straight alpha would bleed the colour of transparent pixels into the edges.
    return source.convertToFormat(QImage::Format_ARGB32_Premultiplied)
        .scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

std::optional<QList<CarImageGroup>> images(const PackageFile &file, int thumbnailSide, const Stop &stop)
{
    const std::optional<MappedFile> mapped = FileSniffer::map(file);
    if (!mapped)
        return std::nullopt;
    CarReader::Reading reading;
    reading.keepBest = [thumbnailSide](const QImage &decoded) {
        return fitted(decoded, QSize(thumbnailSide, thumbnailSide));
    };
    reading.stopRequested = stop;
    reading.threads = 2;
    return CarReader::imagesFromData(mapped->bytes(), reading);
}

bool decodeEach(const PackageFile &file, const QList<CarImage> &renditions,
                const std::function<void(qsizetype index, const QImage &image)> &use, const Stop &stop)
{
    const std::optional<MappedFile> mapped = FileSniffer::map(file);
    // The mapping is declared before the catalog and the decoder, so it is destroyed after both of
    // them.
    const std::optional<CarCatalog> catalog =
        mapped ? CarCatalog::open(mapped->bytes()) : std::optional<CarCatalog>();
    if (!catalog)
        return false;
    // One decoder for all, so that an atlas page behind many renditions is decoded once.
    RenditionDecoder decoder(*catalog);
    for (qsizetype i = 0; i < renditions.size(); ++i) {
        if (stopped(stop))
            break;
        const CarDecoded decoded = decoder.decode(renditions.at(i).rendition);
        // A rendition that fails still reaches the callback, which keeps the indexes in step with
        // the list and lets progress be counted.
        use(i, decoded.status == CarDecodeStatus::decoded ? decoded.image : QImage());
    }
    return true;
}

int exportAll(const PackageFile &file, const QList<CarImageGroup> &groups, const QString &folder,
              const std::function<void(int done)> &progress, const Stop &stop)
{
    // Flattening the groups makes the callback's index a position in this list: with groups of 2
    // and 3 renditions, the second group starts at index 2. If one of the five fails, progress
    // still reaches 5 and the result is 4.
    QList<CarImage> all;
    for (const CarImageGroup &group : groups)
        all.append(group.renditions);
    const QDir dir(folder);
    int written = 0;
    decodeEach(
        file, all,
        [&](qsizetype index, const QImage &image) {
            if (!image.isNull() && CarReader::writePNG(image, dir.filePath(all.at(index).fileName())))
                ++written;
            if (progress)
                progress(int(index) + 1);
        },
        stop);
    return written;
}

bool savePNG(const PackageFile &file, const CarImage &image, const QString &path)
{
    // Stays false when the catalog cannot be read, because the callback then never runs.
    bool saved = false;
    decodeEach(file, {image}, [&](qsizetype, const QImage &full) {
        saved = !full.isNull() && CarReader::writePNG(full, path);
    });
    return saved;
}

} // namespace AssetCatalogReading
