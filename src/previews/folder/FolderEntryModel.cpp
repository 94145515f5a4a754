/*
 * Sorts a folder's children once, on construction, and serves that list as flat rows; later
 * changes to the folder's children do not reach it.
 */
#include "previews/folder/FolderEntryModel.h"

#include "platform/ByteCount.h"

#include <algorithm>

FolderEntryModel::FolderEntryModel(FileNodePtr folder, QObject *parent)
    : QAbstractListModel(parent), m_folder(std::move(folder))
{
    // A null folder gives a model without rows, so the row-based fraction, which dereferences
    // m_folder, has no valid row to be called with.
    if (m_folder)
        m_entries = sortedEntries(*m_folder);
}

QList<FileNodePtr> FolderEntryModel::sortedEntries(const FileNode &folder)
{
    QList<FileNodePtr> entries = folder.children();
    // The strict > matters: >= would break the ordering std::stable_sort requires.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const FileNodePtr &a, const FileNodePtr &b) { return a->size() > b->size(); });
    return entries;
}

double FolderEntryModel::fraction(std::int64_t size, std::int64_t folderSize)
{
    // The test avoids dividing by zero; 25 of 100 bytes gives 0.25.
    return folderSize > 0 ? double(size) / double(folderSize) : 0.0;
}

double FolderEntryModel::fraction(int row) const
{
    return fraction(m_entries.at(row)->size(), m_folder->size());
}

int FolderEntryModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row of this list, and rows have no children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant FolderEntryModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const FileNode &node = *m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return node.name();
    case Qt::ToolTipRole:
        return node.id();
    case Qt::AccessibleDescriptionRole:
        return ByteCount::format(node.size());
    default:
        return {};
    }
}
