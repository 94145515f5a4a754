#pragma once

#include "browser/FileNode.h"

#include <QAbstractListModel>

// The entries of one folder, largest first, for the folder preview's list. Entries of equal size keep
// the tree's order (folders first, then names in the standard order).
class FolderEntryModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit FolderEntryModel(FileNodePtr folder, QObject *parent = nullptr);

    // The children of `folder` sorted by size, descending, with a stable sort.
    static QList<FileNodePtr> sortedEntries(const FileNode &folder);
    // The share of the folder's bytes, 0 when the folder holds none.
    static double fraction(std::int64_t size, std::int64_t folderSize);

    const FileNodePtr &folder() const { return m_folder; }
    const FileNodePtr &entry(int row) const { return m_entries.at(row); }
    double fraction(int row) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    FileNodePtr m_folder;
    QList<FileNodePtr> m_entries;
};
