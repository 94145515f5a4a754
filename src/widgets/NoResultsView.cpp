#include "NoResultsView.h"

#include <QGridLayout>

NoResultsView::NoResultsView(const QString &filter, QWidget *parent)
    : EmptyStateView(QStringLiteral("magnifyingglass"),
                     QStringLiteral("No Results for \u201C%1\u201D").arg(filter),
                     QStringLiteral("Check the spelling or try a new search."), parent),
      m_filter(filter)
{
    setObjectName(QStringLiteral("noResults"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void NoResultsView::update(QPointer<NoResultsView> &view, QWidget *area, bool nothingMatches,
                           const QString &filter)
{
    if (!nothingMatches) {
        delete view;
        return;
    }
    if (!view || view->filter() != filter) {
        delete view;
        view = new NoResultsView(filter, area);
        static_cast<QGridLayout *>(area->layout())->addWidget(view, 0, 0);
    }
    view->show();
}
