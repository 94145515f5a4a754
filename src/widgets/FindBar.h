#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

// The incremental find bar of a text area: a search field, the match count, previous and next, and a
// close button. Return finds the next match, Shift+Return the previous one, Escape closes the bar. The
// bar only reports what the user asks for; the text area does the finding.
class FindBar : public QWidget {
    Q_OBJECT

public:
    explicit FindBar(QWidget *parent = nullptr);

    QString query() const;
    QLineEdit *field() const { return m_field; }
    QString status() const;
    // "3 of 12", "No matches", or nothing while the field is empty. `more` says the count stopped at
    // `total` and there are further matches.
    void setMatches(qsizetype current, qsizetype total, bool more = false);
    void clearMatches();
    // Shows the bar and puts the focus in its field with the text selected.
    void open();
    // Hides the bar and reports it closed (what Escape and the close button do).
    void dismiss();

signals:
    void queryChanged(const QString &query);
    void nextRequested();
    void previousRequested();
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QLineEdit *m_field;
    QLabel *m_status;
    QToolButton *m_previous;
    QToolButton *m_next;
    QToolButton *m_done;
};
