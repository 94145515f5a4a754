/*
 * Checks the status and log bar against a real AppModel. The tests create a model, wait for its
 * start-up work, attach a bar, and then act on the model or click the bar's buttons and read the
 * widgets back. Messages arrive through model.log() and the busy state through model.runBusy(),
 * while the cache figures come from files in the temporary data folder. The cache tests therefore
 * write their files before they create the model and the bar.
 */
#include "model/AppModel.h"
#include "ui/StatusLogBar.h"
#include "widgets/ClampedLabel.h"

#include "TestEnvironment.h"
#include "TestSupport.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

class TestStatusLogBar : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;

private slots:
    // Qt Test calls this before every test function and every data row. Replacing the pointer
    // deletes the previous folder, so no cached file carries over.
    void init() { m_home = TestEnvironment::freshDataFolder(); }

    void firstStart()
    {
        AppModel model;
        model.waitForBackgroundWork();
        StatusLogBar bar(&model);
        // A child widget counts as visible only while its parent is shown, so without this call
        // the isVisible() checks below would pass whatever the bar does.
        bar.show();
        QVERIFY(!bar.logView()->isVisible()); // nothing logged yet, though the log is on
        QCOMPARE(bar.logButton()->text(), QString("Hide log"));
        QVERIFY(!bar.logButton()->isEnabled());
        QCOMPARE(bar.statusLabel()->text(), QString("Idle"));
        QCOMPARE(bar.cacheLabel()->text(), QString("Cache empty"));
        QVERIFY(!bar.clearButton()->isEnabled());
        QVERIFY(!bar.busyIndicator()->isVisible());
    }

    void logAppearsAndToggles()
    {
        AppModel model;
        model.waitForBackgroundWork();
        StatusLogBar bar(&model);
        bar.show();
        model.log("first line");
        model.log("second line");
        QVERIFY(bar.logView()->isVisible());
        // An entry ends in "] " and its message; the text before the bracket is left open here.
        QVERIFY(bar.logView()->toPlainText().endsWith("] second line"));
        // One newline for two entries: it separates them, and none follows the last.
        QCOMPARE(bar.logView()->toPlainText().count('\n'), 1);
        QCOMPARE(bar.statusLabel()->text(), QString("second line"));
        QVERIFY(bar.logButton()->isEnabled());
        bar.logButton()->click();
        QVERIFY(!bar.logView()->isVisible());
        QCOMPARE(bar.logButton()->text(), QString("Log"));
        bar.logButton()->click();
        QVERIFY(bar.logView()->isVisible());
        QVERIFY(bar.logView()->maximumHeight() <= 160);
    }

    // The status row shows at most two lines: a longer status ends its second line in "…" and is whole in
    // the tooltip and the log; a short one shows as it is.
    void statusKeepsToTwoLines_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("shortened");
        // 57 characters, so the "long error" row has 7 + 12 * 57 = 691, far more than two lines
        // hold at a width of 640. "many lines" is too long by its line breaks alone, and "one long
        // word" offers no space to break at.
        const QString words = QStringLiteral("unzip: cannot find zipfile directory in one of the parts ");
        QTest::newRow("short") << QStringLiteral("Analyzed Notes \u00B7 Native") << false;
        QTest::newRow("long error") << QStringLiteral("Error: ") + words.repeated(12) << true;
        QTest::newRow("many lines") << QStringLiteral("Error: first\nsecond\nthird\nfourth") << true;
        QTest::newRow("one long word") << QStringLiteral("x").repeated(600) << true;
    }
    void statusKeepsToTwoLines()
    {
        QFETCH(QString, status);
        QFETCH(bool, shortened);
        AppModel model;
        model.waitForBackgroundWork();
        StatusLogBar bar(&model);
        bar.resize(640, 300);
        bar.show();
        // The label needs its real width before the status arrives, since the clamping depends on
        // it.
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        model.log(status);
        ClampedLabel *label = bar.statusLabel();
        QCOMPARE(label->fullText(), status);
        QVERIFY(bar.logView()->toPlainText().endsWith(status));
        // Kept as a copy, because the label's text changes when the bar is widened below.
        const QString shown = label->text();
        QCOMPARE(label->isClamped(), shortened);
        if (!shortened) {
            QCOMPARE(shown, status);
            QVERIFY(label->toolTip().isEmpty());
            return;
        }
        QCOMPARE(label->toolTip(), status);
        QVERIFY(shown.endsWith(QChar(0x2026)));
        QVERIFY(shown.count(QLatin1Char('\n')) <= 1);
        // Every line fits the label's width, so the label lays out exactly those lines, and they fit its
        // height.
        const QFontMetrics metrics(label->font());
        for (const QString &line : shown.split(QLatin1Char('\n')))
            QVERIFY2(metrics.horizontalAdvance(line) <= label->contentsRect().width(), qPrintable(line));
        QTRY_VERIFY(label->heightForWidth(label->width()) <= label->height()); // once laid out
        QVERIFY(label->height() <= 2 * metrics.lineSpacing() + 2);

        // Wider, the label shows more of a text that wraps.
        if (status.contains(QLatin1Char('\n')))
            return;
        // With more room the label either shows more characters or fits the whole status and is no
        // longer clamped.
        bar.resize(1200, 300);
        QTRY_VERIFY(label->text().size() > shown.size() || !label->isClamped());
    }

    void clearCacheAsksAndFollowsTheCache()
    {
        const QString ipas = m_home->filePath("Zentrope/ipas");
        QVERIFY(QDir().mkpath(ipas));
        // Sizes count in decimal units: 1500000 bytes read as 1.5 MB.
        QVERIFY(TestSupport::writeFile(ipas + "/one.ipa", QByteArray(1500000, 'x')));
        AppModel model;
        model.waitForBackgroundWork();
        StatusLogBar bar(&model);
        QCOMPARE(bar.cacheLabel()->text(), QString("Cache 1.5 MB \u00B7 1 file"));
        QCOMPARE(bar.cacheLabel()->toolTip(), ipas);
        QVERIFY(bar.clearButton()->isEnabled());

        QString asked;
        bar.setConfirmation([&](const QString &title, const QString &message) {
            asked = title + "|" + message;
            return false;
        });
        bar.clearButton()->click();
        QCOMPARE(asked,
                 "Clear downloaded IPAs?|Removes cached IPAs from " + ipas + ". Analysis history is kept.");
        QVERIFY(QFileInfo::exists(ipas + "/one.ipa")); // cancelled

        bar.setConfirmation([](const QString &, const QString &) { return true; });
        bar.clearButton()->click();
        // The cache is emptied off the UI thread; the bar follows once it has been.
        QTRY_COMPARE(bar.statusLabel()->text(), QString("Cache cleared"));
        QVERIFY(!QFileInfo::exists(ipas + "/one.ipa"));
        QCOMPARE(bar.cacheLabel()->text(), QString("Cache empty"));
        QVERIFY(!bar.clearButton()->isEnabled());
    }

    void busyDisablesClearing()
    {
        const QString ipas = m_home->filePath("Zentrope/ipas");
        QVERIFY(QDir().mkpath(ipas));
        QVERIFY(TestSupport::writeFile(ipas + "/a.ipa", "x"));
        AppModel model;
        model.waitForBackgroundWork();
        StatusLogBar bar(&model);
        bar.show();
        // Atomic because the operation polls it on another thread while this one sets it. It also
        // has to outlive the operation, which the wait for !model.busy() sees to.
        std::atomic<bool> release{false};
        model.runBusy("Working\u2026", [&](const StopToken &) -> Expected<AppModel::UiStep> {
            while (!release.load())
                QThread::msleep(5);
            return AppModel::UiStep();
        });
        QVERIFY(bar.busyIndicator()->isVisible());
        QVERIFY(!bar.clearButton()->isEnabled());
        release = true;
        QTRY_VERIFY(!model.busy());
        QVERIFY(bar.clearButton()->isEnabled());
        QVERIFY(!bar.busyIndicator()->isVisible());
    }
};

// Supplies main() with a QApplication and runs the private slots as tests. The .moc include is
// needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestStatusLogBar)
#include "tst_statuslogbar.moc"
