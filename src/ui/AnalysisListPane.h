#pragma once

#include <QWidget>

class AnalysisListModel;
class AnalysisRowDelegate;
class AppModel;
class EmptyStateView;
class QListView;
class QStackedWidget;

// The middle column: the history, newest first, as a list view over AnalysisListModel drawn by
// AnalysisRowDelegate, with the selection bound to the model's selected analysis, a "Delete" context menu
// (and the Delete key) on each row, and an empty state.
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
    bool m_syncing = false;
};
