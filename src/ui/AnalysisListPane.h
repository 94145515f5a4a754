#pragma once

#include "engine/AnalysisRecord.h"

#include <QWidget>

#include <functional>

class AnalysisListModel;
class AnalysisRowDelegate;
class AppModel;
class EmptyStateView;
class QListView;
class QAction;
class QMenu;
class QStackedWidget;

// The middle column: the history, newest first, as a list view over AnalysisListModel drawn by
// AnalysisRowDelegate, with the selection bound to the model's selected analysis, a "Delete" context menu
// on each row, the Delete and Backspace keys (which ask first), and an empty state.
class AnalysisListPane : public QWidget {
    Q_OBJECT

public:
    explicit AnalysisListPane(AppModel *model, QWidget *parent = nullptr);

    QListView *list() const { return m_list; }
    AnalysisListModel *rows() const { return m_rows; }
    EmptyStateView *emptyState() const { return m_empty; }
    // The bar with the pane's title "Analyses"; the window makes it as tall as the detail pane's tab bar.
    QWidget *titleBar() const { return m_titleBar; }
    void setTitleBarHeight(int height);
    // The row the list shows as current, or -1.
    int currentRow() const;
    // Removes the selected record from the history, as "Delete" in its context menu does.
    void deleteSelected();
    // What the Delete and Backspace keys do: ask "Delete “NAME”?" and remove the selected record only when
    // the user agrees. Deleting takes the record's icon and unpacked files with it, so one stray key must
    // not. Tests replace the question.
    void confirmDeleteSelected();
    void setDeleteConfirmation(std::function<bool(const QString &question)> ask);
    // The context menu of a row: "Delete" (in red), which removes the record at once; null for no row.
    QMenu *contextMenu(int row, QWidget *parent = nullptr);
    // Ctrl+click selects a second record beside the current one (which stays the model's selection);
    // "Compare" (Ctrl+Shift+C, and in the context menu) is enabled while exactly two are selected.
    QList<AnalysisRecord> selectedRecords() const;
    QAction *compareAction() const { return m_compare; }
    void compareSelected();

signals:
    void compareRequested(const AnalysisRecord &a, const AnalysisRecord &b);
    // Fewer than two records are selected again (a plain click): the comparison ends.
    void comparisonDismissed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void followSelection();
    void followRows();
    void showContextMenu(const QPoint &position);

    AppModel *m_model;
    AnalysisListModel *m_rows;
    AnalysisRowDelegate *m_delegate;
    QWidget *m_titleBar = nullptr;
    QStackedWidget *m_stack = nullptr;
    QListView *m_list = nullptr;
    EmptyStateView *m_empty = nullptr;
    void followSelectedRows();

    QAction *m_compare = nullptr;
    bool m_syncing = false;
    std::function<bool(const QString &)> m_askDelete;
};
