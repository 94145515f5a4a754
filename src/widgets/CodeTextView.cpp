/*
 * Shows read-only text that is prepared on a worker thread and can be searched. setText() starts
 * prepare(), whose finished document apply() puts into the text area; search() likewise hands its
 * matches to applyMatches(). Each kind of work carries a generation number, and a result whose
 * number is no longer current is dropped, so late workers cannot overwrite newer state. Selections
 * and matches are kept as positions in the original text, while the text area holds the display
 * text; the DisplayText converts between the two.
 */
#include "widgets/CodeTextView.h"

#include "platform/PreviewThreads.h"
#include "widgets/DisplayText.h"
#include "widgets/FindBar.h"
#include "widgets/Typography.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// The plain text edit, with copying (and dragging, and the selection clipboard) taking the text as
// given, so the cuts of long lines never reach the clipboard and CR LF stays CR LF.
class TextArea : public QPlainTextEdit {
public:
    explicit TextArea(CodeTextView *view) : QPlainTextEdit(view), m_view(view) {}

protected:
    QMimeData *createMimeDataFromSelection() const override
    {
        auto *data = new QMimeData;
        data->setText(m_view->selectedText());
        return data;
    }
    // Refuses pasted and dropped content whatever its format.
    bool canInsertFromMimeData(const QMimeData *) const override { return false; }

private:
    CodeTextView *m_view;
};

} // namespace

// A text made ready for display off the UI thread: its display lines and a text document holding them.
// The document belongs to no thread until the view takes it, so it may be deleted anywhere when the
// view is gone before it arrives.
struct CodeTextView::Prepared {
    // The value of m_generation when the work began; apply() compares it with the current one.
    int generation = 0;
    std::shared_ptr<const DisplayText> display;
    std::unique_ptr<QTextDocument> document;
};

CodeTextView::CodeTextView(bool wraps, QWidget *parent) : CodeTextView(QString(), wraps, parent) {}

CodeTextView::CodeTextView(const QString &text, bool wraps, QWidget *parent)
    : QWidget(parent), m_wraps(wraps), m_text(text), m_area(new TextArea(this))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_area, 1);

    m_area->setReadOnly(true);
    // Must follow setReadOnly(), which resets these flags and would take keyboard selection away
    // again.
    m_area->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setUndoRedoEnabled(false);
    m_area->setFont(textFont());
    m_area->document()->setDocumentMargin(inset);
    m_area->setTabStopDistance(tabStopDistance());
    if (wraps) {
        m_area->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        m_area->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    } else {
        m_area->setLineWrapMode(QPlainTextEdit::NoWrap);
        m_area->setWordWrapMode(QTextOption::NoWrap);
        m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    }
    m_area->installEventFilter(this);
    setFocusProxy(m_area);

    // Both watchers are connected before prepare() sets a future, so that a quick result is not
    // missed.
    connect(&m_preparing, &QFutureWatcher<std::shared_ptr<Prepared>>::finished, this,
            [this] { apply(m_preparing.result()); });
    connect(&m_searching, &QFutureWatcher<Matches>::finished, this,
            [this] { applyMatches(m_searching.result()); });
    prepare();
}

CodeTextView::~CodeTextView()
{
    // Let a preparation or search still running finish without anyone waiting for its result.
    m_preparing.disconnect();
    m_searching.disconnect();
}

FindBar *CodeTextView::findBar()
{
    // Built when first asked for: most text areas are never searched.
    if (m_findBar)
        return m_findBar;
    m_findBar = new FindBar(this);
    m_findBar->hide();
    static_cast<QVBoxLayout *>(layout())->insertWidget(0, m_findBar);
    connect(m_findBar, &FindBar::queryChanged, this, &CodeTextView::search);
    connect(m_findBar, &FindBar::nextRequested, this, [this] { step(1); });
    connect(m_findBar, &FindBar::previousRequested, this, [this] { step(-1); });
    connect(m_findBar, &FindBar::closed, this, [this] {
        // Makes the result of a search still running stale, so it cannot bring matches back after
        // the bar has closed.
        ++m_searchGeneration;
        m_matches = {};
        m_current = -1;
        m_area->setFocus(Qt::OtherFocusReason);
    });
    return m_findBar;
}

