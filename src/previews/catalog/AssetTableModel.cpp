/*
 * Presents the listing entries as a flat, read-only table, replaced as a whole by setEntries and
 * read cell by cell in data(). The Column enum, the switch in data() and the titles in
 * headerData() share one order, so a new column has to be added to all three.
 */
#include "previews/catalog/AssetTableModel.h"

AssetTableModel::AssetTableModel(QObject *parent) : QAbstractTableModel(parent) {}

void AssetTableModel::setEntries(const QList<AssetEntry> &entries)
{
    // The list may change only between these two calls; attached views drop their old indexes on
    // the reset.
    beginResetModel();
    m_entries = entries;
    endResetModel();
}

int AssetTableModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_entries.size());
}

int AssetTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : columnCount_;
}

QVariant AssetTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size() ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const AssetEntry &entry = m_entries.at(index.row());
    switch (Column(index.column())) {
    case name:
        return entry.name;
    case type:
        return entry.type;
    case size:
        return entry.size;
    case scale:
        return entry.scale;
    case idiom:
        return entry.idiom;
    case columnCount_:
        break;
    }
    return {};
}

QVariant AssetTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Row headings and other roles keep Qt's defaults.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const char *const titles[] = {"Name", "Type", "Size", "Scale", "Idiom"};
    if (section >= 0 && section < columnCount_)
        return QString::fromLatin1(titles[section]);
    return {};
}

Qt::ItemFlags AssetTableModel::flags(const QModelIndex &index) const
{
    // Rows are read, never chosen.
    return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}
