#include "formats/ImageDecoder.h"

#include "formats/CrushedPng.h"
#include "formats/SvgSafety.h"
#include "platform/SafeFile.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageReader>

#include <optional>
#include <utility>

namespace {

// The decoded budget; Qt's readers refuse a larger allocation themselves.
constexpr int kAllocationLimitMiB = int(ImageDecoder::maxDecodedBytes >> 20);

quint32 bigEndian32(QByteArrayView bytes, qsizetype at)
{
    return quint32(quint8(bytes[at])) << 24 | quint32(quint8(bytes[at + 1])) << 16 |
           quint32(quint8(bytes[at + 2])) << 8 | quint32(quint8(bytes[at + 3]));
}

quint32 littleEndian32(QByteArrayView bytes, qsizetype at)
{
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 |
           quint32(quint8(bytes[at + 2])) << 16 | quint32(quint8(bytes[at + 3])) << 24;
}

constexpr QByteArrayView kPngSignature("\x89PNG\r\n\x1a\n", 8);

// The size a PNG's header declares; nothing when the bytes are no PNG.
std::optional<std::pair<qint64, qint64>> pngSize(QByteArrayView bytes)
{
    if (bytes.size() < 24 || !bytes.startsWith(kPngSignature))
        return std::nullopt;
    // A crushed PNG puts its CgBI chunk first; IHDR follows it.
    qsizetype at = 8;
    if (bytes.sliced(12, 4) == QByteArrayView("CgBI"))
        at += 12 + qsizetype(bigEndian32(bytes, 8));
    if (at < 0 || at + 16 > bytes.size() || bytes.sliced(at + 4, 4) != QByteArrayView("IHDR"))
        return std::nullopt;
    return std::pair<qint64, qint64>(bigEndian32(bytes, at + 8), bigEndian32(bytes, at + 12));
}

// A member's picture: a PNG, a JPEG 2000 stream (ICNS), or a bitmap without its file header (ICO).
bool memberFits(QByteArrayView member, bool bitmapAllowed)
{
    if (const auto size = pngSize(member))
        return ImageDecoder::fitsBudget(size->first, size->second);
    // JPEG 2000: the image header box gives height, then width.
    const qsizetype header =
        member.first(qMin<qsizetype>(member.size(), 512)).indexOf(QByteArrayView("ihdr"));
    if (header >= 0 && header + 12 <= member.size() && member.size() >= 12 &&
        member.sliced(4, 4) == QByteArrayView("jP  "))
        return ImageDecoder::fitsBudget(bigEndian32(member, header + 8), bigEndian32(member, header + 4));
    if (bitmapAllowed && member.size() >= 12) {
        // The bitmap's height counts the colour and the mask rows.
        const qint64 width = qAbs(qint64(qint32(littleEndian32(member, 4))));
        const qint64 height = qAbs(qint64(qint32(littleEndian32(member, 8)))) / 2;
        return ImageDecoder::fitsBudget(width, height);
    }
    return true;
}

bool icoMembersFit(QByteArrayView bytes)
{
    const int count = quint8(bytes[4]) | quint8(bytes[5]) << 8;
    for (int i = 0; i < count; ++i) {
        const qsizetype entry = 6 + qsizetype(i) * 16;
        if (entry + 16 > bytes.size())
            return true; // the reader finds the directory cut short itself
        const qint64 size = littleEndian32(bytes, entry + 8);
        const qint64 offset = littleEndian32(bytes, entry + 12);
        if (offset >= bytes.size())
            continue;
        if (!memberFits(bytes.sliced(offset, qMin<qint64>(size, bytes.size() - offset)), true))
            return false;
    }
    return true;
}

bool icnsMembersFit(QByteArrayView bytes)
{
    qsizetype at = 8;
    while (at + 8 <= bytes.size()) {
        const qint64 length = bigEndian32(bytes, at + 4);
        if (length < 8)
            return true;
        const QByteArrayView member = bytes.sliced(at + 8, qMin<qint64>(length - 8, bytes.size() - at - 8));
        if (!memberFits(member, false))
            return false;
        at += length;
    }
    return true;
}

} // namespace

bool ImageDecoder::declaredSizesFit(QByteArrayView bytes)
{
    if (const auto size = pngSize(bytes))
        return fitsBudget(size->first, size->second);
    if (bytes.size() >= 26 && bytes.startsWith("BM")) {
        // The old core header holds 16-bit sizes, every later one 32-bit sizes.
        if (littleEndian32(bytes, 14) == 12)
            return true;
        return fitsBudget(qAbs(qint64(qint32(littleEndian32(bytes, 18)))),
                          qAbs(qint64(qint32(littleEndian32(bytes, 22)))));
    }
    if (bytes.size() >= 6 && bytes[0] == 0 && bytes[1] == 0 && (bytes[2] == 1 || bytes[2] == 2) &&
        bytes[3] == 0)
        return icoMembersFit(bytes);
    if (bytes.size() >= 8 && bytes.startsWith("icns"))
        return icnsMembersFit(bytes);
    return true;
}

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
    if (CrushedPng::isCrushed(bytes)) {
        std::optional<QImage> image = CrushedPng::decode(bytes);
        return image ? *image : QImage();
    }
    const QByteArray format = formatOf(bytes, formatHint);
    if (format.startsWith("svg") && !SvgSafety::isSelfContained(bytes))
        return {};
    if (!declaredSizesFit(bytes))
        return {};
    // The reader only reads; a raw-data wrapper spares copying the bytes.
    QByteArray data = QByteArray::fromRawData(bytes.data(), bytes.size());
    QBuffer buffer(&data);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    QImageReader reader(&buffer, format);
    reader.setAllocationLimit(kAllocationLimitMiB);
    const QSize size = reader.size();
    if (size.isValid() && !fitsBudget(size.width(), size.height()))
        return {};
    QImage image = reader.read();
    if (!fitsBudget(image.width(), image.height()))
        return {};
    return image;
}

bool ImageDecoder::fitsBudget(qint64 width, qint64 height)
{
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