bool CodeTextView::isFinding() const
{
    return m_findBar && m_findBar->isVisible();
}

QFont CodeTextView::textFont()
{
    // One step below the body text, like the other fixed-pitch text of the window.
    QFont font = Typography::monospace(Typography::Role::callout);
    font.setWeight(QFont::Normal);
    return font;
}

qreal CodeTextView::tabStopDistance()
{
    return tabColumns * QFontMetricsF(textFont()).horizontalAdvance(QLatin1Char(' '));
}

// A document carries its own wrap mode and tab stops, so prepare() gives it these; they have to
// agree with what the constructor sets on the text area.
QTextOption CodeTextView::textOption(bool wraps)
{
    QTextOption option;
    option.setWrapMode(wraps ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    option.setTabStopDistance(tabStopDistance());
    return option;
}

QPlainTextEdit *CodeTextView::textArea() const
{
    return m_area;
}

bool CodeTextView::isTextShown() const
{
    // False from setText() until the matching apply(). In that time the text area still holds the
    // old text, and its positions do not fit m_text.
    return m_shownGeneration == m_generation;
}

void CodeTextView::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    ++m_generation;
    prepare();
}

void CodeTextView::prepare()
{
    // The worker gets copies of all it needs and never touches the view, which may change or be
    // destroyed meanwhile.
    const int generation = m_generation;
    const QString text = m_text;
    const QFont font = textFont();
    const QTextOption option = textOption(m_wraps);
    m_preparing.setFuture(PreviewThreads::run([generation, text, font, option] {
        auto prepared = std::make_shared<Prepared>();
        prepared->generation = generation;
        prepared->display = std::make_shared<const DisplayText>(DisplayText::build(text));
        auto document = std::make_unique<QTextDocument>();
        document->setUndoRedoEnabled(false);
        document->setDefaultFont(font);
        document->setDefaultTextOption(option);
        document->setDocumentMargin(inset);
        document->setPlainText(prepared->display->text);
        // An object can be given away just by the thread it lives in, so the worker detaches the
        // document here; without a thread, it can then be pulled into the UI thread by apply().
        document->moveToThread(nullptr);
        prepared->document = std::move(document);
        return prepared;
    }));
}

void CodeTextView::apply(const std::shared_ptr<Prepared> &prepared)
{
    if (!prepared || prepared->generation != m_generation)
        return;
    // From here the Qt parent owns the document. The thread change comes first, because parent and
    // child must live in the same thread.
    QTextDocument *document = prepared->document.release();
    document->moveToThread(thread());
    document->setParent(this);
    // QPlainTextEdit accepts a document only with this kind of layout.
    document->setDocumentLayout(new QPlainTextDocumentLayout(document));
    QTextDocument *previous = m_document;
    m_document = document;
    m_display = prepared->display;
    m_area->setDocument(document);
    // Deleted after setDocument(), when the text area no longer uses it.
    delete previous;
    // Set before search(), which gives up while the text does not count as shown.
    m_shownGeneration = m_generation;
    if (isFinding())
        search();
    emit textShown();
}

QString CodeTextView::selectedText() const
{
    if (!m_display || !isTextShown())
        return QString();
    const QTextCursor cursor = m_area->textCursor();
    // Both ends are mapped back before cutting from m_text, so the copy holds the original
    // characters. Without a selection the ends are equal and the result is empty.
    const qsizetype from = m_display->toOriginal(cursor.selectionStart());
    const qsizetype to = m_display->toOriginal(cursor.selectionEnd());
    return m_text.mid(from, to - from);
}

void CodeTextView::openFind()
{
    findBar()->open();
    // Closing the bar cleared the matches, so they are looked up again even if the query is
    // unchanged.
    search();
}

