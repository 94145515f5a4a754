/*
 * Tests the read-only text view from the string mapping below it up to the find bar above it. The
 * data-driven tests at the top check the pure mapping between a given text and its display lines;
 * the others build a view, wait until its text is shown and then drive the real widgets with key
 * presses, selections and the clipboard. The waiting matters because a view accepts a text at once
 * but shows it later, so the text area can be judged after isTextShown() turns true or textShown
 * arrives. Expected copies and selections are stated in the characters of the given text, not in
 * those of the display.
 */
#include "platform/PreviewThreads.h"
#include "widgets/CodeTextView.h"
#include "widgets/DisplayText.h"
#include "widgets/FindBar.h"

#include "../previews/PreviewTestSupport.h"

#include <QApplication>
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
    // The piece is 44 characters long and full of punctuation, so a long run of it offers many
    // places for a cut after punctuation.
    const QString piece = QStringLiteral("var a=function(b){return b+1},c={d:[1,2,3]};");
    QString text;
    text.reserve(size);
    while (text.size() < size)
        text += piece;
    // The loop adds whole pieces and can overshoot by up to 43 characters: for 500000 it stops at
    // 11364 pieces, 500016 characters, and 16 are cut off again. Tests can therefore count on the
    // exact size.
    text.truncate(size);
    return text;
}

// Waits for the view's current text to be in place. The waiting runs the event loop, without which
// a result delivered as an event could not arrive.
void waitShown(CodeTextView &view)
{
    QTRY_VERIFY_WITH_TIMEOUT(view.isTextShown(), 20000);
}

} // namespace

// Qt Test runs the private slots one by one, and a slot named like another with _data appended
// supplies that test's rows. Each test builds its own view, so the order of the slots does not
// matter.
class TestCodeTextView : public QObject {
    Q_OBJECT

public:
    // Qt Test calls this static function before it creates the application object, early enough
    // for settings the application reads as it starts.
    static void initMain() { isolatePreviewTest(); }

private slots:
    // --- the display lines and the way back

