/*
 * Keeps a snapshot of the browser's rows and serves it to a list view. The browser's change
 * signals lead to refresh(), which replaces the snapshot inside a model reset, and lookups by
 * index or id read that snapshot. The expanded role is different: it asks the browser at the time
 * of the call.
 */
#include "FileTreeModel.h"

FileTreeModel::FileTreeModel(IPABrowserModel *browser, QObject *parent)
    : QAbstractListModel(parent), m_browser(browser)
{
    for (auto signal :
         {&IPABrowserModel::expandedChanged, &IPABrowserModel::filterChanged, &IPABrowserModel::stateChanged})
        connect(m_browser, signal, this, &FileTreeModel::refresh);
    refresh();
}

void FileTreeModel::refresh()
{
    // Rows and path mode change together inside the reset, so a slot on modelReset sees both in
    // step.
    beginResetModel();
    m_rows = m_browser->rows();
    m_showPaths = !m_browser->filter().isEmpty();
    endResetModel();
}

int FileTreeModel::rowCount(const QModelIndex &parent) const
{
    // Rows have no children, which keeps the model flat.
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant FileTreeModel::data(const QModelIndex &index, int role) const
{
    const FileNodePtr shown = node(index);
    if (!shown)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return shown->name();
    case Qt::ToolTipRole:
    case IdRole:
        return shown->id();
    case DepthRole:
        return m_rows.at(index.row()).depth;
    case DirectoryRole:
        return shown->isDirectory();
    case ExpandedRole:
        return shown->isDirectory() && m_browser->expanded().contains(shown->id());
    case SizeRole:
        return qint64(shown->size());
    default:
        return {};
    }
}

FileNodePtr FileTreeModel::node(const QModelIndex &index) const
{
    // The row check turns away an index kept from before a reset that shortened the list.
    if (!index.isValid() || index.model() != this || index.row() >= m_rows.size())
        return nullptr;
    return m_rows.at(index.row()).node;
}

int FileTreeModel::depth(const QModelIndex &index) const
{
    return node(index) ? m_rows.at(index.row()).depth : 0;
}

int FileTreeModel::rowOf(const QString &id) const
{
    for (int row = 0; row < m_rows.size(); ++row)
        if (m_rows.at(row).node->id() == id)
            return row;
    return -1;
}
