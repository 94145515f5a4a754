#pragma once

#include "TreeValue.h"

#include <QAbstractItemModel>

#include <memory>
#include <vector>

// The outline of a TreeValue tree for a tree view: three columns (key, type, value). Rows are made
// only when the view first asks for a node's children, so a document with millions of values costs
// nothing until its folders are opened.
class TreeValueModel : public QAbstractItemModel {
    Q_OBJECT

public:
    enum Column { keyColumn, typeColumn, valueColumn, columnCount_ };
    enum Role {
        // Whether the row's value is a count of children (shown quieter than plain values).
        HasChildrenRole = Qt::UserRole + 1,
        IdRole,
    };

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

private:
    struct Row;
    Row *row(const QModelIndex &index) const;
    // The rows of `parent`'s children, made on first use.
    const std::vector<Row> &children(Row *parent) const;

    QList<TreeValue> m_items;
    std::unique_ptr<Row> m_root;
};
