#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class EmptyStateView;
class NoResultsView;
class FileTreeModel;
class IPABrowserModel;
class QLabel;
class QLineEdit;
class QListView;
class QMenu;
class QModelIndex;
class QToolButton;

// The browser's leading pane: the filter bar bound to the model's filter, the file list (a FileTreeView over
// the model's visible rows, drawn by FileTreeRow) bound to the model's selection both ways, and the footer
// with the package's file count and size. Folders open and close with their chevron, a double-click,
// Return and the left and right arrow keys; each row has a context menu to show the file in the file
// manager or copy its path.
class FileTreePane : public QWidget {
    Q_OBJECT

public:
    explicit FileTreePane(IPABrowserModel *browser, QWidget *parent = nullptr);

    IPABrowserModel *browser() const { return m_browser; }
    FileTreeModel *rows() const { return m_rows; }
    QListView *list() const { return m_list; }
    QLineEdit *filterField() const { return m_field; }
    QToolButton *clearButton() const { return m_clear; }
    // The placeholder over the list while the filter matches nothing; null otherwise.
    EmptyStateView *noResults() const;
    // "<files> files · <size>", shown while the tree is ready.
    QLabel *footer() const { return m_footer; }
    // The context menu of the node `id` ("Show in File Manager", "Copy Path"); empty when no node has that
    // id. The caller owns the menu.
    QMenu *contextMenu(const QString &id, QWidget *parent = nullptr) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool handleKey(QKeyEvent *event);
    bool handleMouse(QMouseEvent *event);
    void showContextMenu(const QPoint &position);
    void writeSelection();
    // Scrolls `index` into view with whole rows at the top.
    void scrollToWhole(const QModelIndex &index);
    void followSelection(bool scroll);
    void rowsReset();
    void followFilter();
    void followState();

    IPABrowserModel *m_browser;
    FileTreeModel *m_rows = nullptr;
    QLineEdit *m_field = nullptr;
    QToolButton *m_clear = nullptr;
    QListView *m_list = nullptr;
    QWidget *m_listArea = nullptr;
    QPointer<NoResultsView> m_noResults;
    QWidget *m_footerArea = nullptr;
    QLabel *m_footer = nullptr;
    bool m_syncing = false;       // the view's selection is being set from the model
    bool m_writing = false;       // the model's selection is being set from the view
    bool m_pressConsumed = false; // a press on a chevron: its release must not select the row
    bool m_showedPaths = false;
};
