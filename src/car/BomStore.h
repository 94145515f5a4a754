#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <optional>

// The "Bill of Materials" container that compiled asset catalogs are stored in: a table of blocks, named
// variables pointing at blocks, and B+-trees made of blocks. Its own structures are big-endian. The store
// is a view: the bytes it was opened on must outlive it.
class BomStore {
public:
    struct TreeEntry {
        // The raw key field of the leaf entry; some trees store a small integer here instead of a block id.
        std::uint32_t keyField = 0;
        QByteArrayView key;   // empty when keyField names no readable block
        QByteArrayView value; // empty when the value block is unreadable
    };

    // Upper bound on the entries one tree walk returns, and on the nodes it visits.
    static constexpr qsizetype maxTreeEntries = 1'000'000;
    static constexpr qsizetype maxTreeNodes = 200'000;

    // Nothing when the header is not a BOM store or its block table or variables do not fit the file;
    // `error` then says which, and where a file that was cut short ends.
    static std::optional<BomStore> open(QByteArrayView file, QString *error = nullptr);

    // The bytes of block `id`; nothing for id 0, an id past the table, or a range outside the file.
    std::optional<QByteArrayView> block(std::uint32_t id) const;
    std::optional<std::uint32_t> variable(QByteArrayView name) const;
    std::optional<QByteArrayView> variableBlock(QByteArrayView name) const;
    QStringList variableNames() const;
    // Every leaf entry of the tree named `name`, in key order. A malformed tree gives what could be read:
    // cycles, bad ids and lying counts end the walk or skip entries, never loop or read out of bounds.
    QList<TreeEntry> tree(QByteArrayView name) const;

private:
    QByteArrayView m_file;
    std::uint32_t m_indexOffset = 0;
    std::uint32_t m_blockCount = 0;
    QList<std::pair<QByteArray, std::uint32_t>> m_variables;
};
