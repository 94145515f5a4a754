#pragma once

#include "browser/FileNode.h"

#include <QAccessible>
#include <QHash>
#include <QListView>

class FileTreeModel;

// The file tree's list view. It draws the flat visible rows of a FileTreeModel, but tells assistive
// technology what they are: a tree (QAccessible::Tree) whose items (TreeItem) nest as the folders do, so
// that an item's level is its depth, its position is its index among its siblings, and an open folder's
// children are the rows beneath it. Folders are expandable, and expanded or collapsed; while filtering,
// the matches are one flat level.
class FileTreeView : public QListView {
    Q_OBJECT

public:
    explicit FileTreeView(QWidget *parent = nullptr);
    ~FileTreeView() override;

    void setModel(QAbstractItemModel *model) override;
    FileTreeModel *rows() const;
    // The accessible item of a shown node, made on first use and dropped when its row goes; null for a
    // node that is not shown.
    QAccessibleInterface *accessibleItem(const FileNodePtr &node);
    // The accessible children of `folder` (null: of the tree itself), in the order they are shown.
    QList<FileNodePtr> accessibleChildren(const FileNode *folder) const;
    // The node whose accessible item holds `node`'s, or null when that is the tree.
    FileNodePtr accessibleParent(const FileNode &node) const;

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;

private:
    void dropItems(int first, int last);
    void dropAllItems();
    void announce(const QModelIndex &index, QAccessible::Event event);

    QHash<const FileNode *, QAccessible::Id> m_items;
};
