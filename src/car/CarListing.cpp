/*
 * Turns a compiled asset catalog into a JSON listing: one object for the catalog header, then one
 * per rendition in catalog order. Each rendition is parsed, described from its key and its value,
 * and, if asked, decoded to report whether that works; details beyond the plain listing go under
 * "x-inspector". The renditions are shared out over threads that only read the catalog and fill
 * separate slots, so the result does not depend on timing. A separate writer then serialises the
 * array with its own key order and spacing.
 */
#include "CarListing.h"

#include "CarBytes.h"
#include "RenditionDecoder.h"
#include "formats/Json.h"
#include "platform/Parallel.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QImageReader>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>
#include <openssl/evp.h>

using CarBytes::le16;
using CarBytes::le32;

namespace {

// Leaves the field out for 0. Key attributes the format lacks also read as 0, so an absent
// attribute and a zero one look the same in the listing.
void setIf(QJsonObject &object, const QString &key, int value)
{
    if (value != 0)
        object.insert(key, value);
}

QString colorSpaceName(std::uint32_t id)
{
    switch (id) {
    case 0:
        return QStringLiteral("generic");
    case 1:
        return QStringLiteral("srgb");
    case 2:
        return QStringLiteral("gray gamma 22");
    case 3:
        return QStringLiteral("p3");
    case 4:
        return QStringLiteral("extended srgb");
    case 5:
        return QStringLiteral("extended linear srgb");
    case 6:
        return QStringLiteral("extended gray");
    // An id outside the table keeps its number, so 9 is listed as "unknown-9" rather than lost.
    default:
        return QStringLiteral("unknown-%1").arg(id);
    }
}

// Tags are compared with their padding, hence the space in "GA8 ". A tag without a name of its own
// is listed as it stands with the padding trimmed, so "JPEG" stays "JPEG".
QString encodingName(const QByteArray &format)
{
    if (format == "ARGB")
        return QStringLiteral("ARGB");
    if (format == "GA8 ")
        return QStringLiteral("Gray");
    if (format == "GA16")
        return QStringLiteral("GRAY-16");
    if (format == "RGB5")
        return QStringLiteral("RGB555");
    if (format == "RGBW")
        return QStringLiteral("ARGB-16");
    if (format == "GRAY")
        return QStringLiteral("Gray-8");
    return QString::fromLatin1(format).trimmed();
}

// The order of the tests matters: a link is an image whatever its layout, a known layout beats the
// payload tag, and the general image range comes last. The returned text is more than a label,
// since renditionObject compares it to choose which fields to add.
QString assetType(const CarCatalog &catalog, qsizetype index, const CarRendition &r)
{
    const bool icon = catalog.attribute(index, CarAttribute::part) == 220;
    if (r.isLink())
        return icon ? QStringLiteral("Icon Image") : QStringLiteral("Image");
    switch (r.layout) {
    case 9:
        return QStringLiteral("Vector");
    case 1000:
        return QStringLiteral("Data");
    case 1002:
    case 1018:
    case 1019:
        return QStringLiteral("ImageStack");
    case 1004:
        return QStringLiteral("PackedImage");
    case 1007:
        return QStringLiteral("Texture Rendition");
    case 1009:
        return QStringLiteral("Color");
    case 1010:
        return QStringLiteral("MultiSized Image");
    default:
        break;
    }
    if (r.payloadTag == "COLR")
        return QStringLiteral("Color");
    if (r.payloadTag == "MSIS")
        return QStringLiteral("MultiSized Image");
    // Layouts 10 to 50 count as images; layout 9 was taken as Vector above. A CELM payload counts
    // as an image under any layout not named earlier.
    if ((r.layout >= 10 && r.layout <= 50) || r.isCelm())
        return icon ? QStringLiteral("Icon Image") : QStringLiteral("Image");
    return QStringLiteral("Contents");
}

// Page size in points of a PDF or SVG document, when its text states one plainly.
std::optional<QSizeF> vectorSize(QByteArrayView data)
{
    // Both patterns are static so they are compiled once and not again for each vector rendition.
    static const QRegularExpression mediaBox(
        QStringLiteral("/MediaBox\\s*\\[\\s*([-0-9.]+)\\s+([-0-9.]+)\\s+([-0-9.]+)\\s+([-0-9.]+)"));
    static const QRegularExpression viewBox(QStringLiteral(
        "viewBox\\s*=\\s*[\"']\\s*([-0-9.]+)[\\s,]+([-0-9.]+)[\\s,]+([-0-9.]+)[\\s,]+([-0-9.]+)"));
    // Only the first MiB is searched, which bounds the work on large documents. Latin-1 maps each
    // byte to one character, so binary parts of a PDF cannot make the conversion fail.
    const QString text = QString::fromLatin1(data.first(std::min<qsizetype>(data.size(), 1 << 20)));
    const QRegularExpressionMatch pdf = mediaBox.match(text);
    // A MediaBox gives two corners, so the size is their difference: [10 20 110 220] gives 100 by
    // 200. A number that does not parse, such as "1.2.3", counts as 0.
    if (pdf.hasMatch())
        return QSizeF(pdf.captured(3).toDouble() - pdf.captured(1).toDouble(),
                      pdf.captured(4).toDouble() - pdf.captured(2).toDouble());
    const QRegularExpressionMatch svg = viewBox.match(text);
    // A viewBox gives its origin and then width and height, so the last two numbers are the size
    // and nothing is subtracted.
    if (svg.hasMatch())
        return QSizeF(svg.captured(3).toDouble(), svg.captured(4).toDouble());
    return std::nullopt;
}

QString statusName(CarDecodeStatus status)
{
    // There is no default case, so a compiler can point out an enumerator added later without a
    // name; "failed" is the answer after the switch.
    switch (status) {
    case CarDecodeStatus::decoded:
        return QStringLiteral("decoded");
    case CarDecodeStatus::notBitmap:
        return QStringLiteral("not a bitmap");
    case CarDecodeStatus::unsupported:
        return QStringLiteral("unsupported");
    case CarDecodeStatus::failed:
        break;
    }
    return QStringLiteral("failed");
}

// The order of the inserts has no effect on the output, because writeValue sorts the keys.
QJsonObject headerObject(const CarCatalog &catalog)
{
    const CarHeader &h = catalog.header();
    QJsonObject o;
    if (!catalog.appearances().isEmpty()) {
        QJsonObject appearances;
        for (const auto &[name, id] : catalog.appearances())
            appearances.insert(name, qint64(id));
        o.insert(QStringLiteral("Appearances"), appearances);
    }
    o.insert(QStringLiteral("AssetStorageVersion"), h.versionString);
    // Unsigned 32-bit values are widened to qint64 so that those above the range of int stay
    // positive.
    o.insert(QStringLiteral("CoreUIVersion"), qint64(h.coreUIVersion));
    o.insert(QStringLiteral("DumpToolVersion"), CarListing::dumpToolVersion);
    // Names are in key order, so the n-th name here describes the n-th number of the "Key" array
    // of each rendition.
    QJsonArray keyFormat;
    for (std::uint32_t attribute : catalog.keyFormat())
        keyFormat.append(CarListing::attributeName(attribute));
    o.insert(QStringLiteral("Key Format"), keyFormat);
    o.insert(QStringLiteral("MainVersion"), h.mainVersion);
    o.insert(QStringLiteral("SchemaVersion"), qint64(h.schemaVersion));
    o.insert(QStringLiteral("StorageVersion"), qint64(h.storageVersion));
    o.insert(QStringLiteral("Timestamp"), qint64(h.timestamp));
    // Catalogs without metadata omit these fields altogether. When it is present, only the
    // thinning arguments are dropped for being empty; the other three are written even as empty
    // strings.
    if (const std::optional<CarMetadata> &m = catalog.metadata()) {
        o.insert(QStringLiteral("Authoring Tool"), m->authoringTool);
        o.insert(QStringLiteral("Platform"), m->platform);
        o.insert(QStringLiteral("PlatformVersion"), m->platformVersion);
        if (!m->thinningArguments.isEmpty())
            o.insert(QStringLiteral("ThinningParameters"), m->thinningArguments);
    }
    return o;
}

// Adds the fields that come from the rendition key alone, so they are present even for a rendition
// whose value does not parse.
void addKeyFields(QJsonObject &o, const CarCatalog &catalog, qsizetype index)
{
    namespace A = CarAttribute;
    const auto value = [&](std::uint32_t attribute) { return int(catalog.attribute(index, attribute)); };
    // Written even for 0, because 0 is a real idiom, "universal", and also what a key format
    // without the attribute gives.
    o.insert(QStringLiteral("Idiom"), CarListing::idiomName(value(A::idiom)));
    // Asks whether the attribute exists instead of testing the value, so that an identifier of 0
    // is still listed.
    if (catalog.hasAttribute(A::identifier))
        o.insert(QStringLiteral("NameIdentifier"), value(A::identifier));
    setIf(o, QStringLiteral("Subtype"), value(A::subtype));
    setIf(o, QStringLiteral("Dimension1"), value(A::dimension1));
    // A value of 0 is omitted. An id the catalog has no name for is listed as its number.
    if (const int appearance = value(A::appearance)) {
        const QString name = catalog.appearanceName(std::uint32_t(appearance));
        o.insert(QStringLiteral("Appearance"), name.isEmpty() ? QString::number(appearance) : name);
    }
    if (value(A::displayGamut) == 1)
        o.insert(QStringLiteral("DisplayGamut"), QStringLiteral("P3"));
    // The offset changes after 3: target 1 gives "2016" and 3 gives "2018", while 4 also gives
    // "2018" and 5 gives "2019".
    if (const int target = value(A::deploymentTarget))
        o.insert(QStringLiteral("DeploymentTarget"),
                 target <= 3 ? QString::number(2015 + target) : QString::number(2014 + target));
    if (const int localization = value(A::localization)) {
        const QString name = catalog.localizationName(std::uint32_t(localization));
        o.insert(QStringLiteral("Localization"), name.isEmpty() ? QString::number(localization) : name);
    }
    // Indexed by the attribute's value. "any" holds place 0 but is not printed, since a value of 0
    // skips the field; 1 gives "compact" and 3 or more gives the number.
    static const char *const sizeClasses[] = {"any", "compact", "regular"};
    if (const int h = value(A::sizeClassHorizontal))
        o.insert(QStringLiteral("SizeClassHorizontal"),
                 h < 3 ? QString::fromLatin1(sizeClasses[h]) : QString::number(h));
    if (const int v = value(A::sizeClassVertical))
        o.insert(QStringLiteral("SizeClassVertical"),
                 v < 3 ? QString::fromLatin1(sizeClasses[v]) : QString::number(v));
    setIf(o, QStringLiteral("MemoryClass"), value(A::memoryClass));
    setIf(o, QStringLiteral("GraphicsClass"), value(A::graphicsClass));
    setIf(o, QStringLiteral("State"), value(A::state));
    setIf(o, QStringLiteral("Value"), value(A::value));
    setIf(o, QStringLiteral("Direction"), value(A::direction));
}

// SHA-256 through libcrypto, which uses the processor's hashing instructions: several times faster than
// QCryptographicHash, and every rendition of a large catalog is hashed.
QByteArray sha256(QByteArrayView bytes)
{
    // The buffer has room for the longest digest the library makes and is cut below to the length
    // it reports, 32 bytes for SHA-256.
    QByteArray digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    // EVP_Digest returns 1 on success; otherwise Qt computes the same digest, so the caller gets a
    // valid hash either way.
    if (EVP_Digest(bytes.data(), std::size_t(bytes.size()), reinterpret_cast<unsigned char *>(digest.data()),
                   &length, EVP_sha256(), nullptr) != 1)
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    digest.truncate(int(length));
    return digest;
}

// Builds one rendition's object and reports trouble inside it instead of failing, so the listing
// keeps one object per rendition. The decoder may be null, in which case bitmaps are described
// from their headers and carry no status. It runs on several threads at once, so it must change
// nothing but its locals and its own decoder.
QJsonObject renditionObject(const CarCatalog &catalog, qsizetype index, RenditionDecoder *decoder)
{
    const CarRenditionEntry &entry = catalog.renditions()[index];
    const CarRendition r = CarRendition::parse(entry.value);
    QJsonObject o;
    QJsonObject extra;
    QJsonArray key;
    for (std::uint16_t v : entry.key)
        key.append(int(v));
    extra.insert(QStringLiteral("Key"), key);

    // The facet name belongs to the asset and is preferred; the name stored in the rendition
    // itself stands in when the identifier has none.
    const std::uint16_t identifier = catalog.attribute(index, CarAttribute::identifier);
    QString name = catalog.facetName(identifier);
    if (name.isEmpty())
        name = r.name;
    o.insert(QStringLiteral("Name"), name);
    addKeyFields(o, catalog, index);
    const int keyScale = catalog.attribute(index, CarAttribute::scale);
    // The key's scale wins. Without one the factor in the value is used, which is in hundredths:
    // 200 gives 2.
    o.insert(QStringLiteral("Scale"), keyScale != 0 ? keyScale : int(r.scaleFactor / 100));
    o.insert(QStringLiteral("SizeOnDisk"), qint64(entry.value.size()));
    // The digest covers the whole stored value, not the decoded image. It is SHA-256 in upper-case
    // hex, 64 characters, whatever the field name suggests.
    o.insert(QStringLiteral("SHA1Digest"), QString::fromLatin1(sha256(entry.value).toHex().toUpper()));
    // With an unparsed value the layout, size and payload fields mean nothing, so the object ends
    // here with the key fields, size and digest already in it and the reason under "x-inspector".
    if (!r.valid) {
        o.insert(QStringLiteral("AssetType"), QStringLiteral("Contents"));
        extra.insert(QStringLiteral("Status"), QStringLiteral("failed"));
        extra.insert(QStringLiteral("Reason"), r.problem);
        o.insert(QStringLiteral("x-inspector"), extra);
        return o;
    }
    const QString type = assetType(catalog, index, r);
    o.insert(QStringLiteral("AssetType"), type);
    extra.insert(QStringLiteral("Layout"), int(r.layout));
    // A rendition can be valid and still carry a problem, which is noted without stopping the
    // description.
    if (!r.problem.isEmpty())
        extra.insert(QStringLiteral("Problem"), r.problem);
    if (type == QLatin1String("Image") || type == QLatin1String("Icon Image") ||
        type == QLatin1String("Vector") || type == QLatin1String("PackedImage"))
        o.insert(QStringLiteral("RenditionName"), r.name);
    // For icons the second dimension of the key is the index. addKeyFields lists only the first
    // dimension, so this is the one place where the second appears by name.
    if (type == QLatin1String("Icon Image"))
        o.insert(QStringLiteral("Icon Index"), int(catalog.attribute(index, CarAttribute::dimension2)));

    const bool bitmap = RenditionDecoder::isBitmap(r);
    if (bitmap) {
        // A link reports the compression of the bitmap it resolves to.
        CarRendition source = r;
        // The frame is the rectangle stored in the link. Width, height, pixel format and color
        // space below still come from the link itself; the target supplies the compression and has
        // a say in opacity.
        if (r.isLink()) {
            const CarInternalLink &link = *r.link;
            QJsonObject frame;
            frame.insert(QStringLiteral("x"), qint64(link.x));
            frame.insert(QStringLiteral("y"), qint64(link.y));
            frame.insert(QStringLiteral("width"), qint64(link.width));
            frame.insert(QStringLiteral("height"), qint64(link.height));
            const qsizetype target = catalog.resolve(link);
            // When the target is not found the source stays the link itself and the frame has no
            // "atlas". Only one step is taken here: a target that is a link in turn is not
            // followed.
            if (target >= 0) {
                source = CarRendition::parse(catalog.renditions()[target].value);
                frame.insert(QStringLiteral("atlas"), source.name);
            }
            extra.insert(QStringLiteral("Link"), frame);
        }
        std::uint32_t width = r.width, height = r.height;
        const bool jpeg = r.pixelFormat == "JPEG" || source.pixelFormat == "JPEG";
        // Raw image data may have no size in the rendition header. The size is then asked of the
        // image data itself, without decoding the picture; if the reader cannot tell, the listing
        // keeps the header's values.
        if ((width == 0 || height == 0) && r.isRawData()) {
            // QBuffer works on a QByteArray, so the view is copied into one, which must outlive
            // the buffer.
            QByteArray bytes = r.rawData.toByteArray();
            QBuffer buffer(&bytes);
            const QSize size = QImageReader(&buffer).size();
            if (size.isValid())
                width = std::uint32_t(size.width()), height = std::uint32_t(size.height());
        }
        o.insert(QStringLiteral("PixelWidth"), qint64(width));
        o.insert(QStringLiteral("PixelHeight"), qint64(height));
        o.insert(QStringLiteral("BitsPerComponent"), r.isDeep() ? 16 : 8);
        o.insert(QStringLiteral("ColorModel"),
                 r.isGray() ? QStringLiteral("Monochrome") : QStringLiteral("RGB"));
        o.insert(QStringLiteral("Colorspace"), colorSpaceName(r.colorSpace));
        // A negative compression means that none was recorded, so it must not be passed on as an
        // id to be named.
        o.insert(QStringLiteral("Compression"), source.compression >= 0
                                                    ? CarCompression::name(source.compression)
                                                    : QStringLiteral("uncompressed"));
        o.insert(QStringLiteral("Encoding"), encodingName(r.pixelFormat));
        // JPEG has no alpha channel, so a JPEG in the link or in its target is opaque without
        // further tests.
        o.insert(QStringLiteral("Opaque"), jpeg || source.celmOpaque());
        // Flag bit 3 marks template images and bit 4 automatic ones (seen in catalogs built from sources
        // whose rendering intent is known); neither means the original colors are kept.
        o.insert(QStringLiteral("Template Mode"), (r.flags & 8) != 0    ? QStringLiteral("template")
                                                  : (r.flags & 16) != 0 ? QStringLiteral("automatic")
                                                                        : QStringLiteral("original"));
    } else if (r.payloadTag == "COLR") {
        // The payload as read here: the color space in the low byte at offset 8, the number of
        // components at 12, and 8-byte doubles from 16 on.
        const QByteArrayView p = r.payload;
        o.insert(QStringLiteral("Colorspace"), colorSpaceName(le32(p, 8) & 0xFF));
        QJsonArray components;
        // The stored count is only a claim, so it is capped at 64 and each component must also fit
        // the payload: a count of 4 in a 40-byte payload gives the three components at 16, 24 and
        // 32.
        const std::uint32_t count = std::min<std::uint32_t>(le32(p, 12), 64);
        for (std::uint32_t i = 0; i < count && CarBytes::fits(p, 16 + std::int64_t(i) * 8, 8); ++i) {
            // The bytes are put together as a little-endian integer and its bits copied into the
            // double, which works at any alignment and avoids reading through a pointer of the
            // wrong type.
            const std::uint64_t bits = CarBytes::le64(p, 16 + std::int64_t(i) * 8);
            double v;
            std::memcpy(&v, &bits, sizeof v);
            components.append(v);
        }
        o.insert(QStringLiteral("Color components"), components);
    } else if (r.payloadTag == "MSIS") {
        QJsonArray sizes;
        const QByteArrayView p = r.payload;
        // The count at offset 8 is followed by 12-byte entries: width and height of four bytes
        // each, then index and idiom of two each. Entry 2 starts at 12 + 2 × 12 = 36. The loop
        // ends at the count, at 4096 entries or at the first entry that does not fit, whichever
        // comes first.
        const std::uint32_t count = le32(p, 8);
        for (std::uint32_t i = 0; i < count && i < 4096 && CarBytes::fits(p, 12 + std::int64_t(i) * 12, 12);
             ++i) {
            const std::int64_t at = 12 + std::int64_t(i) * 12;
            sizes.append(QStringLiteral("%1x%2 index:%3 idiom:%4")
                             .arg(le32(p, at))
                             .arg(le32(p, at + 4))
                             .arg(le16(p, at + 8))
                             .arg(CarListing::idiomName(le16(p, at + 10))));
        }
        o.insert(QStringLiteral("Sizes"), sizes);
    } else if (r.isRawData()) {
        // Raw data that is neither a bitmap nor of type Data or Vector gets no extra fields.
        if (type == QLatin1String("Data")) {
            o.insert(QStringLiteral("Compression"), QStringLiteral("uncompressed"));
            o.insert(QStringLiteral("Data Length"), qint64(r.rawDataLength));
            // Data without a type identifier is listed as "UTI-Unknown", so the field is there for
            // each Data rendition.
            o.insert(QStringLiteral("UTI"), r.uti.isEmpty() ? QStringLiteral("UTI-Unknown") : r.uti);
        } else if (type == QLatin1String("Vector")) {
            o.insert(QStringLiteral("Colorspace"), colorSpaceName(r.colorSpace));
            // Width and height appear only when the document's text states them; otherwise both
            // are left out rather than written as 0.
            if (const std::optional<QSizeF> size = vectorSize(r.rawData)) {
                o.insert(QStringLiteral("Width"), size->width());
                o.insert(QStringLiteral("Height"), size->height());
            }
        }
    }

    // Three outcomes: a bitmap with a decoder gets the result of a real decode, a non-bitmap gets
    // "not a bitmap", and a bitmap without a decoder gets no status, since nothing was tried.
    if (bitmap && decoder) {
        const CarDecoded decoded = decoder->decode(index);
        extra.insert(QStringLiteral("Status"), statusName(decoded.status));
        if (!decoded.reason.isEmpty())
            extra.insert(QStringLiteral("Reason"), decoded.reason);
    } else if (!bitmap) {
        extra.insert(QStringLiteral("Status"), statusName(CarDecodeStatus::notBitmap));
    }
    // QJsonObject is stored by value, so this must come after the last insert into extra; later
    // changes would not reach the listing.
    o.insert(QStringLiteral("x-inspector"), extra);
    return o;
}

// Sorts without regard to case, so "x-inspector" falls among the capitalised keys by its letter.
// Keys that differ only in case are ordered by a plain comparison, which keeps the order the same
// on each run.
bool keyLess(const QString &a, const QString &b)
{
    const int c = QString::compare(a, b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
}

// Appends the value without leading indentation, which the caller has already written. The depth
// is the nesting level of the value itself: its members are indented by (depth + 1) × 2 spaces and
// its closing bracket by depth × 2.
void writeValue(QByteArray &out, const QJsonValue &value, int depth)
{
    const QByteArray indent((depth + 1) * 2, ' ');
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        // Empty containers stay on one line and return before any line break is written.
        if (object.isEmpty()) {
            out.append("{}");
            return;
        }
        // The object's own key order takes case into account, so the keys are sorted again for the
        // listing.
        QStringList keys = object.keys();
        std::sort(keys.begin(), keys.end(), keyLess);
        out.append("{\n");
        for (qsizetype i = 0; i < keys.size(); ++i) {
            out.append(indent);
            // Keys go through the JSON writer too, because facet and appearance names from the
            // catalog can hold characters that need escaping.
            out.append(Json::write(QJsonValue(keys[i]), false));
            out.append(" : ");
            writeValue(out, object.value(keys[i]), depth + 1);
            out.append(i + 1 < keys.size() ? ",\n" : "\n");
        }
        out.append(QByteArray(depth * 2, ' '));
        out.append('}');
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        if (array.isEmpty()) {
            out.append("[]");
            return;
        }
        out.append("[\n");
        for (qsizetype i = 0; i < array.size(); ++i) {
            out.append(indent);
            writeValue(out, array.at(i), depth + 1);
            out.append(i + 1 < array.size() ? ",\n" : "\n");
        }
        out.append(QByteArray(depth * 2, ' '));
        out.append(']');
    } else {
        // Strings, numbers, booleans and null have no layout of their own and are left to the
        // general writer.
        out.append(Json::write(value, false));
    }
}

} // namespace

