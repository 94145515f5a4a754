/*
 * Turns a catalog index into an RGBA image, or into a status with a reason. decodeAt parses the
 * header and branches three ways: a link is cropped from its target, a CELM payload goes through
 * CelmDecoder and CarPixels, and raw data is recognised by its first bytes. Links call decodeAt
 * again for their target and keep the outcome in m_targets. Decoded images, crops included, add to
 * m_spent, which lowers what budget leaves for the next decode.
 */
#include "RenditionDecoder.h"

#include "AppleCompression.h"
#include "CarPixels.h"
#include "CelmDecoder.h"
#include "HeifImage.h"
#include "formats/ImageDecoder.h"

#include <QBuffer>
#include <QImageReader>

namespace {

CarDecoded failure(CarDecodeStatus status, const QString &reason)
{
    return CarDecoded{QImage(), status, reason};
}

CarDecoded fromError(const AppError &error)
{
    return failure(error.code == 1 ? CarDecodeStatus::unsupported : CarDecodeStatus::failed, error.message);
}

bool isJpeg(QByteArrayView d)
{
    // Where char is signed, a stored 0xFF reads as -1 and would not equal 0xFF without the cast.
    return d.size() > 3 && uchar(d[0]) == 0xFF && uchar(d[1]) == 0xD8 && uchar(d[2]) == 0xFF;
}

bool isPng(QByteArrayView d)
{
    return d.startsWith("\x89PNG\r\n\x1a\n");
}

} // namespace

RenditionDecoder::RenditionDecoder(const CarCatalog &catalog, CarLimits limits)
    : m_catalog(catalog), m_limits(limits)
{
}

// The order decides: a link counts whatever its layout, while the excluded layouts win over a CELM
// or RAWD payload. WEBP passes here although decodeOriginal has no branch for it, so such data is
// reported as unsupported and not as notBitmap.
bool RenditionDecoder::isBitmap(const CarRendition &r)
{
    if (!r.valid)
        return false;
    if (r.isLink())
        return true;
    if (r.layout == 9 || r.layout == 1000 || r.layout == 1009 || r.layout == 1010)
        return false;
    if (r.isCelm())
        return true;
    if (r.isRawData())
        return r.pixelFormat == "JPEG" || r.pixelFormat == "HEIF" || r.pixelFormat == "WEBP" ||
               (r.layout >= 10 && r.layout <= 50);
    return false;
}

// The smaller of the rendition limit and what is left of the catalog limit: with limits of 100 and
// 250 and 200 spent, 50 bytes remain. Spending is booked after a decode and can pass the catalog
// limit, hence the floor of 0.
std::int64_t RenditionDecoder::budget() const
{
    return std::max<std::int64_t>(0,
                                  std::min(m_limits.maxRenditionBytes, m_limits.maxCatalogBytes - m_spent));
}

CarDecoded RenditionDecoder::decode(qsizetype index)
{
    QSet<qsizetype> chain;
    return decodeAt(index, 0, chain);
}

CarDecoded RenditionDecoder::decodeAt(qsizetype index, int depth, QSet<qsizetype> &chain)
{
    if (index < 0 || index >= m_catalog.renditions().size())
        return failure(CarDecodeStatus::failed, QStringLiteral("no such rendition"));
    const CarRendition r = CarRendition::parse(m_catalog.renditions()[index].value);
    if (!r.valid)
        return failure(CarDecodeStatus::failed, r.problem);
    if (!isBitmap(r))
        return failure(CarDecodeStatus::notBitmap, QStringLiteral("not a bitmap"));
    CarDecoded decoded;
    if (r.isLink()) {
        // The chain holds only the links being followed at this moment. With A pointing to B and B
        // back to A, B finds A in it and fails; removing the index afterwards keeps the set to the
        // current path.
        chain.insert(index);
        decoded = decodeLink(r, depth, chain);
        chain.remove(index);
        if (decoded.status == CarDecodeStatus::decoded)
            m_spent += decoded.image.sizeInBytes();
        return decoded;
    }
    if (budget() <= 0)
        return failure(CarDecodeStatus::failed, QStringLiteral("the catalog's decode budget is spent"));
    decoded = r.isCelm() ? decodeBitmap(r) : decodeOriginal(r);
    if (decoded.status == CarDecodeStatus::decoded)
        m_spent += decoded.image.sizeInBytes();
    return decoded;
}

