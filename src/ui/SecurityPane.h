#pragma once

#include "engine/AnalysisRecord.h"
#include "engine/SecurityText.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

// One line of a section of the security page: a label and its text, a finding (with a severity), or
// a heading that names the binary the lines below it describe.
struct SecurityLine {
    enum class Kind { fact, finding, heading };
    Kind kind = Kind::fact;
    QString label;    // the fact's name, the finding's title, the heading's text
    QString text;     // the fact's value, the finding's evidence
    QString severity; // findings only: "high", "medium", "low", "info"

    bool operator==(const SecurityLine &) const = default;
};

class SecurityLineModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { KindRole = Qt::UserRole + 1, TextRole, SeverityRole };

    explicit SecurityLineModel(QList<SecurityLine> lines, QObject *parent = nullptr);
    const QList<SecurityLine> &lines() const { return m_lines; }
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

private:
    QList<SecurityLine> m_lines;
};

// Paints a line as the info page lays out its findings: the label in a column of its own, the text
// beside it, wrapped; a finding's severity as a tinted capsule in front of its title.
class SecurityLineDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static constexpr int labelWidth = 180;
    static constexpr int rowPadding = 6;

    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The row's height at `width`.
    static int height(const QModelIndex &index, int width);
};

// A list of lines as tall as all its rows at its width: it sits in the scrolling page and never
// scrolls itself.
class SecurityLineList : public QListView {
    Q_OBJECT

public:
    explicit SecurityLineList(QList<SecurityLine> lines, QWidget *parent = nullptr);
    SecurityLineModel *lineModel() const { return m_model; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override; // Ctrl+C copies the current line

private:
    SecurityLineModel *m_model;
};

// The lines of each section, in the order the page shows them (empty sections left out): "Findings",
// "Signing", "Provisioning", "Hardening" (each binary's libraries; the table of binaries is apart),
// "Transport security", "Privacy".
namespace SecurityLines {
QList<SecurityLine> findings(const SecurityReport &report);
QList<SecurityLine> signing(const SecurityReport &report);
QList<SecurityLine> provisioning(const SecurityReport &report);
QList<SecurityLine> libraries(const SecurityReport &report);
QList<SecurityLine> transport(const SecurityReport &report);
QList<SecurityLine> privacy(const SecurityReport &report);
} // namespace SecurityLines

// The text a record without a report shows.
QString securityReportMissingText();

// The security page of one record: its report in sections (each a widget named "section:<title>"), or,
// for a record analysed before reports existed, a line asking for a new analysis.
QWidget *makeSecurityPage(const AnalysisRecord &record, QWidget *parent = nullptr);
