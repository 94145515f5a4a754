/*
 * Turns the bytes of a compiled asset catalog into lookup tables and answers queries from them.
 * Opening runs in a fixed order: CARHEADER and KEYFORMAT must be accepted first, because the
 * number of key attributes decides how the RENDITIONS keys are cut up. Rendition indexes are
 * positions in the list filled there, and the exact-key hash maps to the same indexes. Internal
 * links are resolved by building a full key from their tokens and looking it up in that hash.
 * Rendition values stay views, so the opened bytes must outlive the catalog.
 */
#include "CarCatalog.h"

#include "CarBytes.h"

using CarBytes::fits;
using CarBytes::le16;
using CarBytes::le32;

namespace {

// Drops the NUL padding at the end only, so a key stored as "Dark" plus two NULs gives "Dark". A
// key made of nothing but NULs gives an empty string.
QString keyText(QByteArrayView key)
{
    while (key.endsWith('\0'))
        key.chop(1);
    return QString::fromUtf8(key);
}

// Reads the widest little-endian number the value has room for: four bytes or more give the first
// four, two or three give the first two, and an empty value gives 0.
std::uint32_t numberValue(QByteArrayView value)
{
    if (value.size() >= 4)
        return le32(value, 0);
    if (value.size() >= 2)
        return le16(value, 0);
    return value.size() == 1 ? CarBytes::u8(value, 0) : 0;
}

QList<std::pair<QString, std::uint32_t>> nameTree(const BomStore &store, QByteArrayView name)
{
    // A list rather than a hash, so tree order and repeated ids survive; the name lookups then
    // return the first match.
    QList<std::pair<QString, std::uint32_t>> names;
    for (const BomStore::TreeEntry &entry : store.tree(name)) {
        if (!entry.key.isEmpty())
            names.append({keyText(entry.key), numberValue(entry.value)});
    }
    return names;
}

std::optional<CarCatalog> failure(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return std::nullopt;
}

} // namespace

