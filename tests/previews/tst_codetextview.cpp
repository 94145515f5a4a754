/*
 * Checks how text is turned into display lines of limited length, with positions mapped both ways,
 * and then the widget that shows those lines. The conversion is tested directly on strings. Widget
 * tests that look at the shown text first wait until the view reports it, then drive the text area
 * or the find bar with cursors and key presses. Selections and copies are compared with the
 * original text, so breaks added for display must not leak out.
 */
#include "previews/CodeTextView.h"
#include "previews/DisplayText.h"
#include "previews/FindBar.h"
#include "previews/PreviewThreads.h"

#include "PreviewTestSupport.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QThreadPool>
#include <QtTest/QtTest>

namespace {

// A line of minified code: no line feed, few spaces.
QString minified(qsizetype size)
{
    const QString piece = QStringLiteral("var a=function(b){return b+1},c={d:[1,2,3]};");
    QString text;
    text.reserve(size);
    // Whole pieces of 44 characters overshoot the size, so the tail is cut off: for 500000, 11364
    // pieces make 500016 and the last 16 characters go.
    while (text.size() < size)
        text += piece;
    text.truncate(size);
    return text;
}

// Keeps the event loop running while it polls, so results queued for the GUI thread can arrive; a
// blocking wait would hold them back.
void waitShown(CodeTextView &view)
{
    QTRY_VERIFY_WITH_TIMEOUT(view.isTextShown(), 20000);
}

} // namespace

class TestCodeTextView : public QObject {
    Q_OBJECT

public:
    // QTEST_MAIN calls this before it creates the application object, so the isolation is in place
    // when the application starts.
    static void initMain() { isolatePreviewTest(); }

private slots:
    // --- the display lines and the way back

    void displayTextMapsBothWays_data()
    {
        // maxBlock is the longest display line allowed, in UTF-16 units. cuts counts only the
        // breaks that the original doesn't have.
        QTest::addColumn<QString>("original");
        QTest::addColumn<qsizetype>("maxBlock");
        QTest::addColumn<QString>("display");
        QTest::addColumn<qsizetype>("cuts");

        QTest::newRow("empty") << QString() << qsizetype(16) << QString() << qsizetype(0);
        QTest::newRow("line feeds") << QStringLiteral("a\nb\n") << qsizetype(16) << QStringLiteral("a\nb\n")
                                    << qsizetype(0);
        // U+2029 is a break as well. CR LF shrinks from two units to one, so "d" sits at 7 in the
        // original but at 6 on display.
        QTest::newRow("CR LF and lone CR become one break each")
            << QStringLiteral("a\r\nb\rc\u2029d") << qsizetype(16) << QStringLiteral("a\nb\nc\nd")
            << qsizetype(0);
        // With no better place to break, 40 characters split as 16 + 16 + 8. The two added breaks
        // make the display text 42 long.
        QTest::newRow("long line cut hard")
            << QString(40, QLatin1Char('x')) << qsizetype(16)
            << QString(16, QLatin1Char('x')) + QLatin1Char('\n') + QString(16, QLatin1Char('x')) +
                   QLatin1Char('\n') + QString(8, QLatin1Char('x'))
            << qsizetype(2);
        // The comma comes before the limit is reached, so the line ends right after it and the b's
        // move down whole.
        QTest::newRow("cut after punctuation near the limit")
            << QStringLiteral("aaaaaaaaaaaaaa,bbbbbbbbbb") << qsizetype(16)
            << QStringLiteral("aaaaaaaaaaaaaa,\nbbbbbbbbbb") << qsizetype(1);
        // The emoji takes two UTF-16 units, at 15 and 16. A cut at the limit of 16 would split it,
        // so the line ends one unit early.
        QTest::newRow("surrogate pair stays whole")
            << QString(15, QLatin1Char('x')) + QStringLiteral("\U0001F600yy") << qsizetype(16)
            << QString(15, QLatin1Char('x')) + QStringLiteral("\n\U0001F600yy") << qsizetype(1);
        // QTextDocument uses these two code points internally to mark frames. Swapping each for
        // one replacement character keeps all positions unchanged.
        QTest::newRow("frame markers replaced") << QStringLiteral("a\uFDD0b\uFDD1") << qsizetype(16)
                                                << QStringLiteral("a\uFFFDb\uFFFD") << qsizetype(0);
    }