// The position in the array is the attribute id, so 17 gives "kCRThemeIdentifierName". The null at
// 5 keeps later names in place; that id and those past the end get a name built from the number,
// such as "kCRThemeUnknown28Name".
QString CarListing::attributeName(std::uint32_t attribute)
{
    static const char *const names[] = {"kCRThemeLookName",
                                        "kCRThemeElementName",
                                        "kCRThemePartName",
                                        "kCRThemeSizeName",
                                        "kCRThemeDirectionName",
                                        nullptr,
                                        "kCRThemeValueName",
                                        "kCRThemeAppearanceName",
                                        "kCRThemeDimension1Name",
                                        "kCRThemeDimension2Name",
                                        "kCRThemeStateName",
                                        "kCRThemeLayerName",
                                        "kCRThemeScaleName",
                                        "kCRThemeLocalizationName",
                                        "kCRThemePresentationStateName",
                                        "kCRThemeIdiomName",
                                        "kCRThemeSubtypeName",
                                        "kCRThemeIdentifierName",
                                        "kCRThemePreviousValueName",
                                        "kCRThemePreviousStateName",
                                        "kCRThemeSizeClassHorizontalName",
                                        "kCRThemeSizeClassVerticalName",
                                        "kCRThemeMemoryClassName",
                                        "kCRThemeGraphicsClassName",
                                        "kCRThemeDisplayGamutName",
                                        "kCRThemeDeploymentTargetName",
                                        "kCRThemeGlyphWeightName",
                                        "kCRThemeGlyphSizeName"};
    if (attribute < std::size(names) && names[attribute])
        return QString::fromLatin1(names[attribute]);
    return QStringLiteral("kCRThemeUnknown%1Name").arg(attribute);
}

