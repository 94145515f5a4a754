#pragma once

#include "engine/AnalysisRecord.h"
#include "engine/RecordDiff.h"

#include <QAbstractListModel>
#include <QWidget>

class QAbstractButton;
class QListView;
class QHBoxLayout;

// The lines of a comparison: each part that differs as a heading with its added, removed or changed
// lines, then one line for each part that did not change.
class ComparisonModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum class Kind { heading, added, removed, changed, unchanged };
    static constexpr int kindRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    void setComparison(const RecordComparison &comparison);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Kind kind(int row) const { return m_lines.at(row).first; }
    QString text(int row) const { return m_lines.at(row).second; }

    // "SDKs", "Minimum OS", …: the part's name as a heading.
    static QString title(const QString &field);
    // "12 SDKs unchanged", "Minimum OS unchanged".
    static QString unchangedText(const FieldSame &same);

private:
    QList<std::pair<Kind, QString>> m_lines;
};

// The detail column while two records are compared: their identities side by side, the older on the
// left at first, a button that swaps them, and the comparison's lines from left to right.
class ComparisonPane : public QWidget {
    Q_OBJECT

public:
    explicit ComparisonPane(QWidget *parent = nullptr);

    // Puts the one made first on the left.
    void setRecords(const AnalysisRecord &a, const AnalysisRecord &b);
    void swap();
    const AnalysisRecord &left() const { return m_left; }
    const AnalysisRecord &right() const { return m_right; }
    const RecordComparison &comparison() const { return m_comparison; }
    QAbstractButton *swapButton() const { return m_swap; }
    QListView *lines() const { return m_lines; }
    ComparisonModel *model() const { return m_model; }

private:
    void rebuild();

    AnalysisRecord m_left;
    AnalysisRecord m_right;
    RecordComparison m_comparison;
    QWidget *m_leftCard = nullptr;
    QWidget *m_rightCard = nullptr;
    QHBoxLayout *m_cardRow = nullptr;
    QAbstractButton *m_swap = nullptr;
    QListView *m_lines = nullptr;
    ComparisonModel *m_model = nullptr;
};