    void displayTextMapsBothWays()
    {
        QFETCH(QString, original);
        QFETCH(qsizetype, maxBlock);
        QFETCH(QString, display);
        QFETCH(qsizetype, cuts);

        const DisplayText text = DisplayText::build(original, maxBlock);
        QCOMPARE(text.text, display);
        QCOMPARE(text.cutCount(), cuts);
        // Every display line holds its original characters one for one.
        for (qsizetype line = 0; line < text.lineCount(); ++line) {
            // Where this display line starts in each text. For the row of 40 x's the pairs are
            // 0/0, 17/16 and 34/32: each cut shifts the display by one more.
            const qsizetype d = text.displayStarts[size_t(line)];
            const qsizetype o = text.originalStarts[size_t(line)];
            // The unit before the next line's start is the break, which has no one-to-one partner
            // and is left out. The last line has no break and runs to the end of the text.
            const qsizetype end =
                line + 1 < text.lineCount() ? text.displayStarts[size_t(line + 1)] - 1 : text.text.size();
            for (qsizetype i = 0; i < end - d; ++i) {
                const QChar shown = text.text[d + i];
                // A replacement character passes here whatever it replaced; the comparison with
                // the whole expected text above has already settled where one may stand.
                QVERIFY(shown == original[o + i] || shown == QChar::ReplacementCharacter);
                QCOMPARE(text.toOriginal(d + i), o + i);
                QCOMPARE(text.toDisplay(o + i), d + i);
            }
        }
        // Selecting everything maps back to everything.
        QCOMPARE(text.toOriginal(0), qsizetype(0));
        QCOMPARE(text.toOriginal(text.text.size()), original.size());
        QCOMPARE(text.toDisplay(original.size()), text.text.size());
    }

    void lineBreakPositionsMapToTheLineEnd()
    {
        // Original positions: a0 b1 CR2 LF3 c4 d5. Display positions: a0 b1 break2 c3 d4.
        const DisplayText text = DisplayText::build(QStringLiteral("ab\r\ncd"));
        // Inside CR LF: the end of "ab".
        QCOMPARE(text.toDisplay(3), qsizetype(2));
        // The display break between the lines selects the whole CR LF.
        QCOMPARE(text.toOriginal(2), qsizetype(2));
        QCOMPARE(text.toOriginal(3), qsizetype(4));
    }

    // --- the text area

