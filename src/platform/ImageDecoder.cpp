/*
 * Turns image bytes or a file into a QImage, with a null image as the answer to every refusal or
 * failure. A file is size-checked, read whole and passed on with its suffix as a hint; the bytes
 * then go either to the crushed-PNG decoder or to Qt's reader. On the Qt path the pixel budget is
 * checked before and after decoding.
 */
#include "ImageDecoder.h"

#include "CrushedPng.h"
#include "SafeFile.h"
#include "SvgSafety.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

namespace {

// The decoded budget; Qt's readers refuse a larger allocation themselves.
constexpr int kAllocationLimitMiB = int(ImageDecoder::maxDecodedBytes >> 20);

} // namespace

// PNG bytes hinted "JPG" give "png"; unrecognised bytes hinted "TGA" give "tga".
QByteArray ImageDecoder::formatOf(QByteArrayView bytes, const QByteArray &formatHint)
{
    QByteArray data = QByteArray::fromRawData(bytes.data(), bytes.size());
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return formatHint.toLower();
    // The content decides; a file's name may lie. The hint serves formats without a signature.
    const QByteArray format = QImageReader::imageFormat(&buffer);
    return format.isEmpty() ? formatHint.toLower() : format;
}

QImage ImageDecoder::decode(QByteArrayView bytes, const QByteArray &formatHint)
{
    if (bytes.isEmpty())
        return {};
    // Settled before Qt sees the bytes: a failed decode here ends as a null image, with no second
    // try below.
    if (CrushedPng::isCrushed(bytes)) {
        std::optional<QImage> image = CrushedPng::decode(bytes);
        return image ? *image : QImage();
    }
    const QByteArray format = formatOf(bytes, formatHint);
    // The prefix also covers "svgz".
    if (format.startsWith("svg") && !SvgSafety::isSelfContained(bytes))
        return {};
    // The reader only reads; a raw-data wrapper spares copying the bytes.
    QByteArray data = QByteArray::fromRawData(bytes.data(), bytes.size());
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, format);
    reader.setAllocationLimit(kAllocationLimitMiB);
    const QSize size = reader.size();
    // An invalid size means the format can't tell it before decoding, so the check after read()
    // decides.
    if (size.isValid() && !fitsBudget(size.width(), size.height()))
        return {};
    QImage image = reader.read();
    if (!fitsBudget(image.width(), image.height()))
        return {};
    return image;
}

bool ImageDecoder::fitsBudget(qint64 width, qint64 height)
{
    // Counts four bytes a pixel: 1000 x 1000 needs 4,000,000. A null image, 0 x 0, passes.
    return width <= maxDimension && height <= maxDimension && width * height * 4 <= maxDecodedBytes;
}

QImage ImageDecoder::readFile(const QString &path)
{
    const SafeFile::Handle file = SafeFile::openRegular(path);
    if (!file.isOpen() || file.size() > maxFileBytes)
        return {};
    const std::optional<QByteArray> bytes = SafeFile::readAll(file, maxFileBytes);
    if (!bytes)
        return {};
    return decode(*bytes, QFileInfo(path).suffix().toLatin1());
}