bool CodeTextView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_area &&
        (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool find = key->matches(QKeySequence::Find);
        const bool escape = key->key() == Qt::Key_Escape && isFinding();
        if (find || escape) {
            // Claim the key before a window-wide shortcut does.
            key->accept();
            // Accepting the ShortcutOverride makes Qt deliver the key as a KeyPress; acting on
            // that event alone keeps one press from acting twice.
            if (event->type() == QEvent::KeyPress) {
                if (find)
                    openFind();
                else
                    m_findBar->dismiss();
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CodeTextView::search()
{
    // Raised even when there is nothing to search, so that an earlier search still running is
    // dropped.
    const int generation = ++m_searchGeneration;
    const QString query = m_findBar ? m_findBar->query() : QString();
    if (query.isEmpty() || !isTextShown()) {
        m_matches = {};
        m_current = -1;
        if (m_findBar)
            m_findBar->clearMatches();
        return;
    }
    const QString text = m_text;
    m_searching.setFuture(PreviewThreads::run([generation, text, query] {
        Matches matches;
        matches.generation = generation;
        matches.length = query.size();
        qsizetype from = 0;
        while (true) {
            const qsizetype found = text.indexOf(query, from, Qt::CaseInsensitive);
            if (found < 0)
                break;
            // Checked before storing, so "more" means that at least one match beyond the limit
            // exists; exactly maxMatches matches leave it false.
            if (qsizetype(matches.starts.size()) == maxMatches) {
                matches.more = true;
                break;
            }
            matches.starts.push_back(found);
            // Moves on by one character, not by the query's length, so overlaps count: "aa" in
            // "aaaa" is found at 0, 1 and 2.
            from = found + 1;
        }
        return matches;
    }));
}

void CodeTextView::applyMatches(const Matches &matches)
{
    if (matches.generation != m_searchGeneration || !isFinding())
        return;
    m_matches = matches;
    m_current = -1;
    if (m_matches.starts.empty()) {
        m_findBar->setMatches(0, 0);
        return;
    }
    // Stay on the match at the selection while the query grows, else take the next one after it.
    const qsizetype anchor = m_display ? m_display->toOriginal(m_area->textCursor().selectionStart()) : 0;
    // The starts are in ascending order, as the search runs forward. With starts 4, 20 and 31, an
    // anchor of 20 picks index 1, 25 picks index 2, and 40 wraps to index 0.
    const auto at = std::lower_bound(m_matches.starts.begin(), m_matches.starts.end(), anchor);
    selectMatch(at == m_matches.starts.end() ? 0 : qsizetype(at - m_matches.starts.begin()));
}

void CodeTextView::step(int direction)
{
    const qsizetype count = qsizetype(m_matches.starts.size());
    if (count == 0)
        return;
    // Adding count before the second remainder keeps the index from going negative: with 3
    // matches, stepping back from 0 gives -1, then 2, and stepping on from 2 gives 0. With no
    // current match, either direction picks the first.
    selectMatch(((m_current < 0 ? 0 : m_current + direction) % count + count) % count);
}

void CodeTextView::selectMatch(qsizetype index)
{
    m_current = index;
    const qsizetype start = m_matches.starts[size_t(index)];
    QTextCursor cursor(m_area->document());
    cursor.setPosition(int(m_display->toDisplay(start)));
    // The anchor stays at the start of the match, so selectionStart() gives applyMatches() the
    // same match while the query grows.
    cursor.setPosition(int(m_display->toDisplay(start + m_matches.length)), QTextCursor::KeepAnchor);
    m_area->setTextCursor(cursor);
    // In the middle of the area, where the eye looks, rather than cut at its bottom edge.
    m_area->ensureCursorVisible();
    m_area->centerCursor();
    // The bar is given a position counted from 1; setMatches(0, 0) stands for no match.
    m_findBar->setMatches(index + 1, qsizetype(m_matches.starts.size()), m_matches.more);
}
