#pragma once

#include "browser/FileNode.h"

#include <QWidget>

#include <functional>

class EmptyStateView;
class FolderEntryModel;
class QListView;

struct PreviewRequest;

// A folder's entries, largest first, each with a bar showing its share of the folder's bytes. Clicking a
// row (or Return or Space on the current row) asks the browser to open that entry.
class FolderPreview : public QWidget {
    Q_OBJECT

public:
    using Open = std::function<void(const FileNodePtr &)>;

    FolderPreview(FileNodePtr folder, Open open, QWidget *parent = nullptr);
    // The preview host's factory of this kind (PreviewRegistry).
    static QWidget *create(const PreviewRequest &request, QWidget *parent);

    FolderEntryModel *model() const { return m_model; }
    // Null for a folder without entries.
    QListView *listView() const { return m_list; }
    // Null for a folder with entries.
    EmptyStateView *emptyState() const { return m_empty; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void openRow(int row);

    Open m_open;
    FolderEntryModel *m_model;
    QListView *m_list = nullptr;
    EmptyStateView *m_empty = nullptr;
};
