#pragma once

#include "browser/IPABrowserModel.h"

#include <QAbstractListModel>
#include <QList>

// The browser model's visible rows as a flat list model for the tree pane's list view. The rows are
// computed again (a model reset) whenever the open folders, the filter or the loading state change; a
// reset of 10,000 rows is cheap because nothing is built per row.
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

private:
    void refresh();

    IPABrowserModel *m_browser;
    QList<IPABrowserModel::Row> m_rows;
    bool m_showPaths = false;
};
