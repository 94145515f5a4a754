#pragma once

#include "AccountPane.h"
#include "SearchActions.h"
#include "SearchPane.h"

#include <QWidget>

class AppModel;
class QScrollArea;
class QScrollBar;
class SidebarShadow;

// The left column's views. Each view that takes the model follows its change signals and starts its
// operations; none keeps state of its own beyond what is on screen. The panes live in files of their own.

// The column's top: the application icon, its name and tagline, with a divider along the bottom.
class SidebarHeader : public QWidget {
    Q_OBJECT

public:
    explicit SidebarHeader(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The whole left column: header, account and search scroll; the actions stay pinned below.
class Sidebar : public QWidget {
    Q_OBJECT

public:
    explicit Sidebar(AppModel *model, QWidget *parent = nullptr);

    SidebarHeader *header() const { return m_header; }
    AccountPane *accountPane() const { return m_account; }
    SearchPane *searchPane() const { return m_search; }
    SearchActions *actions() const { return m_actions; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // The scroll bar shown over the right edge while the content is taller than the column.
    QScrollBar *scrollBar() const { return m_scrollBar; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeShadow();
    void placeScrollBar();

    QScrollArea *m_scroll;
    QScrollBar *m_scrollBar;
    SidebarHeader *m_header;
    AccountPane *m_account;
    SearchPane *m_search;
    SearchActions *m_actions;
    SidebarShadow *m_shadow;
};