std::optional<CarCatalog> CarCatalog::open(QByteArrayView file, QString *error)
{
    std::optional<BomStore> store = BomStore::open(file, error);
    if (!store)
        return std::nullopt;
    CarCatalog catalog(std::move(*store));
    const BomStore &bom = catalog.m_store;

    const std::optional<QByteArrayView> header = bom.variableBlock("CARHEADER");
    // Twenty bytes cover the tag and the four numbers after it, which is the least a header must
    // have to be accepted.
    if (!header || !fits(*header, 0, 20) || !CarBytes::tagAt(*header, 0, "RATC"))
        return failure(error, QStringLiteral("not a compiled asset catalog (no CARHEADER)"));
    CarHeader &h = catalog.m_header;
    h.coreUIVersion = le32(*header, 4);
    h.storageVersion = le32(*header, 8);
    h.timestamp = le32(*header, 12);
    h.renditionCount = le32(*header, 16);
    h.mainVersion = CarBytes::paddedString(*header, 20, 128);
    h.versionString = CarBytes::paddedString(*header, 148, 256);
    h.schemaVersion = le32(*header, 424);
    h.colorSpaceId = le32(*header, 428);
    h.keySemantics = le32(*header, 432);

    // This block is optional: without it the metadata stays unset and opening goes on.
    if (const std::optional<QByteArrayView> meta = bom.variableBlock("EXTENDED_METADATA");
        meta && fits(*meta, 0, 4)) {
        CarMetadata m;
        m.thinningArguments = CarBytes::paddedString(*meta, 4, 256);
        m.platformVersion = CarBytes::paddedString(*meta, 260, 256);
        m.platform = CarBytes::paddedString(*meta, 516, 256);
        m.authoringTool = CarBytes::paddedString(*meta, 772, 256);
        catalog.m_metadata = m;
    }

    const std::optional<QByteArrayView> keyFormat = bom.variableBlock("KEYFORMAT");
    if (!keyFormat || !CarBytes::tagAt(*keyFormat, 0, "tmfk") || !fits(*keyFormat, 0, 12))
        return failure(error, QStringLiteral("the catalog has no readable KEYFORMAT"));
    const std::uint32_t attributeCount = le32(*keyFormat, 8);
    // Checked before the loop so that a huge count can neither drive it nor size the keys. The
    // product is taken in 64 bits; three attributes need the 12 bytes from offset 12 to 24.
    if (attributeCount == 0 || attributeCount > maxKeyAttributes ||
        !fits(*keyFormat, 12, std::int64_t(attributeCount) * 4))
        return failure(error, QStringLiteral("the catalog's KEYFORMAT is malformed"));
    // Some catalogs carry a second list, one word per key position, whose non-zero words correct the
    // attribute ids of KEYFORMAT (seen: deployment target 25 written as 5).
    const std::optional<QByteArrayView> workaround = bom.variableBlock("KEYFORMATWORKAROUND");
    // The corrections match by position, so a list of any other length is ignored as a whole.
    const bool corrected = workaround && workaround->size() == qsizetype(attributeCount) * 4;
    for (std::uint32_t i = 0; i < attributeCount; ++i) {
        std::uint32_t attribute = le32(*keyFormat, 12 + std::int64_t(i) * 4);
        if (corrected && le32(*workaround, std::int64_t(i) * 4) != 0)
            attribute = le32(*workaround, std::int64_t(i) * 4);
        catalog.m_keyFormat.append(attribute);
        // If an id occurs twice, perhaps after a correction, the first position stays the one that
        // lookups use.
        if (!catalog.m_positions.contains(attribute))
            catalog.m_positions.insert(attribute, int(i));
    }

    // Asked for separately so that a missing tree is an error, while an empty one gives a catalog
    // without renditions.
    if (!bom.variable("RENDITIONS"))
        return failure(error, QStringLiteral("the catalog has no RENDITIONS tree"));
    const qsizetype keyBytes = qsizetype(attributeCount) * 2;
    for (const BomStore::TreeEntry &entry : bom.tree("RENDITIONS")) {
        CarRenditionEntry rendition;
        rendition.key.resize(attributeCount);
        for (std::uint32_t i = 0; i < attributeCount; ++i)
            rendition.key[i] = le16(entry.key, std::int64_t(i) * 2); // missing values read as 0
        // Built from the decoded values, not the stored key, so a short key is padded with zeros
        // and a long one is cut to the key format. find() lays out its bytes the same way, and the
        // two must stay in step.
        rendition.keyBytes = QByteArray(reinterpret_cast<const char *>(rendition.key.constData()), keyBytes);
        rendition.value = entry.value;
        // The size before the append is the index this rendition is about to get. If a key
        // repeats, the later rendition replaces the earlier one in the hash, though both stay in
        // the list.
        catalog.m_byKey.insert(rendition.keyBytes, catalog.m_renditions.size());
        catalog.m_renditions.append(std::move(rendition));
    }

    for (const BomStore::TreeEntry &entry : bom.tree("FACETKEYS")) {
        const QString name = keyText(entry.key);
        if (name.isEmpty())
            continue;
        // The pair count sits at byte 4 and the pairs follow from byte 6, four bytes each:
        // attribute, then value. The second pair therefore starts at 10. A count larger than the
        // value holds ends at the bounds check below.
        const std::uint16_t pairs = le16(entry.value, 4);
        for (std::uint32_t i = 0; i < pairs; ++i) {
            const std::int64_t at = 6 + std::int64_t(i) * 4;
            if (!fits(entry.value, at, 4))
                break;
            if (le16(entry.value, at) != CarAttribute::identifier)
                continue;
            const std::uint16_t identifier = le16(entry.value, at + 2);
            // Several names for one identifier: keep the smallest, so the choice never depends on order.
            const auto existing = catalog.m_facetNames.constFind(identifier);
            if (existing == catalog.m_facetNames.cend() || name < *existing)
                catalog.m_facetNames.insert(identifier, name);
            break;
        }
    }

    catalog.m_appearances = nameTree(bom, "APPEARANCEKEYS");
    catalog.m_localizations = nameTree(bom, "LOCALIZATIONKEYS");
    return catalog;
}

int CarCatalog::position(std::uint32_t attribute) const
{
    return m_positions.value(attribute, -1);
}

std::uint16_t CarCatalog::attribute(qsizetype index, std::uint32_t attribute) const
{
    const int at = position(attribute);
    // The index is checked as well, so -1 from find() or resolve() can be passed in and reads as
    // 0.
    if (at < 0 || index < 0 || index >= m_renditions.size())
        return 0;
    return m_renditions[index].key[at];
}

QString CarCatalog::appearanceName(std::uint32_t id) const
{
    for (const auto &[name, value] : m_appearances) {
        if (value == id)
            return name;
    }
    return {};
}

QString CarCatalog::localizationName(std::uint32_t id) const
{
    for (const auto &[name, value] : m_localizations) {
        if (value == id)
            return name;
    }
    return {};
}

qsizetype CarCatalog::find(const QList<std::uint16_t> &key) const
{
    if (key.size() != m_keyFormat.size())
        return -1;
    const QByteArray bytes(reinterpret_cast<const char *>(key.constData()), key.size() * 2);
    return m_byKey.value(bytes, -1);
}

qsizetype CarCatalog::resolve(const CarInternalLink &link) const
{
    // Attributes the link does not name stay 0, and the match must be exact. With key format 12,
    // 17, 7 and tokens 17=5 and 12=2, the key looked up is 2, 5, 0.
    QList<std::uint16_t> key(m_keyFormat.size(), 0);
    for (const auto &[attribute, value] : link.tokens) {
        const int at = position(attribute);
        if (at < 0)
            return -1;
        key[at] = value;
    }
    return find(key);
}
