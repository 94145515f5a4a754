#pragma once

#include "car/CarReader.h"

#include <QAbstractTableModel>
#include <QList>

// The rendition table of an asset catalog: one row per listing entry, the columns Name, Type, Size,
// Scale and Idiom.
class AssetTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { name, type, size, scale, idiom, columnCount_ };

    explicit AssetTableModel(QObject *parent = nullptr);

    void setEntries(const QList<AssetEntry> &entries);
    const QList<AssetEntry> &entries() const { return m_entries; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

private:
    QList<AssetEntry> m_entries;
};
