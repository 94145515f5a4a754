#pragma once

#include "BomStore.h"
#include "CarRendition.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// Rendition key attributes (the ids KEYFORMAT lists) that the reader looks at.
namespace CarAttribute {
inline constexpr std::uint32_t element = 1;
inline constexpr std::uint32_t part = 2;
inline constexpr std::uint32_t direction = 4;
inline constexpr std::uint32_t value = 6;
inline constexpr std::uint32_t appearance = 7;
inline constexpr std::uint32_t dimension1 = 8;
inline constexpr std::uint32_t dimension2 = 9;
inline constexpr std::uint32_t state = 10;
inline constexpr std::uint32_t scale = 12;
inline constexpr std::uint32_t localization = 13;
inline constexpr std::uint32_t idiom = 15;
inline constexpr std::uint32_t subtype = 16;
inline constexpr std::uint32_t identifier = 17;
inline constexpr std::uint32_t sizeClassHorizontal = 20;
inline constexpr std::uint32_t sizeClassVertical = 21;
inline constexpr std::uint32_t memoryClass = 22;
inline constexpr std::uint32_t graphicsClass = 23;
inline constexpr std::uint32_t displayGamut = 24;
inline constexpr std::uint32_t deploymentTarget = 25;
} // namespace CarAttribute

struct CarHeader {
    std::uint32_t coreUIVersion = 0;
    std::uint32_t storageVersion = 0;
    std::uint32_t timestamp = 0;
    std::uint32_t renditionCount = 0;
    QString mainVersion;
    QString versionString;
    std::uint32_t schemaVersion = 0;
    std::uint32_t colorSpaceId = 0;
    std::uint32_t keySemantics = 0;

    bool operator==(const CarHeader &) const = default;
};

struct CarMetadata {
    QString thinningArguments;
    QString platformVersion;
    QString platform;
    QString authoringTool;

    bool operator==(const CarMetadata &) const = default;
};

// One entry of the RENDITIONS tree: its key values in KEYFORMAT order and its CSI value bytes.
struct CarRenditionEntry {
    QList<std::uint16_t> key;
    QByteArray keyBytes; // the first 2 × n key bytes, for exact lookups
    QByteArrayView value;

    bool operator==(const CarRenditionEntry &) const = default;
};

// The catalog-level structure of a compiled asset catalog: header, key format, names and the list of
// renditions. Opening reads no rendition value; it is a view over the bytes it was opened on.
class CarCatalog {
public:
    static constexpr int maxKeyAttributes = 64;

    // Nothing when the bytes are no BOM store (or one cut short), or CARHEADER, KEYFORMAT or RENDITIONS is
    // missing or malformed; `error` then says which.
    static std::optional<CarCatalog> open(QByteArrayView file, QString *error = nullptr);

    const BomStore &store() const { return m_store; }
    const CarHeader &header() const { return m_header; }
    const std::optional<CarMetadata> &metadata() const { return m_metadata; }
    const QList<std::uint32_t> &keyFormat() const { return m_keyFormat; }
    const QList<CarRenditionEntry> &renditions() const { return m_renditions; }
    // Name → id, in tree order.
    const QList<std::pair<QString, std::uint32_t>> &appearances() const { return m_appearances; }
    const QList<std::pair<QString, std::uint32_t>> &localizations() const { return m_localizations; }

    // Position of `attribute` in the key, or -1.
    int position(std::uint32_t attribute) const;
    bool hasAttribute(std::uint32_t attribute) const { return position(attribute) >= 0; }
    // The value of `attribute` in the key of rendition `index`; 0 when the key format lacks it.
    std::uint16_t attribute(qsizetype index, std::uint32_t attribute) const;
    // The facet (asset) name of an identifier, or an empty string.
    QString facetName(std::uint16_t identifier) const { return m_facetNames.value(identifier); }
    QString appearanceName(std::uint32_t id) const;
    QString localizationName(std::uint32_t id) const;
    // Index of the rendition whose key is exactly `key` (n values), or -1.
    qsizetype find(const QList<std::uint16_t> &key) const;
    // Index of the rendition an internal link points at, or -1 (also when the link names an attribute
    // the key format lacks).
    qsizetype resolve(const CarInternalLink &link) const;

private:
    BomStore m_store;
    CarHeader m_header;
    std::optional<CarMetadata> m_metadata;
    QList<std::uint32_t> m_keyFormat;
    QHash<std::uint32_t, int> m_positions;
    QList<CarRenditionEntry> m_renditions;
    QHash<QByteArray, qsizetype> m_byKey;
    QHash<std::uint16_t, QString> m_facetNames;
    QList<std::pair<QString, std::uint32_t>> m_appearances;
    QList<std::pair<QString, std::uint32_t>> m_localizations;

    explicit CarCatalog(BomStore store) : m_store(std::move(store)) {}
};
