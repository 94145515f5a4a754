#include "previews/image/DecodedImage.h"

#include "browser/FileSniffer.h"
#include "car/HeifImage.h"
#include "formats/CrushedPng.h"
#include "formats/ImageDecoder.h"
#include "platform/MemoryBudget.h"

#include <QBuffer>
#include <QImageReader>

namespace {

// Files that hold several pictures of one image (icon sizes, pages) are looked at up to this many.
constexpr int kMaxRepresentations = 64;
constexpr int kMaxFrames = 10000;
constexpr int kAllocationLimitMiB = int(ImageDecoder::maxDecodedBytes >> 20);

bool withinLimits(QSize size)
{
    return ImageDecoder::fitsBudget(size.width(), size.height());
}

MemoryBudget &concurrentDecodes()
{
    static MemoryBudget budget(DecodedImage::maxConcurrentBytes);
    return budget;
}

// What decoding a picture of this size holds at its peak: the pixels, and the copy scaled for display.
qint64 peakBytes(QSize size)
{
    if (!size.isValid())
        return ImageDecoder::maxDecodedBytes;
    const qint64 side = DecodedImage::maxDisplaySide;
    return qint64(size.width()) * size.height() * 4 + side * side * 4;
}

// The format the window's painter draws without converting first: drawing any other converts the whole
// picture on the UI thread at every paint.
QImage drawable(const QImage &image)
{
    const QImage::Format format =
        image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    return image.format() == format ? image : image.convertToFormat(format);
}

DecodedImage still(const QImage &decoded)
{
    DecodedImage result;
    if (decoded.isNull() || !withinLimits(decoded.size()))
        return result;
    const QImage image = drawable(decoded);
    result.pixelSize = image.size();
    result.pointSize = image.size();
    const int side = DecodedImage::maxDisplaySide;
    if (image.width() <= side && image.height() <= side) {
        result.frames.append(image);
        return result;
    }
    // Sampled down to twice the display size first, so that smoothing reads a bounded number of pixels
    // whatever the image's size; smoothing from twice the size looks the same as from the original.
    const QImage sampled = image.width() > 2 * side || image.height() > 2 * side
                               ? image.scaled(2 * side, 2 * side, Qt::KeepAspectRatio, Qt::FastTransformation)
                               : image;
    result.frames.append(sampled.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return result;
}

// Every frame of an animation, as long as they fit the memory budget (a frame is a whole canvas).
DecodedImage animation(QImageReader &reader, const StopToken &stop)
{
    DecodedImage result;
    qint64 budget = DecodedImage::maxAnimationBytes;
    while (result.frames.size() < kMaxFrames && reader.canRead()) {
        if (stop.shouldStop())
            return {};
        const QImage frame = reader.read();
        if (frame.isNull() || !withinLimits(frame.size()) || frame.sizeInBytes() > budget)
            break;
        budget -= frame.sizeInBytes();
        const int delay = reader.nextImageDelay();
        result.frames.append(frame);
        result.delaysMs.append(delay < DecodedImage::minFrameDelayMs ? 100 : delay);
    }
    if (result.frames.isEmpty())
        return result;
    result.pixelSize = result.frames.first().size();
    result.pointSize = result.pixelSize;
    result.loopCount = reader.loopCount();
    return result;
}

// The widest of several pictures (the first of equally wide ones), as an icon file holds one per size.
DecodedImage widestRepresentation(QImageReader &reader, int count, const StopToken &stop)
{
    int best = -1;
    int bestWidth = 0;
    for (int i = 0; i < std::min(count, kMaxRepresentations); ++i) {
        if (!reader.jumpToImage(i))
            break;
        const QSize size = reader.size();
        if (size.isValid() && size.width() > bestWidth && withinLimits(size)) {
            best = i;
            bestWidth = size.width();
        }
    }
    if (best < 0 || stop.shouldStop() || !reader.jumpToImage(best))
        return {};
    return still(reader.read());
}

} // namespace

QString DecodedImage::info() const
{
    if (isNull())
        return {};
    if (!isVector && pixelSize.width() >= 1)
        return QStringLiteral("%1 × %2 px").arg(pixelSize.width()).arg(pixelSize.height());
    return QStringLiteral("%1 × %2 pt").arg(pointSize.width()).arg(pointSize.height());
}

DecodedImage DecodedImage::decode(QByteArrayView bytes, const QByteArray &formatHint, const StopToken &stop)
{
    if (bytes.isEmpty() || stop.shouldStop())
        return {};
    // Containers are refused before any reader sees them when a member would pass the budget.
    if (!ImageDecoder::declaredSizesFit(bytes))
        return {};
    if (HeifImage::looksLikeHeif(bytes)) {
        const std::optional<MemoryBudget::Reservation> held =
            concurrentDecodes().reserve(ImageDecoder::maxDecodedBytes, stop);
        if (!held)
            return {};
        const Expected<QImage> image =
            HeifImage::decode(bytes, ImageDecoder::maxDimension, ImageDecoder::maxDecodedBytes);
        return still(image ? *image : QImage());
    }

    const QByteArray format = ImageDecoder::formatOf(bytes, formatHint);
    if (format.startsWith("svg")) {
        // The decoder refuses documents that name files.
        const std::optional<MemoryBudget::Reservation> held =
            concurrentDecodes().reserve(ImageDecoder::maxDecodedBytes, stop);
        if (!held)
            return {};
        DecodedImage vector = still(ImageDecoder::decode(bytes, "svg"));
        vector.isVector = true;
        vector.pixelSize = {};
        return vector;
    }

    // Animations and files of several pictures need the reader itself.
    QByteArray data = QByteArray::fromRawData(bytes.data(), bytes.size());
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, CrushedPng::isCrushed(bytes) ? QByteArray("png") : format);
    reader.setAllocationLimit(kAllocationLimitMiB);
    const int count = CrushedPng::isCrushed(bytes) ? 1 : reader.imageCount();
    const QSize canvas = reader.size();
    const bool animationFits = canvas.isValid() && withinLimits(canvas) &&
                               qint64(canvas.width()) * canvas.height() * 4 <= maxAnimationBytes;
    if (reader.supportsAnimation() && count != 1 && animationFits) {
        const std::optional<MemoryBudget::Reservation> held = concurrentDecodes().reserve(
            count > 1 ? qMin(qint64(count) * peakBytes(canvas), maxAnimationBytes) : maxAnimationBytes, stop);
        if (!held)
            return {};
        DecodedImage frames = animation(reader, stop);
        if (!frames.isNull() || stop.shouldStop())
            return frames;
    } else if (count > 1) {
        const std::optional<MemoryBudget::Reservation> held =
            concurrentDecodes().reserve(ImageDecoder::maxDecodedBytes, stop);
        if (!held)
            return {};
        return widestRepresentation(reader, count, stop);
    }
    const std::optional<MemoryBudget::Reservation> held =
        concurrentDecodes().reserve(peakBytes(canvas), stop);
    if (!held)
        return {};
    return still(ImageDecoder::decode(bytes, formatHint));
}

DecodedImage DecodedImage::read(const PackageFile &file, const StopToken &stop)
{
    if (stop.shouldStop())
        return {};
    const std::optional<MappedFile> mapped = FileSniffer::map(file);
    if (!mapped || mapped->bytes().size() > ImageDecoder::maxFileBytes)
        return {};
    return decode(mapped->bytes(), file.extension().toLatin1(), stop);
}
