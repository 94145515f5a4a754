/*
 * Gives bounds-checked access to the blocks, variables and trees of a BOM store held in memory.
 * open() validates the header, notes where the block index lies and copies the variable list;
 * later lookups go from a name to a block id and from the id through the index to a byte range.
 * tree() follows its node, key and value ids through the same block(), so a bad id yields nothing
 * there too. Block contents are not copied: the views returned point into the opened bytes.
 */
#include "BomStore.h"

#include "CarBytes.h"

#include <QSet>

using CarBytes::be16;
using CarBytes::be32;
using CarBytes::fits;

namespace {

// open() reads header fields at bytes 16, 20 and 24, all inside this range once it has been
// checked.
constexpr std::int64_t headerSize = 32;

std::optional<BomStore> failure(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return std::nullopt;
}

// A structure the header places past the end: the file was cut short (or the header is damaged).
std::optional<BomStore> cutShort(QString *error, QByteArrayView file, const char *what, std::int64_t at)
{
    return failure(error, QStringLiteral("the file is cut short: it ends at byte %1, before %2 at byte %3")
                              .arg(file.size())
                              .arg(QLatin1String(what))
                              .arg(at));
}

} // namespace

std::optional<BomStore> BomStore::open(QByteArrayView file, QString *error)
{
    static constexpr QByteArrayView magic("BOMStore");
    // Only as much of the magic is compared as the file holds, so a file of just "BOM" passes here
    // and is reported as cut short below. An empty file would match the empty prefix and needs its
    // own test.
    if (!file.startsWith(magic.first(std::min<qsizetype>(file.size(), magic.size()))) || file.isEmpty())
        return failure(error, QStringLiteral("not a compiled asset catalog (no BOM store)"));
    if (!fits(file, 0, headerSize))
        return failure(error, QStringLiteral("the file is cut short: %1 bytes, inside its %2-byte header")
                                  .arg(file.size())
                                  .arg(headerSize));
    BomStore store;
    store.m_file = file;
    store.m_indexOffset = be32(file, 16);
    const std::uint32_t indexLength = be32(file, 20);
    const std::uint32_t variablesOffset = be32(file, 24);
    if (!fits(file, store.m_indexOffset, 4))
        return cutShort(error, file, "its block index", store.m_indexOffset);
    if (!fits(file, store.m_indexOffset, indexLength))
        return cutShort(error, file, "the end of its block index",
                        std::int64_t(store.m_indexOffset) + indexLength);
    const std::uint32_t count = be32(file, store.m_indexOffset);
    // A lying count is cut to the entries that really lie in the file.
    const std::int64_t room = (file.size() - std::int64_t(store.m_indexOffset) - 4) / 8;
    // Each index entry takes 8 bytes after the 4-byte count. In a 1000-byte file with the index at
    // 900, (1000 - 900 - 4) / 8 leaves room for 12 entries, so a count of 5000 becomes 12.
    store.m_blockCount = static_cast<std::uint32_t>(std::min<std::int64_t>(count, room));

    if (!fits(file, variablesOffset, 4))
        return cutShort(error, file, "its variables", variablesOffset);
    const std::uint32_t variableCount = be32(file, variablesOffset);
    std::int64_t at = std::int64_t(variablesOffset) + 4;
    // The count comes from the file, so the loop has its own cap of 4096.
    for (std::uint32_t i = 0; i < variableCount && i < 4096; ++i) {
        // A variable is a 4-byte id, a length byte and the name, so a 7-byte name advances `at` by
        // 12. A record that does not fit ends the list, and the ones before it are kept.
        if (!fits(file, at, 5))
            break;
        const std::uint32_t id = be32(file, at);
        const int length = CarBytes::u8(file, at + 4);
        if (!fits(file, at + 5, length))
            break;
        store.m_variables.append({QByteArray(file.data() + at + 5, length), id});
        at += 5 + length;
    }
    return store;
}

