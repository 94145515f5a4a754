/*
 * Serves a tree of values to a Qt view, building its own rows lazily. Each index carries a pointer
 * to a Row, from which value, parent and position are read back. index() goes through children(),
 * which fills a node's rows on first use, while rowCount() reads a count stored beforehand and
 * builds nothing. Rows stay in place once made, so these pointers hold as long as the model lives.
 */
#include "TreeValueModel.h"

#include <limits>

// One row the view has asked for. A parent's rows are made together in one block and never move, so
// the view's long passes over them (a layout visits every row) stay in memory order.
struct TreeValueModel::Row {
    const TreeValue *value = nullptr; // nullptr for the invisible root
    // m_root for top-level rows, nullptr only for m_root itself.
    Row *parent = nullptr;
    int row = 0;
    int childCount = 0;
    // Tells "not built yet" from "built and empty"; both have an empty vector.
    bool made = false;
    std::vector<Row> children;
};

namespace {

int countOf(qsizetype count)
{
    // Qt models count rows in int, so a longer list is capped at INT_MAX instead of wrapping to a
    // negative count.
    return int(qMin<qsizetype>(count, std::numeric_limits<int>::max()));
}

} // namespace

TreeValueModel::TreeValueModel(QList<TreeValue> items, QObject *parent)
    : QAbstractItemModel(parent), m_items(std::move(items)), m_root(std::make_unique<Row>())
{
    // Other rows get their count from their parent's pass in children(); the root has no parent.
    m_root->childCount = countOf(m_items.size());
}

// Defined here because unique_ptr needs the complete Row to delete it.
TreeValueModel::~TreeValueModel() = default;

TreeValueModel::Row *TreeValueModel::row(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<Row *>(index.internalPointer()) : m_root.get();
}

const TreeValue *TreeValueModel::value(const QModelIndex &index) const
{
    return index.isValid() ? row(index)->value : nullptr;
}

const std::vector<TreeValueModel::Row> &TreeValueModel::children(Row *parent) const
{
    if (!parent->made) {
        parent->made = true;
        const QList<TreeValue> &values = parent->value ? parent->value->children() : m_items;
        // Sized once before any address is taken; growing later would move rows that indexes and
        // child.parent point to.
        parent->children.resize(size_t(parent->childCount));
        for (int i = 0; i < parent->childCount; ++i) {
            Row &child = parent->children[size_t(i)];
            child.value = &values.at(i);
            child.parent = parent;
            child.row = i;
            child.childCount = countOf(child.value->children().size());
        }
    }
    return parent->children;
}

QModelIndex TreeValueModel::index(int rowNumber, int column, const QModelIndex &parent) const
{
    if (column < 0 || column >= columnCount_ || rowNumber < 0 || (parent.isValid() && parent.column() != 0))
        return {};
    const auto &rows = children(row(parent));
    if (size_t(rowNumber) >= rows.size())
        return {};
    // The row must stay writable, since children() fills it in when this index comes back as a
    // parent.
    return createIndex(rowNumber, column, const_cast<Row *>(&rows[size_t(rowNumber)]));
}

QModelIndex TreeValueModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    Row *parent = row(child)->parent;
    if (!parent || parent == m_root.get())
        return {};
    // Column 0 because only that column has children, as index() and rowCount() require.
    return createIndex(parent->row, 0, parent);
}

int TreeValueModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return row(parent)->childCount;
}

int TreeValueModel::columnCount(const QModelIndex &) const
{
    return columnCount_;
}

bool TreeValueModel::hasChildren(const QModelIndex &parent) const
{
    return rowCount(parent) > 0;
}

QVariant TreeValueModel::data(const QModelIndex &index, int role) const
{
    const TreeValue *node = value(index);
    if (!node)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        switch (index.column()) {
        case keyColumn:
            return node->key();
        case typeColumn:
            return node->type();
        default:
            return node->value();
        }
    case Qt::ToolTipRole:
        // Long keys and values are cut short in the row; the tip shows more, within reason.
        return (index.column() == keyColumn ? node->key() : node->value()).left(1000);
    case HasChildrenRole:
        return node->hasChildren();
    case IdRole:
        return QVariant::fromValue(node->id());
    default:
        return {};
    }
}