    void readOnlySelectableMonospaced()
    {
        // The second argument decides wrapping: true gives WidgetWidth here, false gives NoWrap
        // for the dump below.
        CodeTextView view(QStringLiteral("hello\nworld"), true);
        view.resize(400, 300);
        view.show();
        waitShown(view);
        QPlainTextEdit *area = view.textArea();
        QVERIFY(area->isReadOnly());
        QVERIFY(area->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(area->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        QCOMPARE(area->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        QCOMPARE(area->font().pointSizeF(), 12.0);
        QCOMPARE(area->document()->documentMargin(), qreal(CodeTextView::inset));
        QCOMPARE(area->lineWrapMode(), QPlainTextEdit::WidgetWidth);

        // Typing needs the focus to reach the area at all; with it, neither letters nor Backspace
        // may change the text.
        area->setFocus();
        QTest::keyClicks(area, QStringLiteral("xyz"));
        QTest::keyClick(area, Qt::Key_Backspace);
        QCOMPARE(area->toPlainText(), QStringLiteral("hello\nworld"));

        // Wrapping and scroll bar policy are read straight after construction, so they must not
        // depend on the text having arrived.
        CodeTextView dump(QStringLiteral("00000000  00"), false);
        QCOMPARE(dump.textArea()->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(dump.textArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    }

    void copyTakesTheTextAsGiven()
    {
        // A cut line and CR LF breaks: the clipboard gets neither the cut nor a changed break.
        const QString original = minified(3 * DisplayText::defaultMaxBlock) + QStringLiteral("\r\nend\r\n");
        CodeTextView view(original, true);
        view.resize(500, 400);
        view.show();
        waitShown(view);
        // Without cuts there would be exactly three blocks: the long line, "end" and the empty one
        // after the last break. More than three proves that the long line was cut.
        QVERIFY(view.textArea()->document()->blockCount() > 3);

        view.textArea()->selectAll();
        QCOMPARE(view.selectedText(), original);
        view.textArea()->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), original);

        // A selection across a cut.
        QTextCursor cursor(view.textArea()->document());
        // A block's length includes its separator, so one less is the position of the cut. The
        // first line starts at 0 in both texts, so the same number is valid in the original.
        const int cutAt = view.textArea()->document()->firstBlock().length() - 1;
        // Covers 11 display positions: five characters, the added break and five more. Only the 10
        // real characters may reach the clipboard.
        cursor.setPosition(cutAt - 5);
        cursor.setPosition(cutAt + 6, QTextCursor::KeepAnchor);
        view.textArea()->setTextCursor(cursor);
        view.textArea()->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), original.mid(cutAt - 5, 10));
    }

    void setTextReplacesOnlyWhenDifferent()
    {
        QString text;
        // Enough lines that the view can scroll to 150 at this height.
        for (int i = 0; i < 400; ++i)
            text += QStringLiteral("line %1\n").arg(i);
        CodeTextView view(text, true);
        view.resize(400, 300);
        view.show();
        waitShown(view);
        QPlainTextEdit *area = view.textArea();
        QTextCursor cursor(area->document());
        cursor.setPosition(100);
        cursor.setPosition(120, QTextCursor::KeepAnchor);
        area->setTextCursor(cursor);
        area->verticalScrollBar()->setValue(150);
        const QTextDocument *document = area->document();

        // Setting equal text must be a no-op: it counts as shown without any wait, and document,
        // selection and scroll position all stay.
        view.setText(text);
        QVERIFY(view.isTextShown());
        QCOMPARE(area->document(), document);
        QCOMPARE(area->textCursor().selectionStart(), 100);
        QCOMPARE(area->textCursor().selectionEnd(), 120);
        QCOMPARE(area->verticalScrollBar()->value(), 150);

        // The spy is set up before the change so that it can't miss the signal. wait() only counts
        // signals that arrive while it runs, so the new text has to be shown from the event loop,
        // not inside setText(). text() returns the new value at once.
        QSignalSpy shown(&view, &CodeTextView::textShown);
        view.setText(QStringLiteral("other"));
        QCOMPARE(view.text(), QStringLiteral("other"));
        QVERIFY(shown.wait(20000));
        QCOMPARE(area->toPlainText(), QStringLiteral("other"));
    }

    void lastOfQuickChangesWins()
    {
        // Three texts are set without the event loop running in between. The long first one may
        // finish late, and must neither replace "third" nor make the view report itself as shown
        // too early.
        CodeTextView view(minified(500000), true);
        view.setText(QStringLiteral("second"));
        view.setText(QStringLiteral("third"));
        waitShown(view);
        QCOMPARE(view.textArea()->toPlainText(), QStringLiteral("third"));
    }

    // --- finding

    void findBarCountsAndSteps()
    {
        // Three matches that differ in case, with a CR LF before the last one, so its display
        // position differs from its original position.
        const QString text = QStringLiteral("Needle one\nhay needle two\r\nhay hay NEEDLE three");
        CodeTextView view(text, true);
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        waitShown(view);
        FindBar *bar = view.findBar();
        QVERIFY(!bar->isVisible());

        view.textArea()->setFocus();
        QTest::keyClick(view.textArea(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(bar->isVisible());
        QVERIFY(bar->field()->hasFocus());

        QTest::keyClicks(bar->field(), QStringLiteral("needle"));
        // The count may arrive after the typing, hence the retry. Steps with Return are checked
        // without one, so they must take effect at once.
        QTRY_COMPARE(bar->status(), QStringLiteral("1 of 3"));
        QCOMPARE(view.selectedText(), QStringLiteral("Needle"));

        QTest::keyClick(bar->field(), Qt::Key_Return);
        QCOMPARE(bar->status(), QStringLiteral("2 of 3"));
        QCOMPARE(view.selectedText(), QStringLiteral("needle"));
        QTest::keyClick(bar->field(), Qt::Key_Return);
        QCOMPARE(view.selectedText(), QStringLiteral("NEEDLE"));
        QTest::keyClick(bar->field(), Qt::Key_Return);
        QCOMPARE(bar->status(), QStringLiteral("1 of 3")); // wraps around
        QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(bar->status(), QStringLiteral("3 of 3"));

        // Growing the query keeps the current match while it still matches.
        QTest::keyClicks(bar->field(), QStringLiteral(" th"));
        // Of the three matches only "NEEDLE three" goes on with " th". It was the third and
        // becomes the only one, and the selection grows from 6 to 9 characters.
        QTRY_COMPARE(bar->status(), QStringLiteral("1 of 1"));
        QCOMPARE(view.selectedText(), QStringLiteral("NEEDLE th"));

        QTest::keyClicks(bar->field(), QStringLiteral("x"));
        QTRY_COMPARE(bar->status(), QStringLiteral("No matches"));

        // Escape has to give the focus back to the text, or the keyboard would be left with a
        // hidden field.
        QTest::keyClick(bar->field(), Qt::Key_Escape);
        QVERIFY(!bar->isVisible());
        QVERIFY(view.textArea()->hasFocus());
        QCOMPARE(view.textArea()->toPlainText(),
                 QStringLiteral("Needle one\nhay needle two\nhay hay NEEDLE three"));
    }

    void findsAcrossCuts()
    {
        // A match that spans a cut of a long line is found and selected whole.
        const qsizetype cut = DisplayText::defaultMaxBlock;
        QString text(3 * cut, QLatin1Char('x'));
        // Puts "mar" at the end of the first display line and "ker" at the start of the second.
        // Six characters replace six, so the cut stays where it was.
        text.replace(cut - 3, 6, QStringLiteral("marker"));
        CodeTextView view(text, true);
        view.resize(500, 300);
        view.show();
        waitShown(view);
        view.openFind();
        QTest::keyClicks(view.findBar()->field(), QStringLiteral("marker"));
        QTRY_COMPARE(view.findBar()->status(), QStringLiteral("1 of 1"));
        QCOMPARE(view.selectedText(), QStringLiteral("marker"));
    }

    void resultsAfterTheViewIsGoneGoNowhere()
    {
        auto *view = new CodeTextView(minified(1000000), true);
        view->show();
        delete view;
        // The order matters: first let running work finish, then deliver what it queued for the
        // deleted view, then run deferred deletions, which processEvents() leaves alone. Nothing
        // is compared; the test passes if none of this touches the dead view.
        PreviewThreads::pool()->waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

QTEST_MAIN(TestCodeTextView)
#include "tst_codetextview.moc"