// The position in the array is the idiom number: 0 is "universal" and 8 is "vision". Any other
// number is listed as digits, so 9 gives "9".
QString CarListing::idiomName(int idiom)
{
    static const char *const names[] = {"universal", "phone",     "pad", "tv",    "car",
                                        "watch",     "marketing", "mac", "vision"};
    if (idiom >= 0 && idiom < int(std::size(names)))
        return QString::fromLatin1(names[idiom]);
    return QString::number(idiom);
}

// Puts the header object first and the renditions after it in catalog order, however many threads
// take part.
QJsonArray CarListing::info(const CarCatalog &catalog, const Options &options)
{
    // Slices of the renditions on threads of their own, each with its own decoder.
    const qsizetype count = catalog.renditions().size();
    // Sized in advance so that each thread assigns only its own slots and no lock is needed. The
    // list must not be copied or resized while they run, since a shared list would detach on
    // write.
    QList<QJsonObject> objects(count);
    // The catalog's decode budget is divided among the threads so that together they stay within
    // it: 2 GiB over 4 threads leaves 512 MiB for each.
    const CarLimits limits = options.limits.shared(options.threads);
    // For 100 renditions and 4 threads the slice is 25. With one thread it is 101, more than there
    // are, so the work is not split.
    Parallel::forSlices(count, CarLimits::sliceFor(count, options.threads),
                        [&](qsizetype from, qsizetype to) {
                            // One decoder serves the whole slice, so its byte budget covers all
                            // renditions of the slice; without the decode option none is made and
                            // a null pointer is passed on.
                            std::optional<RenditionDecoder> decoder;
                            if (options.decode)
                                decoder.emplace(catalog, limits);
                            for (qsizetype i = from; i < to; ++i)
                                objects[i] = renditionObject(catalog, i, decoder ? &*decoder : nullptr);
                        });
    QJsonArray listing;
    listing.append(headerObject(catalog));
    // Collected in index order after the slices are done, so the order in which threads finish
    // does not show.
    for (const QJsonObject &object : objects)
        listing.append(object);
    return listing;
}

// Serialises a listing from info() as UTF-8 text, starting at depth 0 and ending with a line
// break.
QByteArray CarListing::write(const QJsonArray &listing)
{
    QByteArray out;
    writeValue(out, listing, 0);
    out.append('\n');
    return out;
}
