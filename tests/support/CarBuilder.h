/*
 * Writes the bytes of a catalog by hand, from the inside out. Catalog::build turns its lists into
 * little-endian blocks and hands them to a Bom, which numbers them and at the end lays them out
 * behind a big-endian header, with an index of offsets and a table of named blocks. The free
 * functions such as csi, celm and linkTlv make rendition values, which the caller puts into
 * Rendition::value before build. Nothing is sorted on the way, so entries keep the order they are
 * given in.
 */
#pragma once

// Builds small compiled asset catalogs in memory: a BOM store with blocks, variables and trees, and the
// catalog structures inside it. Tests use it for exact cases and for hostile files a real compiler never
// writes.

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>

#include <cstdint>
#include <utility>

namespace CarBuilder {

inline void putBe32(QByteArray &out, std::uint32_t v)
{
    const char bytes[] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    out.append(bytes, 4);
}

inline void putBe16(QByteArray &out, std::uint16_t v)
{
    const char bytes[] = {char(v >> 8), char(v)};
    out.append(bytes, 2);
}

// Low byte first: the BOM container uses the putBe functions, while the catalog structures inside
// its blocks use this one and put16.
inline void put32(QByteArray &out, std::uint32_t v)
{
    const char bytes[] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    out.append(bytes, 4);
}

inline void put16(QByteArray &out, std::uint16_t v)
{
    const char bytes[] = {char(v), char(v >> 8)};
    out.append(bytes, 2);
}

// Longer text is cut to size first, so the fill count never goes below zero and the result has
// exactly size bytes. A text that fills it gets no closing zero.
inline QByteArray padded(const QByteArray &text, int size)
{
    QByteArray out = text.left(size);
    out.append(QByteArray(size - out.size(), '\0'));
    return out;
}

class Bom {
public:
    Bom() { m_blocks.append(QByteArray()); } // id 0 is the null block

    std::uint32_t add(const QByteArray &bytes)
    {
        m_blocks.append(bytes);
        return std::uint32_t(m_blocks.size() - 1);
    }
    void set(std::uint32_t id, const QByteArray &bytes) { m_blocks[id] = bytes; }
    void variable(const QByteArray &name, std::uint32_t id) { m_variables.append({name, id}); }

    // Each entry is a pair of block ids, the value (or child node) first and the key second. A
    // count of zero or more replaces the real number of entries in the header, so a test can
    // declare more or fewer than follow.
    static QByteArray node(bool leaf, const QList<std::pair<std::uint32_t, std::uint32_t>> &entries,
                           std::uint32_t forward = 0, std::uint32_t backward = 0, int count = -1)
    {
        QByteArray out;
        putBe16(out, leaf ? 1 : 0);
        putBe16(out, std::uint16_t(count >= 0 ? count : entries.size()));
        putBe32(out, forward);
        putBe32(out, backward);
        for (const auto &[value, key] : entries) {
            putBe32(out, value);
            putBe32(out, key);
        }
        return out;
    }

    static QByteArray treeHeader(std::uint32_t root, std::uint32_t count)
    {
        QByteArray out("tree");
        putBe32(out, 1);
        putBe32(out, root);
        putBe32(out, 4096);
        putBe32(out, count);
        out.append('\0');
        return out;
    }

    // A tree of (key, value) entries; with `perLeaf` > 0 the entries are spread over linked leaves under
    // one index node.
    void tree(const QByteArray &name, const QList<std::pair<QByteArray, QByteArray>> &entries,
              int perLeaf = 0)
    {
        // Braced initialisers run left to right, so the value block is added before its key block:
        // in a fresh Bom the first entry gets value id 1 and key id 2.
        QList<std::pair<std::uint32_t, std::uint32_t>> ids;
        for (const auto &[key, value] : entries)
            ids.append({add(value), add(key)});
        std::uint32_t root;
        if (perLeaf <= 0) {
            root = add(node(true, ids));
        } else {
            // Leaves name their neighbours by id, so all ids are reserved with empty blocks first
            // and filled in afterwards. Five entries with perLeaf 2 give leaves of 2, 2 and 1.
            QList<std::uint32_t> leaves;
            for (qsizetype i = 0; i < ids.size(); i += perLeaf)
                leaves.append(add(QByteArray()));
            QList<std::pair<std::uint32_t, std::uint32_t>> children;
            for (qsizetype l = 0; l < leaves.size(); ++l) {
                const auto part = ids.mid(l * perLeaf, perLeaf);
                set(leaves[l],
                    node(true, part, l + 1 < leaves.size() ? leaves[l + 1] : 0, l > 0 ? leaves[l - 1] : 0));
                // The index node lists each leaf under the id of its last key. The part is never
                // empty, because a leaf was reserved only for a start position inside ids.
                children.append({leaves[l], part.last().second});
            }
            root = add(node(false, children));
        }
        variable(name, add(treeHeader(root, std::uint32_t(entries.size()))));
    }

