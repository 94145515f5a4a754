#pragma once

#include "Theme.h"

#include <QPointer>
#include <QString>

// The no-results panel in front of a filtered list or grid that nothing matches: it names the filter,
// lets clicks through to the view behind, and exists only while it is shown.
class NoResultsView : public EmptyStateView {
    Q_OBJECT

public:
    // Shows the panel for `filter` over cell (0, 0) of `area`'s grid layout while `nothingMatches`, in
    // place of one that names another filter; otherwise removes it.
    static void update(QPointer<NoResultsView> &view, QWidget *area, bool nothingMatches,
                       const QString &filter);

    QString filter() const { return m_filter; }

private:
    NoResultsView(const QString &filter, QWidget *parent);

    QString m_filter;
};
