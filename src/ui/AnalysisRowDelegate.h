#pragma once

#include <QCache>
#include <QFont>
#include <QStyledItemDelegate>
#include <QUuid>

class AnalysisListModel;
class IconStore;

// Draws one history row: the app icon (40 points, from the icon store, the letter placeholder until it
// has arrived), then the name, bundle id, version (when there is one), stack and date, each line in its
// own font and emphasis; in the highlighted-text colour on a selected row. A row's height depends only on
// whether it has a version line, so laying out thousands of rows measures no text.
class AnalysisRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int iconSide = 40;

    // `icons` may be null: then every row shows its placeholder.
    AnalysisRowDelegate(AnalysisListModel *rows, IconStore *icons, QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    struct Line {
        QFont font;
        int height = 0;
    };
    void measure();
    QString dateText(const QUuid &id, const QDateTime &createdAt) const;

    AnalysisListModel *m_rows;
    IconStore *m_icons;
    QFont m_measuredWith;
    Line m_name, m_bundle, m_callout;
    // Formatting a date is the costliest part of a row; scrolling back and forth shows the same ones.
    mutable QCache<QUuid, QString> m_dates{1024};
};