    void displayTextMapsBothWays_data()
    {
        // The rows use a limit of 16 characters, small enough to write the expected display out by
        // hand. "cuts" counts the breaks added to long lines, not those the text already had.
        QTest::addColumn<QString>("original");
        QTest::addColumn<qsizetype>("maxBlock");
        QTest::addColumn<QString>("display");
        QTest::addColumn<qsizetype>("cuts");

        QTest::newRow("empty") << QString() << qsizetype(16) << QString() << qsizetype(0);
        QTest::newRow("line feeds") << QStringLiteral("a\nb\n") << qsizetype(16) << QStringLiteral("a\nb\n")
                                    << qsizetype(0);
        // Eight characters become seven. The original lines start at 0, 3, 5 and 7, the display
        // lines at 0, 2, 4 and 6, so the offset between the two changes from line to line.
        QTest::newRow("CR LF and lone CR become one break each")
            << QStringLiteral("a\r\nb\rc\u2029d") << qsizetype(16) << QStringLiteral("a\nb\nc\nd")
            << qsizetype(0);
        // With no punctuation to cut after, the lines come out as 16, 16 and 8 characters. Their
        // display starts are 0, 17 and 34, their original starts 0, 16 and 32: each cut shifts
        // what follows by one.
        QTest::newRow("long line cut hard")
            << QString(40, QLatin1Char('x')) << qsizetype(16)
            << QString(16, QLatin1Char('x')) + QLatin1Char('\n') + QString(16, QLatin1Char('x')) +
                   QLatin1Char('\n') + QString(8, QLatin1Char('x'))
            << qsizetype(2);
        // The comma stays at the end of the first line, and the run of b is kept whole on the
        // second although some of it would have fitted on the first.
        QTest::newRow("cut after punctuation near the limit")
            << QStringLiteral("aaaaaaaaaaaaaa,bbbbbbbbbb") << qsizetype(16)
            << QStringLiteral("aaaaaaaaaaaaaa,\nbbbbbbbbbb") << qsizetype(1);
        // The emoji takes two UTF-16 units, at 15 and 16. A hard cut after 16 units would part
        // them, so the line ends after 15.
        QTest::newRow("surrogate pair stays whole")
            << QString(15, QLatin1Char('x')) + QStringLiteral("\U0001F600yy") << qsizetype(16)
            << QString(15, QLatin1Char('x')) + QStringLiteral("\n\U0001F600yy") << qsizetype(1);
        // QTextDocument uses U+FDD0 and U+FDD1 internally to mark where frames begin and end, so
        // as plain text they would upset its structure. One character replaces one character,
        // which keeps all positions valid.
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
            const qsizetype d = text.displayStarts[size_t(line)];
            const qsizetype o = text.originalStarts[size_t(line)];
            // The next line's start less one is the position of the break, which is left out here
            // because it may stand for two characters (CR LF) or for none (a cut). The last line
            // has no break and runs to the end of the text.
            const qsizetype end =
                line + 1 < text.lineCount() ? text.displayStarts[size_t(line + 1)] - 1 : text.text.size();
            for (qsizetype i = 0; i < end - d; ++i) {
                const QChar shown = text.text[d + i];
                // A replacement character is accepted anywhere, since the exact display was
                // already compared above.
                QVERIFY(shown == original[o + i] || shown == QChar::ReplacementCharacter);
                QCOMPARE(text.toOriginal(d + i), o + i);
                QCOMPARE(text.toDisplay(o + i), d + i);
            }
        }
        // Selecting everything maps back to everything.
        QCOMPARE(text.toOriginal(0), qsizetype(0));
        // The end position needs its own check, as the loop covers positions of characters and not
        // the one behind the last.
        QCOMPARE(text.toOriginal(text.text.size()), original.size());
        QCOMPARE(text.toDisplay(original.size()), text.text.size());
    }

    void lineBreakPositionsMapToTheLineEnd()
    {
        // The original has a, b, CR, LF, c, d at 0 to 5, and the display has a, b, break, c, d at
        // 0 to 4. Position 3, the LF, has no display character of its own.
        const DisplayText text = DisplayText::build(QStringLiteral("ab\r\ncd"));
        // Inside CR LF: the end of "ab".
        QCOMPARE(text.toDisplay(3), qsizetype(2));
        // The display break between the lines selects the whole CR LF.
        QCOMPARE(text.toOriginal(2), qsizetype(2));
        // "c" is at 3 in the display and at 4 in the original, so the display range 2 to 3 becomes
        // the original range 2 to 4.
        QCOMPARE(text.toOriginal(3), qsizetype(4));
    }

    // --- the text area

    void readOnlySelectableMonospaced()
    {
        CodeTextView view(QStringLiteral("hello\nworld"), true);
        view.resize(400, 300);
        view.show();
        waitShown(view);
        QPlainTextEdit *area = view.textArea();
        QVERIFY(area->isReadOnly());
        QVERIFY(area->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(area->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        QCOMPARE(area->font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
        const QFontMetricsF metrics(area->font());
        // A family name alone does not show that the font in use is fixed, so a narrow and a wide
        // letter are measured as well.
        QCOMPARE(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('W')));
        // One step below the body text beside it, not a size of its own.
        QVERIFY(area->font().pointSizeF() < QApplication::font().pointSizeF());
        // With a 10 point application font, this and the check above allow sizes from 8 up to but
        // not including 10 points.
        QVERIFY(area->font().pointSizeF() >= 0.8 * QApplication::font().pointSizeF());
        QCOMPARE(area->document()->documentMargin(), qreal(CodeTextView::inset));
        QCOMPARE(area->lineWrapMode(), QPlainTextEdit::WidgetWidth);

        // Real key events are sent, because a read-only flag could be set while a key handler
        // still changed the text.
        area->setFocus();
        QTest::keyClicks(area, QStringLiteral("xyz"));
        QTest::keyClick(area, Qt::Key_Backspace);
        QCOMPARE(area->toPlainText(), QStringLiteral("hello\nworld"));

        // This view is neither shown nor waited for, so wrap mode and scroll bar policy must
        // already be right after construction.
        CodeTextView dump(QStringLiteral("00000000  00"), false);
        QCOMPARE(dump.textArea()->lineWrapMode(), QPlainTextEdit::NoWrap);
        QCOMPARE(dump.textArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    }

    // Tabs stop every 4 columns, in the text as shown (a new text brings its own document).
    void tabsStopEveryFourColumns_data()
    {
        QTest::addColumn<bool>("wraps");
        QTest::newRow("wrapping") << true;
        QTest::newRow("not wrapping") << false;
    }

    void tabsStopEveryFourColumns()
    {
        QFETCH(bool, wraps);
        CodeTextView view(QStringLiteral("first"), wraps);
        view.resize(400, 300);
        view.show();
        waitShown(view);
        // The second text is what makes this test useful: tab stops and wrap mode belong to the
        // document's text option and are lost with the document unless they are applied again.
        view.setText(QStringLiteral("<dict>\n\t<key>a</key>\n\t\t<string>b</string>\n</dict>"));
        waitShown(view);
        QPlainTextEdit *area = view.textArea();
        const qreal space = QFontMetricsF(area->font()).horizontalAdvance(QLatin1Char(' '));
        QCOMPARE(area->document()->defaultTextOption().tabStopDistance(), 4 * space);
        QCOMPARE(area->document()->defaultTextOption().wrapMode(),
                 wraps ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        // Line 1 starts with one tab, line 2 with two: their text starts 4 and 8 columns in.
        const auto indentOf = [&](int line, int tabs) {
            QTextCursor cursor(area->document()->findBlockByNumber(line));
            const int start = area->cursorRect(cursor).left();
            cursor.setPosition(cursor.block().position() + tabs);
            return area->cursorRect(cursor).left() - start;
        };
        // cursorRect() is in whole pixels while the width of a space may be fractional, hence the
        // tolerance of one pixel.
        QVERIFY(qAbs(indentOf(1, 1) - 4 * space) <= 1);
        QVERIFY(qAbs(indentOf(2, 2) - 8 * space) <= 1);
    }

    // A 16-byte hex line fits without sideways scrolling in far less than the preview's width in a
    // full-screen window.
    void hexLineFitsAFullScreenPreview()
    {
        QStringList lines;
        for (int line = 0; line < 100; ++line)
            lines << QStringLiteral(
                         "%1  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f  |................|")
                         .arg(line * 16, 8, 16, QLatin1Char('0'));
        CodeTextView dump(lines.join(QLatin1Char('\n')), false);
        dump.resize(640, 400);
        dump.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dump));
        waitShown(dump);
        // This has to come first. It shows that the lines are laid out, and the vertical bar may
        // take width from the text; before that, a horizontal maximum of 0 would prove nothing.
        QTRY_VERIFY(dump.textArea()->verticalScrollBar()->maximum() > 0);
        QCOMPARE(dump.textArea()->horizontalScrollBar()->maximum(), 0);
    }

    void copyTakesTheTextAsGiven()
    {
        // A cut line and CR LF breaks: the clipboard gets neither the cut nor a changed break.
        const QString original = minified(3 * DisplayText::defaultMaxBlock) + QStringLiteral("\r\nend\r\n");
        CodeTextView view(original, true);
        view.resize(500, 400);
        view.show();
        waitShown(view);
        // Without cuts there would be three blocks: the long line, "end" and the empty one behind
        // the last break. More than three means that the long line was cut.
        QVERIFY(view.textArea()->document()->blockCount() > 3);

        view.textArea()->selectAll();
        QCOMPARE(view.selectedText(), original);
        view.textArea()->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), original);

        // A selection across a cut.
        QTextCursor cursor(view.textArea()->document());
        // A block's length includes its separator, so one less is the position of the first cut.
        // As the first line starts at 0 in both texts, the same number is valid in the original.
        const int cutAt = view.textArea()->document()->firstBlock().length() - 1;
        cursor.setPosition(cutAt - 5);
        cursor.setPosition(cutAt + 6, QTextCursor::KeepAnchor);
        view.textArea()->setTextCursor(cursor);
        view.textArea()->copy();
        // The selection covers 11 display positions, one of which is the break added by the cut,
        // so 10 original characters are copied.
        QCOMPARE(QGuiApplication::clipboard()->text(), original.mid(cutAt - 5, 10));
    }

    void setTextReplacesOnlyWhenDifferent()
    {
        QString text;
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
        // Kept to be compared as a pointer: a rebuilt document would take the selection and the
        // scroll position with it.
        const QTextDocument *document = area->document();

        view.setText(text);
        // Checked without running the event loop, so setting the same text must not even start a
        // new preparation.
        QVERIFY(view.isTextShown());
        QCOMPARE(area->document(), document);
        QCOMPARE(area->textCursor().selectionStart(), 100);
        QCOMPARE(area->textCursor().selectionEnd(), 120);
        QCOMPARE(area->verticalScrollBar()->value(), 150);

        // The spy has to exist before setText(), otherwise an early signal would be missed.
        QSignalSpy shown(&view, &CodeTextView::textShown);
        view.setText(QStringLiteral("other"));
        // text() gives the new text at once, while the text area follows when textShown is
        // emitted.
        QCOMPARE(view.text(), QStringLiteral("other"));
        QVERIFY(shown.wait(20000));
        QCOMPARE(area->toPlainText(), QStringLiteral("other"));
    }

    void lastOfQuickChangesWins()
    {
        // The large first text probably takes the longest to prepare, so its result may arrive
        // after the later ones and must not replace them.
        CodeTextView view(minified(500000), true);
        view.setText(QStringLiteral("second"));
        view.setText(QStringLiteral("third"));
        waitShown(view);
        QCOMPARE(view.textArea()->toPlainText(), QStringLiteral("third"));
    }

    // --- finding

    void findBarCountsAndSteps()
    {
        const QString text = QStringLiteral("Needle one\nhay needle two\r\nhay hay NEEDLE three");
        CodeTextView view(text, true);
        view.resize(500, 300);
        view.show();
        // Keyboard focus and isVisible() depend on a window that is really on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        waitShown(view);
        FindBar *bar = view.findBar();
        QVERIFY(!bar->isVisible());

        view.textArea()->setFocus();
        QTest::keyClick(view.textArea(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(bar->isVisible());
        QVERIFY(bar->field()->hasFocus());

        QTest::keyClicks(bar->field(), QStringLiteral("needle"));
        // The count after typing may come with a delay and is waited for. The steps with Return
        // below are compared directly, so they must take effect within the key press.
        QTRY_COMPARE(bar->status(), QStringLiteral("1 of 3"));
        // The match ignores case, and the selection has the spelling of the text, not that of the
        // query.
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
        QTRY_COMPARE(bar->status(), QStringLiteral("1 of 1"));
        QCOMPARE(view.selectedText(), QStringLiteral("NEEDLE th"));

        QTest::keyClicks(bar->field(), QStringLiteral("x"));
        QTRY_COMPARE(bar->status(), QStringLiteral("No matches"));

        QTest::keyClick(bar->field(), Qt::Key_Escape);
        QVERIFY(!bar->isVisible());
        QVERIFY(view.textArea()->hasFocus());
        // Searching has not changed the text; its CR LF appears as a single break.
        QCOMPARE(view.textArea()->toPlainText(),
                 QStringLiteral("Needle one\nhay needle two\nhay hay NEEDLE three"));
    }

    // A match far down the text is scrolled to the middle of the area, not to its last line.
    void foundMatchIsCentred_data()
    {
        QTest::addColumn<bool>("wraps");
        QTest::newRow("wrapping") << true;
        QTest::newRow("not wrapping") << false;
    }

    void foundMatchIsCentred()
    {
        QFETCH(bool, wraps);
        QStringList lines;
        for (int line = 0; line < 300; ++line)
            lines << (line == 150 ? QStringLiteral("here is the needle")
                                  : QStringLiteral("hay %1").arg(line));
        CodeTextView view(lines.join(QLatin1Char('\n')), wraps);
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        waitShown(view);
        view.openFind();
        QTest::keyClicks(view.findBar()->field(), QStringLiteral("needle"));
        QTRY_COMPARE(view.findBar()->status(), QStringLiteral("1 of 1"));
        QPlainTextEdit *area = view.textArea();
        // The rectangle is in viewport coordinates, so it can be compared with half of the
        // viewport's height. One line height of tolerance allows for scrolling by whole lines.
        const QRect match = area->cursorRect(area->textCursor());
        const int middle = area->viewport()->height() / 2;
        QVERIFY2(
            qAbs(match.center().y() - middle) <= match.height(),
            qPrintable(
                QStringLiteral("match at %1 of %2").arg(match.center().y()).arg(area->viewport()->height())));
    }

    void findsAcrossCuts()
    {
        // A match that spans a cut of a long line is found and selected whole.
        const qsizetype cut = DisplayText::defaultMaxBlock;
        // A line of x has no punctuation, so the first cut falls at exactly the maximum length.
        // The word is written from three characters before it: "mar" ends one display line and
        // "ker" starts the next.
        QString text(3 * cut, QLatin1Char('x'));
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
        // The order matters: first the workers finish, then the events they posted are delivered,
        // then deferred deletions run, which processEvents() can leave pending. There is nothing
        // to compare; the test passes if no result reaches the deleted view.
        PreviewThreads::pool()->waitForDone();
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

// Creates the QApplication the widgets need, after calling initMain().
QTEST_MAIN(TestCodeTextView)
#include "tst_codetextview.moc"
