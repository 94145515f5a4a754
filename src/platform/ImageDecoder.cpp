#include "ImageDecoder.h"

#include "CrushedPng.h"
#include "SafeFile.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

namespace {

// Enough for a maxDimension x maxDimension RGBA image, no more.
constexpr int kAllocationLimitMiB = 1024;

} // namespace

QImage ImageDecoder::decode(QByteArrayView bytes, const QByteArray &formatHint)
{
    if (bytes.isEmpty())
        return {};
    if (CrushedPng::isCrushed(bytes)) {
        std::optional<QImage> image = CrushedPng::decode(bytes);
        return image ? *image : QImage();
    }
    // The reader only reads; a raw-data wrapper spares copying the bytes.
    QByteArray data = QByteArray::fromRawData(bytes.data(), bytes.size());
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    // The content decides; a file's name may lie. The hint serves formats without a signature.
    QByteArray format = QImageReader::imageFormat(&buffer);
    if (format.isEmpty())
        format = formatHint.toLower();
    buffer.seek(0);
    QImageReader reader(&buffer, format);
    reader.setAllocationLimit(kAllocationLimitMiB);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > maxDimension || size.height() > maxDimension))
        return {};
    QImage image = reader.read();
    if (image.width() > maxDimension || image.height() > maxDimension)
        return {};
    return image;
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
