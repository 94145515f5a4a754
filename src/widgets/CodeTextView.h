#pragma once

#include <QFutureWatcher>
#include <QString>
#include <QTextOption>
#include <QWidget>

#include <memory>
#include <vector>

class FindBar;
class QPlainTextEdit;
class QTextDocument;
struct DisplayText;

// A read-only, selectable text area in the fixed-width system font with an incremental find bar (Ctrl+F).
// With `wraps` lines wrap at the view's width, else they scroll sideways. A new text is prepared off the
// UI thread (its display lines and its text document) and then shown in one step, so that even one huge
// line never stalls the window; copying and finding work on the text as given.
class CodeTextView : public QWidget {
    Q_OBJECT

public:
    // Insets around the text.
    static constexpr int inset = 10;
    // Finding stops counting here.
    static constexpr qsizetype maxMatches = 100000;

    explicit CodeTextView(bool wraps, QWidget *parent = nullptr);
    CodeTextView(const QString &text, bool wraps, QWidget *parent = nullptr);
    ~CodeTextView() override;

    bool wraps() const { return m_wraps; }
    // The text as given (also while it is still being prepared for display).
    QString text() const { return m_text; }
    // Replaces the text unless it is the same, keeping scroll position and selection otherwise.
    void setText(const QString &text);
    // True once the text area shows text().
    bool isTextShown() const;

    QPlainTextEdit *textArea() const;
    // The find bar, hidden until opened.
    FindBar *findBar();
    bool isFinding() const;
    // The selected part of the text as given (what copying puts on the clipboard).
    QString selectedText() const;
    // Shows the find bar and focuses its field (what Ctrl+F does).
    void openFind();
    // The fixed-width system font one step below the body text.
    static QFont textFont();
    // Tab stops every this many columns of textFont().
    static constexpr int tabColumns = 4;
    static qreal tabStopDistance();

signals:
    // The text area now shows text().
    void textShown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Prepared;
    struct Matches {
        int generation = 0;
        std::vector<qsizetype> starts;
        qsizetype length = 0;
        bool more = false;
    };

    void prepare();
    void apply(const std::shared_ptr<Prepared> &prepared);
    void search();
    void applyMatches(const Matches &matches);
    void step(int direction);
    void selectMatch(qsizetype index);
    static QTextOption textOption(bool wraps);

    bool m_wraps;
    QString m_text;
    int m_generation = 0;
    int m_shownGeneration = -1;
    std::shared_ptr<const DisplayText> m_display;
    QTextDocument *m_document = nullptr;
    QPlainTextEdit *m_area;
    FindBar *m_findBar = nullptr;
    QFutureWatcher<std::shared_ptr<Prepared>> m_preparing;

    int m_searchGeneration = 0;
    QFutureWatcher<Matches> m_searching;
    Matches m_matches;
    qsizetype m_current = -1;
};
