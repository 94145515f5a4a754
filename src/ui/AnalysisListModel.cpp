/*
 * Presents the app model's analyses as a flat list and turns each new list into narrow row
 * signals. follow() compares its own copy with the new list by id, then announces an insertion, a
 * removal or a reset, and in-place changes as dataChanged. The map from id to row is rebuilt
 * whenever rows move, so rowOf() matches the copy.
 */
#include "AnalysisListModel.h"

#include "model/AppModel.h"
#include "model/IconStore.h"

AnalysisListModel::AnalysisListModel(AppModel *model, QObject *parent)
    : QAbstractListModel(parent), m_model(model), m_records(model->analyses())
{
    reindex();
    connect(m_model, &AppModel::analysesChanged, this, [this] { follow(m_model->analyses()); });
    if (IconStore *icons = m_model->icons())
        connect(icons, &IconStore::iconReady, this, &AnalysisListModel::iconArrived);
}

int AnalysisListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : int(m_records.size());
}

QVariant AnalysisListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_records.size())
        return {};
    const AnalysisRecord &record = m_records.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return record.appName;
    case Qt::ToolTipRole:
        return record.ipaPath;
    default:
        return {};
    }
}

int AnalysisListModel::rowOf(const QUuid &id) const
{
    return m_rows.value(id, -1);
}

void AnalysisListModel::reindex()
{
    m_rows.clear();
    m_rows.reserve(m_records.size());
    for (int row = 0; row < m_records.size(); ++row)
        m_rows.insert(m_records.at(row).id, row);
}

void AnalysisListModel::follow(const QList<AnalysisRecord> &next)
{
    const qsizetype before = m_records.size();
    const qsizetype after = next.size();
    // The rows that kept their place at the start and at the end; what lies between changed.
    qsizetype head = 0;
    while (head < before && head < after && m_records.at(head).id == next.at(head).id)
        ++head;
    qsizetype tail = 0;
    // Subtracting `head` keeps the two runs from overlapping. From A B C to A X B C, head is 1 and
    // tail 2, so removed is 0, added is 1, and row 1 is inserted.
    while (tail < before - head && tail < after - head &&
           m_records.at(before - 1 - tail).id == next.at(after - 1 - tail).id)
        ++tail;
    const qsizetype removed = before - head - tail;
    const qsizetype added = after - head - tail;

    // Kept rows whose record changed in place.
    QList<int> changed;
    for (qsizetype row = 0; row < head; ++row)
        if (!(m_records.at(row) == next.at(row)))
            changed.append(int(row));
    // Counted from the end, since tail rows may have shifted; the row noted is the one in the new
    // list.
    for (qsizetype offset = 1; offset <= tail; ++offset)
        if (!(m_records.at(before - offset) == next.at(after - offset)))
            changed.append(int(after - offset));

    if (removed > 0 && added > 0) {
        // Several records replaced at once (a history read anew): start over.
        beginResetModel();
        m_records = next;
        reindex();
        endResetModel();
        return;
    }
    if (added > 0) {
        beginInsertRows({}, int(head), int(head + added - 1));
        // Records and index must change between the begin and end calls, as Qt's views expect.
        m_records = next;
        reindex();
        endInsertRows();
    } else if (removed > 0) {
        beginRemoveRows({}, int(head), int(head + removed - 1));
        m_records = next;
        reindex();
        endRemoveRows();
    } else {
        // The ids and their order are the same, so the row index still holds.
        m_records = next;
    }
    // Sent last, because these row numbers refer to the new list.
    for (int row : std::as_const(changed))
        emit dataChanged(index(row), index(row));
}

void AnalysisListModel::iconArrived(const QUuid &id)
{
    const int row = rowOf(id);
    // A record not in the list gives -1 and is ignored.
    if (row >= 0)
        emit dataChanged(index(row), index(row), {Qt::DecorationRole});
}
