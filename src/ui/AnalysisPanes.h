#pragma once

#include "DetailTab.h"

#include "engine/AnalysisRecord.h"

#include <QLabel>
#include <QTextEdit>
#include <QWidget>

#include <QPointer>

#include <optional>

class AppModel;
class ComparisonPane;
class AnalysisIcon;
class EmptyStateView;
class IPABrowserView;
class QAbstractButton;
class QButtonGroup;
class QListWidget;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

// A name in a capsule: body text on a faint fill, padded 12 across and 6 down.
class Chip : public QLabel {
    Q_OBJECT

public:
    explicit Chip(const QString &text, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// One chip per item, wrapped over lines 6 apart.
class FlowWrap : public QWidget {
    Q_OBJECT

public:
    explicit FlowWrap(const QStringList &items, QWidget *parent = nullptr);
    QStringList items() const { return m_items; }

private:
    QStringList m_items;
};

// Read-only text that can be selected and copied and wraps anywhere (long URLs have no spaces), as tall
// as its lines at the width it is given.
class SelectableText : public QTextEdit {
    Q_OBJECT

public:
    explicit SelectableText(const QString &text, QWidget *parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    mutable int m_measuredWidth = -1;
    mutable QFont m_measuredFont;
    mutable int m_measuredHeight = 0;
};

// The detail column: the selected record's info page, its security report or the package browser, after
// the tab, which is the persisted "detailTab" setting.
class AnalysisDetailPane : public QWidget {
    Q_OBJECT

public:
    explicit AnalysisDetailPane(AppModel *model, QWidget *parent = nullptr);

    DetailTab tab() const { return m_tab; }
    void setTab(DetailTab tab);
    QAbstractButton *tabButton(DetailTab tab) const;
    int tabBarHeight() const { return m_tabBar->sizeHint().height(); }
    // The page of the selected record (null while nothing is selected).
    QWidget *infoPage() const { return m_info; }
    // The security page of the selected record (null while nothing is selected).
    QWidget *securityPage() const { return m_security; }
    EmptyStateView *emptyState() const { return m_empty; }
    // The package browser of the selected record while the "Browser" tab shows it, else null.
    IPABrowserView *browserView() const;
    // Shows the comparison of two records in place of the selected one, until endComparison() or
    // another record is selected.
    void showComparison(const AnalysisRecord &a, const AnalysisRecord &b);
    void endComparison();
    bool comparing() const;
    ComparisonPane *comparisonPane() const { return m_comparison; }

signals:
    // The record's app name while one is shown, else empty.
    void titleChanged(const QString &title);

private:
    void showSelection();
    // Builds the browser for the selected record when the "Browser" tab shows and it is missing or shows
    // another record; drops it otherwise.
    void followBrowser();
    QWidget *tabContent(DetailTab tab) const;

    AppModel *m_model;
    DetailTab m_tab;
    QStackedWidget *m_stack = nullptr;
    EmptyStateView *m_empty = nullptr;
    QWidget *m_detail = nullptr;
    QWidget *m_tabBar = nullptr;
    QButtonGroup *m_tabs = nullptr;
    QStackedWidget *m_content = nullptr;
    QScrollArea *m_infoScroll = nullptr;
    QWidget *m_info = nullptr;
    QScrollArea *m_securityScroll = nullptr;
    QWidget *m_security = nullptr;
    QWidget *m_browser = nullptr;
    ComparisonPane *m_comparison = nullptr;
    QPointer<IPABrowserView> m_browserView;
    std::optional<QUuid> m_shown;
};

// The info page of one record: header, badges, facts, chip sections, URLs and findings.
QWidget *makeInfoPage(const AnalysisRecord &record, QWidget *parent = nullptr);
