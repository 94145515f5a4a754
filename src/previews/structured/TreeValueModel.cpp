#include "previews/structured/TreeValueModel.h"

#include "platform/BackgroundJob.h"
#include "platform/PreviewThreads.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>

// One row the view has asked for. A parent's rows are made together in one block and never move, so
// the view's long passes over them (a layout visits every row) stay in memory order.
struct TreeValueModel::Row {
    const TreeValue *value = nullptr; // nullptr for the invisible root
    Row *parent = nullptr;
    int row = 0;
    enum class State : unsigned char { unmade, loading, made } state = State::unmade;
    std::vector<Row> children;
};

namespace {

int countOf(qsizetype count)
{
    return int(qMin<qsizetype>(count, std::numeric_limits<int>::max()));
}

// The rows of `values` under `parent`; made on a preview thread for a large container.
template <typename Row> std::vector<Row> rowsOf(const QList<TreeValue> &values, Row *parent)
{
    std::vector<Row> rows(size_t(countOf(values.size())));
    for (size_t i = 0; i < rows.size(); ++i) {
        rows[i].value = &values.at(qsizetype(i));
        rows[i].parent = parent;
        rows[i].row = int(i);
    }
    return rows;
}

} // namespace

TreeValueModel::TreeValueModel(QList<TreeValue> items, QObject *parent)
    : QAbstractItemModel(parent), m_items(std::move(items)), m_root(std::make_unique<Row>())
{
}

TreeValueModel::~TreeValueModel() = default;

TreeValueModel::Row *TreeValueModel::row(const QModelIndex &index) const
{
    return index.isValid() ? static_cast<Row *>(index.internalPointer()) : m_root.get();
}

const TreeValue *TreeValueModel::value(const QModelIndex &index) const
{
    return index.isValid() ? row(index)->value : nullptr;
}

bool TreeValueModel::large(const Row &row)
{
    return row.value && row.value->count() > immediateEntries;
}

const std::vector<TreeValueModel::Row> &TreeValueModel::children(Row *parent) const
{
    if (parent->state == Row::State::unmade && !large(*parent)) {
        parent->state = Row::State::made;
        parent->children = rowsOf(parent->value ? parent->value->children() : m_items, parent);
    }
    return parent->children;
}

bool TreeValueModel::canFetchMore(const QModelIndex &parent) const
{
    const Row *node = row(parent);
    return node->state == Row::State::unmade && large(*node);
}

void TreeValueModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    Row *node = row(parent);
    node->state = Row::State::loading;
    const QModelIndex value = parent.siblingAtColumn(valueColumn);
    emit dataChanged(value, value);
    // The worker holds a copy of the node, which keeps its children alive; the rows point into them.
    // The children are made under the tree's stop, so a preview that goes ends the work early; its
    // result is then dropped with this model's watcher.
    BackgroundJob::start(
        this,
        [container = *node->value, node] {
            return std::make_shared<std::vector<Row>>(rowsOf(container.children(), node));
        },
        [this, node](const std::shared_ptr<std::vector<Row>> &rows) { insert(node, std::move(*rows)); });
}

void TreeValueModel::insert(Row *parent, std::vector<Row> rows)
{
    const QModelIndex index = createIndex(parent->row, 0, parent);
    if (!rows.empty())
        beginInsertRows(index, 0, int(rows.size()) - 1);
    parent->children = std::move(rows);
    parent->state = Row::State::made;
    if (!parent->children.empty())
        endInsertRows();
    const QModelIndex value = index.siblingAtColumn(valueColumn);
    emit dataChanged(value, value);
}

bool TreeValueModel::isLoading(const QModelIndex &index) const
{
    return index.isValid() && row(index)->state == Row::State::loading;
}

QModelIndex TreeValueModel::index(int rowNumber, int column, const QModelIndex &parent) const
{
    if (column < 0 || column >= columnCount_ || rowNumber < 0 || (parent.isValid() && parent.column() != 0))
        return {};
    const auto &rows = children(row(parent));
    if (size_t(rowNumber) >= rows.size())
        return {};
    return createIndex(rowNumber, column, const_cast<Row *>(&rows[size_t(rowNumber)]));
}

QModelIndex TreeValueModel::parent(const QModelIndex &child) const
{
    if (!child.isValid())
        return {};
    Row *parent = row(child)->parent;
    if (!parent || parent == m_root.get())
        return {};
    return createIndex(parent->row, 0, parent);
}

int TreeValueModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return 0;
    return int(children(row(parent)).size());
}

int TreeValueModel::columnCount(const QModelIndex &) const
{
    return columnCount_;
}

bool TreeValueModel::hasChildren(const QModelIndex &parent) const
{
    if (parent.isValid() && parent.column() != 0)
        return false;
    // Known without making the children, so that the view's look at every row costs nothing.
    const Row *node = row(parent);
    return node->value ? node->value->count() > 0 : !m_items.isEmpty();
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
            if (row(index)->state == Row::State::loading)
                return node->value() + QStringLiteral(" · loading…");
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
