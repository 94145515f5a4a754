#pragma once

#include "browser/IPABrowserModel.h"

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>

#include <utility>

// The browser model's visible rows as a flat list model for the tree pane's list view. Opening or closing
// folders inserts or removes their rows, so the view keeps its selection and scroll position; a new
// filter or tree is a model reset, which for 10,000 rows is cheap because nothing is built per row.
class FileTreeModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        IdRole = Qt::UserRole + 1, // QString
        DepthRole,                 // int
        DirectoryRole,             // bool
        ExpandedRole,              // bool
        SizeRole,                  // qint64
    };

    explicit FileTreeModel(IPABrowserModel *browser, QObject *parent = nullptr);

    IPABrowserModel *browser() const { return m_browser; }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The node of a row, or null for an invalid index.
    FileNodePtr node(const QModelIndex &index) const;
    int depth(const QModelIndex &index) const;
    // The row showing `id`, or -1 when it is not visible.
    int rowOf(const QString &id) const;
    // True while the filter field is not empty: every row shows its path and no disclosure chevron.
    bool showsPaths() const { return m_showPaths; }
    // True while rows are being inserted or removed for folders that opened or closed: the view's
    // selection changes that this causes are not the user's.
    bool updatingRows() const { return m_updating; }

signals:
    // Folders opened or closed and their rows were inserted or removed (never sent for a reset).
    void rowsUpdated();

private:
    void refresh();
    void followExpanded();
    void setRows(const QList<IPABrowserModel::Row> &rows);

    IPABrowserModel *m_browser;
    QList<IPABrowserModel::Row> m_rows;
    QSet<QString> m_expanded; // the open folders the rows were built for
    bool m_showPaths = false;
    bool m_updating = false;
    // Row of each shown id, built when first asked for after a change.
    mutable QHash<QString, int> m_rowOf;
    mutable bool m_rowOfValid = false;
};