    QByteArray build() const
    {
        // The header needs offsets known only at the end, so 512 zero bytes hold its place. Block
        // offsets count from the start of the file: block 1 begins at 512.
        QByteArray out(512, '\0');
        QList<std::pair<std::uint32_t, std::uint32_t>> addresses{{0, 0}};
        for (qsizetype i = 1; i < m_blocks.size(); ++i) {
            addresses.append({std::uint32_t(out.size()), std::uint32_t(m_blocks[i].size())});
            out.append(m_blocks[i]);
        }
        const std::uint32_t indexOffset = std::uint32_t(out.size());
        putBe32(out, std::uint32_t(addresses.size()));
        for (const auto &[address, length] : addresses) {
            putBe32(out, address);
            putBe32(out, length);
        }
        putBe32(out, 0); // empty free list
        const std::uint32_t indexLength = std::uint32_t(out.size()) - indexOffset;
        const std::uint32_t variablesOffset = std::uint32_t(out.size());
        putBe32(out, std::uint32_t(m_variables.size()));
        for (const auto &[name, id] : m_variables) {
            putBe32(out, id);
            // The name length is a single byte, so names must stay within 255 bytes.
            out.append(char(name.size()));
            out.append(name);
        }
        QByteArray header("BOMStore");
        putBe32(header, 1);
        // Block 0 is left out of this count, though the index table above counts and lists it.
        putBe32(header, std::uint32_t(m_blocks.size() - 1));
        putBe32(header, indexOffset);
        putBe32(header, indexLength);
        putBe32(header, variablesOffset);
        putBe32(header, std::uint32_t(out.size()) - variablesOffset);
        // Eight magic bytes and six numbers make 32 bytes, which replace 32 of the 512 zeros, so
        // no offset moves.
        out.replace(0, header.size(), header);
        return out;
    }

private:
    QList<QByteArray> m_blocks;
    QList<std::pair<QByteArray, std::uint32_t>> m_variables;
};

inline QByteArray tlv(std::uint32_t tag, const QByteArray &value)
{
    QByteArray out;
    put32(out, tag);
    put32(out, std::uint32_t(value.size()));
    return out + value;
}

inline QByteArray u32(std::uint32_t v)
{
    QByteArray out;
    put32(out, v);
    return out;
}

// A CELM payload holding one stream.
inline QByteArray celm(std::uint32_t compression, const QByteArray &data, std::uint32_t flags = 0)
{
    QByteArray out("MLEC");
    // Bit 0 marks the chunked form that celmChunks writes, so it is masked out here whatever the
    // caller passes.
    put32(out, flags & ~1u);
    put32(out, compression);
    put32(out, std::uint32_t(data.size()));
    return out + data;
}

// A CELM payload in chunks of (rows, data).
inline QByteArray celmChunks(std::uint32_t compression, const QList<std::pair<int, QByteArray>> &chunks)
{
    QByteArray out("MLEC");
    put32(out, 1);
    put32(out, compression);
    put32(out, std::uint32_t(chunks.size()));
    for (const auto &[rows, data] : chunks) {
        out.append("KCBC");
        put32(out, 0);
        put32(out, 0);
        put32(out, std::uint32_t(rows));
        put32(out, std::uint32_t(data.size()));
        out.append(data);
    }
    return out;
}

// A rendition value: the CSI header (format given by its name, "ARGB"), the TLVs and the payload.
inline QByteArray csi(const QByteArray &format, std::uint32_t width, std::uint32_t height,
                      const QByteArray &payload, const QByteArray &tlvs = {}, std::uint16_t layout = 12,
                      const QByteArray &name = "image.png", std::uint32_t scale = 100,
                      std::uint32_t colorSpace = 1)
{
    QByteArray out("ISTC");
    put32(out, 1);
    put32(out, 0x10);
    put32(out, width);
    put32(out, height);
    put32(out, scale);
    QByteArray tag = format;
    // The four letters are stored backwards, as a little-endian number would be: "ARGB" becomes
    // the bytes BGRA. An empty format gives four zero bytes.
    std::reverse(tag.begin(), tag.end());
    out.append(format.isEmpty() ? QByteArray(4, '\0') : tag);
    put32(out, colorSpace);
    put32(out, 0);
    put16(out, layout);
    put16(out, 0);
    out.append(padded(name, 128));
    // The header ends with both lengths and has 184 bytes, so the payload starts at 184 plus the
    // length of the TLVs.
    put32(out, std::uint32_t(tlvs.size()));
    put32(out, 1);
    put32(out, 0);
    put32(out, std::uint32_t(payload.size()));
    return out + tlvs + payload;
}

// TLV 1010: a link to the rendition keyed by `tokens`, frame y counted from the atlas bottom.
inline QByteArray linkTlv(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                          const QList<std::pair<std::uint16_t, std::uint16_t>> &tokens)
{
    QByteArray v("KLNI");
    put32(v, 0);
    put32(v, x);
    put32(v, y);
    put32(v, w);
    put32(v, h);
    put16(v, 12);
    // Counts four bytes per token plus the four zero bytes that end the list: two tokens give 12.
    put32(v, std::uint32_t((tokens.size() + 1) * 4));
    for (const auto &[attribute, value] : tokens) {
        put16(v, attribute);
        put16(v, value);
    }
    put32(v, 0);
    return tlv(1010, v);
}

struct Rendition {
    QList<std::uint16_t> key; // in key format order
    QByteArray value;
};

// Each Rendition::key must hold one value per keyFormat attribute, in the same order, since the
// key block stores the values without their attributes.
struct Catalog {
    QList<std::uint32_t> keyFormat{12, 15, 17, 1, 2};   // scale, idiom, identifier, element, part
    QList<std::pair<QByteArray, std::uint16_t>> facets; // name → identifier
    QList<Rendition> renditions;
    int perLeaf = 0;