std::optional<QByteArrayView> BomStore::block(std::uint32_t id) const
{
    // Valid ids run from 1 to m_blockCount - 1; the limit also keeps the entry read below inside
    // the file.
    if (id == 0 || id >= m_blockCount)
        return std::nullopt;
    // With the index at 900, the entry of id 3 starts at 900 + 4 + 24 = 928: address at 928,
    // length at 932. The sum is made in 64 bits so that a large offset cannot wrap.
    const std::int64_t entry = std::int64_t(m_indexOffset) + 4 + std::int64_t(id) * 8;
    const std::uint32_t address = be32(m_file, entry);
    const std::uint32_t length = be32(m_file, entry + 4);
    if (!fits(m_file, address, length))
        return std::nullopt;
    return m_file.sliced(address, length);
}

std::optional<std::uint32_t> BomStore::variable(QByteArrayView name) const
{
    // With duplicate names, the first one in the file wins.
    for (const auto &[variableName, id] : m_variables) {
        if (variableName == name)
            return id;
    }
    return std::nullopt;
}

std::optional<QByteArrayView> BomStore::variableBlock(QByteArrayView name) const
{
    const std::optional<std::uint32_t> id = variable(name);
    return id ? block(*id) : std::nullopt;
}

QStringList BomStore::variableNames() const
{
    QStringList names;
    for (const auto &variable : m_variables)
        names.append(QString::fromLatin1(variable.first));
    return names;
}

QList<BomStore::TreeEntry> BomStore::tree(QByteArrayView name) const
{
    QList<TreeEntry> entries;
    const std::optional<QByteArrayView> header = variableBlock(name);
    // The root node's id is at byte 8, so the header block needs at least 12 bytes.
    if (!header || !fits(*header, 0, 12) || !header->startsWith("tree"))
        return entries;

    // Shared by the descent and the leaf walk, so the node limit covers both together and a leaf
    // chain cannot lead back to a node already seen.
    QSet<std::uint32_t> visited;
    std::uint32_t nodeId = be32(*header, 8);
    // Descend along the first child of each index node to the leftmost leaf.
    std::optional<QByteArrayView> node;
    while (true) {
        if (visited.size() >= maxTreeNodes || visited.contains(nodeId))
            return entries;
        visited.insert(nodeId);
        node = block(nodeId);
        if (!node || !fits(*node, 0, 12))
            return entries;
        // A nonzero first field marks a leaf; zero marks an index node, whose first child id is at
        // byte 12.
        if (be16(*node, 0) != 0)
            break;
        if (be16(*node, 2) == 0 || !fits(*node, 12, 8))
            return entries;
        nodeId = be32(*node, 12);
    }

    // Walk the chain of leaves.
    while (true) {
        // The count is only an upper bound: the loop stops at the first entry that does not fit in
        // the node.
        const std::uint32_t count = be16(*node, 2);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::int64_t at = 12 + std::int64_t(i) * 8;
            if (!fits(*node, at, 8) || entries.size() >= maxTreeEntries)
                break;
            TreeEntry entry;
            // An entry holds the value's block id first and the key field second. Entry 2 starts
            // at 12 + 16 = 28, with the value id at 28 and the key at 32. An unreadable key or
            // value leaves an empty view, and the entry is still added.
            entry.keyField = be32(*node, at + 4);
            entry.key = block(entry.keyField).value_or(QByteArrayView());
            entry.value = block(be32(*node, at)).value_or(QByteArrayView());
            entries.append(entry);
        }
        // The id of the next leaf, with 0 ending the chain.
        const std::uint32_t forward = be32(*node, 4);
        if (forward == 0 || entries.size() >= maxTreeEntries || visited.size() >= maxTreeNodes ||
            visited.contains(forward))
            break;
        visited.insert(forward);
        node = block(forward);
        // A link to an unreadable block or to an index node ends the walk, since the loop above
        // reads leaf entries only. What was gathered so far is returned.
        if (!node || !fits(*node, 0, 12) || be16(*node, 0) == 0)
            break;
    }
    return entries;
}