CarDecoded RenditionDecoder::decodeLink(const CarRendition &r, int depth, QSet<qsizetype> &chain)
{
    if (depth >= m_limits.maxLinkDepth)
        return failure(CarDecodeStatus::failed, QStringLiteral("the chain of links is too long"));
    const CarInternalLink &link = *r.link;
    const qsizetype target = m_catalog.resolve(link);
    if (target < 0)
        return failure(CarDecodeStatus::failed, QStringLiteral("the link's target is not in the catalog"));
    if (chain.contains(target))
        return failure(CarDecodeStatus::failed, QStringLiteral("the links form a cycle"));

    // Failures are kept too, so a bad target is not tried again. The iterator is taken anew from
    // insert because decodeAt may itself add deeper targets, which can rehash the table.
    auto cached = m_targets.constFind(target);
    if (cached == m_targets.cend())
        cached = m_targets.insert(target, decodeAt(target, depth + 1, chain));
    const CarDecoded &source = *cached;
    if (source.status != CarDecodeStatus::decoded)
        return failure(source.status == CarDecodeStatus::notBitmap ? CarDecodeStatus::failed : source.status,
                       QStringLiteral("the linked atlas: %1").arg(source.reason));
    const QImage &atlas = source.image;
    // Turns the stored bottom-based y into a top row: in an atlas 100 high, a frame with y 10 and
    // height 20 starts at row 70. The 64-bit type lets a frame that is too tall come out negative.
    const std::int64_t top = std::int64_t(atlas.height()) - link.y - link.height;
    // The width is compared with what remains right of x because x + width could wrap in 32 bits.
    // QImage::copy would fill parts outside the atlas with blank pixels instead of failing.
    if (link.width == 0 || link.height == 0 || link.x > std::uint32_t(atlas.width()) ||
        link.width > std::uint32_t(atlas.width()) - link.x || top < 0 ||
        link.y > std::uint32_t(atlas.height()))
        return failure(CarDecodeStatus::failed, QStringLiteral("the link's frame lies outside its atlas"));
    return CarDecoded{atlas.copy(int(link.x), int(top), int(link.width), int(link.height)),
                      CarDecodeStatus::decoded, QString()};
}

CarDecoded RenditionDecoder::decodeBitmap(const CarRendition &r)
{
    Expected<CelmDecoder::Pixels> pixels = CelmDecoder::decode(r, m_limits, budget());
    if (!pixels)
        return fromError(pixels.error());
    if (!pixels->image.isNull())
        return CarDecoded{std::move(pixels->image), CarDecodeStatus::decoded, QString()};
    Expected<QImage> image = CarPixels::toRgba(pixels->data, int(r.width), int(r.height), r.pixelFormat,
                                               int(r.colorSpace), pixels->premultiplied, r.celmOpaque());
    if (!image)
        return fromError(image.error());
    return CarDecoded{std::move(*image), CarDecodeStatus::decoded, QString()};
}

CarDecoded RenditionDecoder::decodeOriginal(const CarRendition &r)
{
    QByteArrayView data = r.rawData;
    if (data.isEmpty())
        return failure(CarDecodeStatus::failed, QStringLiteral("the image data is missing"));
    // Declared outside the branch because data becomes a view into it and is read until the end of
    // the method.
    QByteArray unpacked;
    if (data.startsWith("bvx")) {
        std::optional<QByteArray> bytes = AppleCompression::decode(data, qsizetype(budget()));
        if (!bytes)
            return failure(CarDecodeStatus::failed, QStringLiteral("the image data does not decompress"));
        unpacked = std::move(*bytes);
        data = unpacked;
    }
    if (HeifImage::looksLikeHeif(data)) {
        Expected<QImage> image = HeifImage::decode(data, m_limits.maxSide, budget());
        if (!image)
            return fromError(image.error());
        return CarDecoded{std::move(*image), CarDecodeStatus::decoded, QString()};
    }
    if (!isJpeg(data) && !isPng(data))
        return failure(
            CarDecodeStatus::unsupported,
            QStringLiteral("%1 image data is not supported").arg(QString::fromLatin1(r.pixelFormat)));
    // Check the size the header states before decoding anything.
    QByteArray bytes = data.toByteArray();
    QBuffer buffer(&bytes);
    const QSize size = QImageReader(&buffer).size();
    if (size.isValid() && (size.width() > m_limits.maxSide || size.height() > m_limits.maxSide ||
                           std::int64_t(size.width()) * size.height() * 4 > budget()))
        return failure(CarDecodeStatus::failed, QStringLiteral("the image size is out of range"));
    // An unreadable header size passes the check above, so the sides are checked again on the
    // decoded image.
    QImage image = ImageDecoder::decode(data, isJpeg(data) ? "jpeg" : "png");
    if (image.isNull() || image.width() > m_limits.maxSide || image.height() > m_limits.maxSide)
        return failure(CarDecodeStatus::failed, QStringLiteral("the image data does not decode"));
    image = image.convertToFormat(QImage::Format_RGBA8888);
    return CarDecoded{std::move(image), CarDecodeStatus::decoded, QString()};
}
