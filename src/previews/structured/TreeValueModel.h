#pragma once

#include "previews/structured/TreeValue.h"

#include <QAbstractItemModel>

#include <memory>
#include <vector>

// The outline of a TreeValue tree for a tree view: three columns (key, type, value). A node's children
// and their rows are made only when the view first asks for them, so a document with millions of values
// costs nothing until its folders are opened. A small container's rows are made at once; a large one's
// on a preview thread (sorting 200,000 keys takes longer than the UI thread may stall), fetched through
// canFetchMore()/fetchMore() as the view expands it and inserted when ready. Meanwhile its value reads
// "N items · loading…".
class TreeValueModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Column { keyColumn, typeColumn, valueColumn, columnCount_ };
    enum Role {
        // Whether the row's value is a count of children (shown quieter than plain values).
        HasChildrenRole = Qt::UserRole + 1,
        IdRole,
    };

    // Containers of more entries than this get their rows on a preview thread.
    static constexpr qsizetype immediateEntries = 4096;

    explicit TreeValueModel(QList<TreeValue> items, QObject *parent = nullptr);
    ~TreeValueModel() override;

    // The node behind an index; nullptr for an invalid one.
    const TreeValue *value(const QModelIndex &index) const;

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    bool hasChildren(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    // Whether the row's children are being made on a preview thread.
    bool isLoading(const QModelIndex &index) const;

private:
    struct Row;
    Row *row(const QModelIndex &index) const;
    // The rows of `parent`'s children, made on first use for a small container; none yet for a large one
    // until they are fetched.
    const std::vector<Row> &children(Row *parent) const;
    static bool large(const Row &row);
    void insert(Row *parent, std::vector<Row> rows);

    QList<TreeValue> m_items;
    std::unique_ptr<Row> m_root;
};
