#pragma once

#include "engine/AnalysisRecord.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QUuid>

class AppModel;

// The history as a list model, one row per record in the model's order (newest first). It follows the
// model's changes with the smallest change it can name: a new record is one inserted row, a deleted one
// a removed row, a changed record or an arrived icon one changed row. So a view keeps its scroll
// position and selection, and repaints only the row that changed.
class AnalysisListModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit AnalysisListModel(AppModel *model, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    const AnalysisRecord &record(int row) const { return m_records.at(row); }
    // The row of the record with this id, or -1.
    int rowOf(const QUuid &id) const;

    // Shows `next` as the rows, announced as the smallest change; what a change of the history does.
    void follow(const QList<AnalysisRecord> &next);

private:
    void iconArrived(const QUuid &id);
    void reindex();

    AppModel *m_model;
    QList<AnalysisRecord> m_records; // a shared copy of the model's list, as the rows show it
    QHash<QUuid, int> m_rows;
};
