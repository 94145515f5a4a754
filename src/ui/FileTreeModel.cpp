/*
 * Keeps a flat copy of the browser model's visible rows and turns changes to it into list model
 * signals. A filter or state change goes through refresh, which replaces everything in one reset,
 * while a folder change goes through followExpanded, which compares the old and new rows and
 * signals the runs that differ. Lookups by id use a hash that is marked stale whenever the rows
 * change and rebuilt by the next rowOf.
 */
#include "FileTreeModel.h"

#include <algorithm>

FileTreeModel::FileTreeModel(IPABrowserModel *browser, QObject *parent)
    : QAbstractListModel(parent), m_browser(browser)
{
    connect(m_browser, &IPABrowserModel::expandedChanged, this, &FileTreeModel::followExpanded);
    connect(m_browser, &IPABrowserModel::filterChanged, this, &FileTreeModel::refresh);
    connect(m_browser, &IPABrowserModel::stateChanged, this, &FileTreeModel::refresh);
    refresh();
}

void FileTreeModel::refresh()
{
    beginResetModel();
    setRows(m_browser->rows());
    m_expanded = m_browser->expanded();
    // Changes together with the rows inside the reset, so a view never pairs the old rows with the
    // new row style.
    m_showPaths = !m_browser->filter().isEmpty();
    endResetModel();
}

void FileTreeModel::setRows(const QList<IPABrowserModel::Row> &rows)
{
    m_rows = rows;
    m_rowOfValid = false;
}

// Both row lists walk the same tree in the same order, so they differ by runs of rows that only one of
// them has: each run is one removal or one insertion, applied in order.
void FileTreeModel::followExpanded()
{
    const QList<IPABrowserModel::Row> next = m_browser->rows();
    // The open set is swapped before any row signal goes out, so a view that asks for ExpandedRole
    // meanwhile gets the new state. The old set is kept for the chevron step at the end.
    const QSet<QString> wasOpen = std::exchange(m_expanded, m_browser->expanded());
    QSet<const FileNode *> had, kept;
    had.reserve(m_rows.size());
    kept.reserve(next.size());
    for (const IPABrowserModel::Row &row : std::as_const(m_rows))
        had.insert(row.node.get());
    for (const IPABrowserModel::Row &row : next)
        kept.insert(row.node.get());

    m_updating = true;
    bool changed = false;
    qsizetype at = 0;
    qsizetype from = 0;
    // With old rows A, A/x, A/y, B and new rows A, B, A matches, rows 1 to 2 are removed as one
    // run, and B then matches at row 1. Opening A again inserts the same run at rows 1 to 2.
    while (at < m_rows.size() || from < next.size()) {
        if (at < m_rows.size() && from < next.size() && m_rows[at].node == next[from].node) {
            ++at;
            ++from;
            continue;
        }
        changed = true;
        if (at < m_rows.size() && !kept.contains(m_rows[at].node.get())) {
            qsizetype end = at;
            while (end < m_rows.size() && !kept.contains(m_rows[end].node.get()))
                ++end;
            beginRemoveRows({}, int(at), int(end - 1));
            m_rows.remove(at, end - at);
            // Marked stale before endRemoveRows, because slots that run from that signal may call
            // rowOf.
            m_rowOfValid = false;
            endRemoveRows();
            continue;
        }
        qsizetype end = from;
        while (end < next.size() && !had.contains(next[end].node.get()))
            ++end;
        // An empty run means both lists hold the row but in different places. Neither position
        // would advance, so the loop could not end without this exit.
        if (end == from) {
            // Not two walks of one tree after all: start again from the new rows.
            beginResetModel();
            setRows(next);
            endResetModel();
            break;
        }
        beginInsertRows({}, int(at), int(at + end - from - 1));
        // Empty rows make room for the whole run in one move, and the copy fills them before
        // endInsertRows lets views read them.
        m_rows.insert(at, end - from, {});
        std::copy(next.cbegin() + from, next.cbegin() + end, m_rows.begin() + at);
        m_rowOfValid = false;
        endInsertRows();
        at += end - from;
        from = end;
    }
    m_updating = false;

    // The folders whose chevron turned.
    for (const QSet<QString> &side : {wasOpen - m_expanded, m_expanded - wasOpen}) {
        for (const QString &id : side) {
            // Looked up in the new rows; a folder whose own row is not shown gives -1 and needs no
            // signal.
            const int row = rowOf(id);
            if (row >= 0) {
                const QModelIndex shown = index(row);
                emit dataChanged(shown, shown, {ExpandedRole});
            }
        }
    }
    if (changed)
        emit rowsUpdated();
}

int FileTreeModel::rowCount(const QModelIndex &parent) const
{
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
        return shown->isDirectory() && m_expanded.contains(shown->id());
    case SizeRole:
        return qint64(shown->size());
    default:
        return {};
    }
}

FileNodePtr FileTreeModel::node(const QModelIndex &index) const
{
    // An index of another model or past the end counts as no row, which also guards the direct row
    // access in data and depth.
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
    if (!m_rowOfValid) {
        m_rowOf.clear();
        m_rowOf.reserve(m_rows.size());
        for (int row = 0; row < m_rows.size(); ++row)
            m_rowOf.insert(m_rows.at(row).node->id(), row);
        m_rowOfValid = true;
    }
    return m_rowOf.value(id, -1);
}