    QByteArray build() const
    {
        Bom bom;
        QByteArray header("RATC");
        put32(header, 900);
        put32(header, 17);
        put32(header, 1700000000);
        put32(header, std::uint32_t(renditions.size()));
        header.append(padded("@(#)PROGRAM:CoreUI  PROJECT:CoreUI-900\n", 128));
        header.append(padded("Test builder", 256));
        header.append(QByteArray(16, '\x11'));
        put32(header, 0);
        put32(header, 2);
        put32(header, 0);
        put32(header, 2);
        bom.variable("CARHEADER", bom.add(header));
        QByteArray keyFormatBlock("tmfk");
        put32(keyFormatBlock, 0);
        put32(keyFormatBlock, std::uint32_t(keyFormat.size()));
        for (std::uint32_t attribute : keyFormat)
            put32(keyFormatBlock, attribute);
        bom.variable("KEYFORMAT", bom.add(keyFormatBlock));
        QList<std::pair<QByteArray, QByteArray>> facetEntries;
        for (const auto &[name, identifier] : facets) {
            QByteArray value;
            put16(value, 0);
            put16(value, 0);
            // The number of attribute pairs that follow, so it must change with the list below.
            // Only the pair for attribute 17 differs from facet to facet.
            put16(value, 3);
            for (const auto &[a, v] : QList<std::pair<int, int>>{{1, 85}, {2, 181}, {17, identifier}}) {
                put16(value, std::uint16_t(a));
                put16(value, std::uint16_t(v));
            }
            facetEntries.append({name, value});
        }
        bom.tree("FACETKEYS", facetEntries);
        QList<std::pair<QByteArray, QByteArray>> renditionEntries;
        for (const Rendition &r : renditions) {
            QByteArray key;
            for (std::uint16_t v : r.key)
                put16(key, v);
            renditionEntries.append({key, r.value});
        }
        // Only this tree can be split; the facets above go into one leaf whatever perLeaf says.
        bom.tree("RENDITIONS", renditionEntries, perLeaf);
        return bom.build();
    }
};

} // namespace CarBuilder
