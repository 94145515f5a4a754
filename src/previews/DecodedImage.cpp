/*
 * Turns the bytes of an image file into frames ready for display, together with their sizes and,
 * for animations, their delays. Decoding tries the special cases first (HEIF, crushed PNG, SVG),
 * then animations and files of several pictures, and ends with a plain still image. Stills pass
 * through one helper that enforces the dimension limit and shrinks large pictures, while animation
 * frames are kept at full size under a memory budget. Input that cannot be decoded gives an empty
 * result rather than an error.
 */
#include "DecodedImage.h"

#include "browser/FileSniffer.h"
#include "car/HeifImage.h"
#include "platform/CrushedPng.h"
#include "platform/ImageDecoder.h"

#include <QBuffer>
#include <QImageReader>

namespace {

// Files that hold several pictures of one image (icon sizes, pages) are looked at up to this many.
constexpr int kMaxRepresentations = 64;
constexpr int kMaxFrames = 10000;
// What one decoded picture may take: a maxDimension square of RGBA.
constexpr qint64 kMaxPictureBytes = qint64(ImageDecoder::maxDimension) * ImageDecoder::maxDimension * 4;

// Checks the upper bound only: an empty or invalid size passes, so callers test for those
// themselves.
bool withinLimits(QSize size)
{
    return size.width() <= ImageDecoder::maxDimension && size.height() <= ImageDecoder::maxDimension;
}

DecodedImage still(const QImage &image)
{
    DecodedImage result;
    if (image.isNull() || !withinLimits(image.size()))
        return result;
    // Both sizes are taken from the original, so the information text reports the true dimensions
    // even when the frame kept below is a reduced copy.
    result.pixelSize = image.size();
    result.pointSize = image.size();
    const int side = DecodedImage::maxDisplaySide;
    result.frames.append(image.width() > side || image.height() > side
                             ? image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             : image);
    return result;
}

// Every frame of an animation, as long as they fit the memory budget (a frame is a whole canvas).
DecodedImage animation(QImageReader &reader)
{
    DecodedImage result;
    qint64 budget = DecodedImage::maxAnimationBytes;
    while (result.frames.size() < kMaxFrames && reader.canRead()) {
        const QImage frame = reader.read();
        // The first frame that fails or no longer fits ends the loop, and the frames before it are
        // kept as a shorter animation.
        if (frame.isNull() || !withinLimits(frame.size()) || frame.sizeInBytes() > budget)
            break;
        budget -= frame.sizeInBytes();
        const int delay = reader.nextImageDelay();
        result.frames.append(frame);
        // A delay below the minimum, including zero, becomes 100 ms instead of the minimum itself.
        // Frames and delays are appended together, so both lists have the same length.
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
DecodedImage widestRepresentation(QImageReader &reader, int count)
{
    int best = -1;
    int bestWidth = 0;
    for (int i = 0; i < std::min(count, kMaxRepresentations); ++i) {
        if (!reader.jumpToImage(i))
            break;
        const QSize size = reader.size();
        // The strict comparison keeps the first of equals: widths 16, 256, 256 and 32 choose index
        // 1. Only sizes are asked for in this loop; the winner alone is read as a picture.
        if (size.isValid() && size.width() > bestWidth && withinLimits(size)) {
            best = i;
            bestWidth = size.width();
        }
    }
    if (best < 0 || !reader.jumpToImage(best))
        return {};
    return still(reader.read());
}

} // namespace

QString DecodedImage::info() const
{
    if (isNull())
        return {};
    // Vector images have their pixel size cleared in decode() and are described in points.
    if (!isVector && pixelSize.width() >= 1)
        return QStringLiteral("%1 × %2 px").arg(pixelSize.width()).arg(pixelSize.height());
    return QStringLiteral("%1 × %2 pt").arg(pointSize.width()).arg(pointSize.height());
}

DecodedImage DecodedImage::decode(QByteArrayView bytes, const QByteArray &formatHint)
{
    if (bytes.isEmpty())
        return {};
    if (HeifImage::looksLikeHeif(bytes)) {
        const Expected<QImage> image = HeifImage::decode(bytes, ImageDecoder::maxDimension, kMaxPictureBytes);
        return still(image ? *image : QImage());
    }
    if (CrushedPng::isCrushed(bytes))
        return still(ImageDecoder::decode(bytes, formatHint));

    const QByteArray format = ImageDecoder::formatOf(bytes, formatHint);
    if (format.startsWith("svg")) {
        // The decoder refuses documents that name files.
        DecodedImage vector = still(ImageDecoder::decode(bytes, "svg"));
        vector.isVector = true;
        vector.pixelSize = {};
        return vector;
    }

    // Animations and files of several pictures need the reader itself.
    QByteArray data = QByteArray::fromRawData(bytes.data(), bytes.size());
    // The byte array refers to the caller's memory without copying it, so the buffer and the
    // reader must not outlive this call.
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, format);
    const int count = reader.imageCount();
    const QSize canvas = reader.size();
    // The product is computed in 64 bits. A 4000 × 3000 canvas needs 48,000,000 bytes for one
    // frame, and a canvas whose single frame exceeds the budget is not tried as an animation.
    const bool animationFits = canvas.isValid() && withinLimits(canvas) &&
                               qint64(canvas.width()) * canvas.height() * 4 <= maxAnimationBytes;
    // A count of 0 means the format cannot tell how many frames it has, so only a count of exactly
    // 1 rules an animation out.
    if (reader.supportsAnimation() && count != 1 && animationFits) {
        DecodedImage frames = animation(reader);
        if (!frames.isNull())
            return frames;
    } else if (count > 1) {
        return widestRepresentation(reader, count);
    }
    // Also reached when an animation gave no frames. It decodes from the bytes again, since the
    // reader may already have moved on.
    return still(ImageDecoder::decode(bytes, formatHint));
}

DecodedImage DecodedImage::read(const PackageFile &file)
{
    const std::optional<MappedFile> mapped = FileSniffer::map(file);
    if (!mapped || mapped->bytes().size() > ImageDecoder::maxFileBytes)
        return {};
    return decode(mapped->bytes(), file.extension().toLatin1());
}
