/*
 * Drives a real LottiePlayerView over sample animations and checks what it shows through its
 * canvas, playback, toolbar and buttons. Each test builds its own view through show(), so no view
 * state carries over to the next. Loading finishes later, in the event loop, so tests wait with
 * the QTRY macros or a signal spy before they compare. Checks placed right after a click have no
 * such wait: they need the view to update within the click itself.
 */
#include "previews/lottie/LottieCanvas.h"
#include "previews/lottie/LottiePlayback.h"
#include "previews/lottie/LottiePlayer.h"
#include "previews/lottie/LottiePlayerView.h"
#include "widgets/Checkerboard.h"
#include "widgets/PreviewToolbar.h"
#include "widgets/Theme.h"

#include "PreviewTestSupport.h"
#include "TestSupport.h"

#include <QLabel>
#include <QSlider>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest/QtTest>

#include <memory>

namespace {

// An upper bound for polling, not a delay: the waits end as soon as their condition holds, so only
// a failing test takes this long.
constexpr int patience = 20000; // ms

// Pairs a root directory with a path relative to it: "TwitterHeart.json" becomes the fixtures
// directory plus "lottie/TwitterHeart.json".
PackageFile fixture(const QString &name)
{
    return {TestSupport::fixturesDir(), QStringLiteral("lottie/") + name};
}

// Whether a strip shows its whole text or a prefix of it ending in "…".
bool endElided(const QString &shown, const QString &whole)
{
    // The size check rejects a lone "…": chopping it leaves an empty string, and every text starts
    // with that. "375×667…" passes, while a text cut in its middle fails because its last
    // character is no ellipsis.
    return shown == whole ||
           (shown.size() > 1 && shown.endsWith(QChar(0x2026)) && whole.startsWith(shown.chopped(1)));
}

// The button carries its symbol's name as a dynamic property. If it is not set, this gives an
// empty string and the comparison fails in plain words.
QString symbolOf(const QToolButton *button)
{
    return button->property("symbol").toString();
}

} // namespace

// Qt Test runs the private slots as tests, initTestCase() first. show() stands outside that
// section and so stays a helper.
class TestLottiePlayerView : public QObject {
    Q_OBJECT

    static std::unique_ptr<LottiePlayerView> show(const PackageFile &file, bool showsInfo)
    {
        auto view = std::make_unique<LottiePlayerView>(file, showsInfo);
        view->resize(600, 450);
        view->show();
        return view;
    }

private slots:
    void initTestCase()
    {
        // A skip in initTestCase() skips the whole class, so the tests below may take the fixtures
        // for granted.
        if (TestSupport::fixturesDir().isEmpty())
            QSKIP("sample files not found beside the project");
    }

    void jsonAnimationPlaysWithItsSummary()
    {
        const auto view = show(fixture("LottieLogo1.json"), true);
        QCOMPARE(view->toolbar()->info(), QStringLiteral("dotLottie")); // until the summary is read
        QTRY_COMPARE_WITH_TIMEOUT(view->toolbar()->info(),
                                  QStringLiteral("375×667 · 30 fps · 6.0s · 48 layers · Bodymovin 4.4.26"),
                                  patience);
        QTRY_VERIFY_WITH_TIMEOUT(view->canvas()->isLoaded(), patience);
        // Agrees with the summary: 179 frames at 30 fps last 5.97 seconds, shown as 6.0s.
        QCOMPARE(view->playback()->totalFrames(), 179.0);
        QVERIFY(view->playback()->playing());
        QVERIFY(view->playback()->loop());
        QCOMPARE(symbolOf(view->playButton()), QStringLiteral("pause.fill"));
        QCOMPARE(view->playButton()->toolTip(), QStringLiteral("Pause"));
        QCOMPARE(view->loopButton()->toolTip(), QStringLiteral("Loop"));
        QVERIFY(view->loopButton()->isChecked());

        // Frames arrive, fitted into the canvas with the animation's proportions, and the counter runs.
        QTRY_VERIFY_WITH_TIMEOUT(!view->canvas()->currentFrame().isNull(), patience);
        // Divides the pixel ratio out, so the frame can be compared with widget sizes on a
        // high-density screen too.
        const QSizeF frame = view->canvas()->currentFrame().deviceIndependentSize();
        // The tolerance covers rounding to whole pixels: 375 / 667 is 0.5622, and a frame of
        // 225×400 gives 0.5625.
        QVERIFY(qAbs(frame.width() / frame.height() - 375.0 / 667.0) < 0.02);
        QVERIFY(frame.height() <= view->canvas()->height() + 1);
        // The animation is running, so only the total at the end of the text can be relied on.
        QTRY_VERIFY_WITH_TIMEOUT(view->frameCounter()->text().endsWith(QStringLiteral(" / 179")), patience);
        QVERIFY(view->canvas()->geometry().top() >= 16);
        QVERIFY(qobject_cast<Checkerboard *>(view->canvas()->parentWidget()));

        // Pause shows the play symbol; the slider scrubs and leaves it paused.
        QTest::mouseClick(view->playButton(), Qt::LeftButton);
        QVERIFY(!view->playback()->playing());
        QCOMPARE(symbolOf(view->playButton()), QStringLiteral("play.fill"));
        QCOMPARE(view->playButton()->toolTip(), QStringLiteral("Play"));
        // Playing again matters for the next step: from a paused view, the check after the scrub
        // would pass even if the slider did nothing.
        QTest::mouseClick(view->playButton(), Qt::LeftButton);
        QVERIFY(view->playback()->playing());
        // Emits actionTriggered as a user's page step does; setValue() would only report a changed
        // value.
        view->slider()->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QVERIFY(!view->playback()->playing());
        QCOMPARE(symbolOf(view->playButton()), QStringLiteral("play.fill"));
        // Read back from the slider, so the expectation does not depend on how large a page step
        // is.
        const double scrubbed = double(view->slider()->value()) / LottiePlayerView::sliderSteps;
        QCOMPARE(view->playback()->progress(), scrubbed);
        QCOMPARE(view->canvas()->player()->currentProgress(), scrubbed);
        QCOMPARE(view->frameCounter()->text(), LottiePlayback::frameCounterText(179, scrubbed));

        // On and off read apart: on, the switch sits on the accent; off, nothing of the accent shows.
        const auto accentPixels = [&view] {
            // Grabbed anew on every call, so the same lambda measures the button before and after
            // the click.
            const QImage image = view->loopButton()->grab().toImage();
            const QColor accent = view->loopButton()->palette().color(QPalette::Highlight);
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    // Sums the differences of the three channels. Against an accent of (0, 122,
                    // 255), a pixel of (10, 130, 250) is 10 + 8 + 5 = 23 off and still counts; at
                    // 24 it would not.
                    const int off = qAbs(pixel.red() - accent.red()) + qAbs(pixel.green() - accent.green()) +
                                    qAbs(pixel.blue() - accent.blue());
                    count += off < 24 ? 1 : 0;
                }
            // A share rather than a count keeps the thresholds independent of button size and
            // pixel ratio.
            return double(count) / (image.width() * image.height());
        };
        QVERIFY2(accentPixels() > 0.4, qPrintable(QString::number(accentPixels())));
        QTest::mouseClick(view->loopButton(), Qt::LeftButton);
        QVERIFY(!view->playback()->loop());
        QVERIFY(!view->loopButton()->isChecked());
        QCOMPARE(view->canvas()->player()->loopMode(), LottiePlayer::LoopMode::playOnce);
        QTest::mouseMove(view->playButton()); // no hover fill on the switch
        QVERIFY2(accentPixels() < 0.05, qPrintable(QString::number(accentPixels())));
    }

    // In the browser's default preview width the summary keeps its first figures and ends in "…"; the
    // whole summary is the strip's tooltip. Wide enough, it shows whole, version included.
    void summaryShortensAtItsEnd()
    {
        const QString whole = QStringLiteral("375×667 · 30 fps · 6.0s · 48 layers · Bodymovin 4.4.26");
        const auto view = show(fixture("LottieLogo1.json"), true);
        view->resize(318, 450);
        // info() holds the whole summary even in a narrow view; only shownInfo() gives the
        // shortened text.
        QTRY_COMPARE_WITH_TIMEOUT(view->toolbar()->info(), whole, patience);
        // Lets pending layout work run, so the strip is read at its new width.
        QCoreApplication::processEvents();
        QCOMPARE(view->toolbar()->infoLabel()->toolTip(), whole);
        QString shown = view->toolbar()->shownInfo();
        QVERIFY2(endElided(shown, whole), qPrintable(shown));
        // endElided() alone would accept "3…"; this line demands that the first three figures
        // survive.
        QVERIFY2(shown.startsWith(QStringLiteral("375×667 · 30 fps · 6.0s")), qPrintable(shown));
        QVERIFY(view->rect().contains(view->toolbar()->geometry()));

        view->resize(1000, 450);
        QTRY_COMPARE(view->toolbar()->shownInfo(), whole);
    }

    void dotLottieKeepsItsStripText()
    {
        const auto view = show(fixture("animation_external_image.lottie"), true);
        // No event loop runs between show() and this line, so a signal delivered through the loop
        // cannot slip past the spy.
        QSignalSpy meta(view.get(), &LottiePlayerView::metaLoaded);
        QVERIFY(meta.wait(patience));
        // metaLoaded says that reading has ended, not that a summary was found; without one the
        // strip keeps its first text.
        QVERIFY(!view->meta().has_value());
        QCOMPARE(view->toolbar()->info(), QStringLiteral("dotLottie"));
        QTRY_VERIFY_WITH_TIMEOUT(!view->canvas()->currentFrame().isNull(), patience);
        QVERIFY(!view->showsFailure());
    }

    void unplayableFileShowsThePlaceholderUnderTheStrip()
    {
        // Declared before the view and so destroyed after it: the directory outlives its reader.
        QTemporaryDir root;
        TestSupport::writeFile(root.filePath("bad.lottie"), "PK not really");
        const auto view = show({root.path(), "bad.lottie"}, true);
        QTRY_VERIFY_WITH_TIMEOUT(view->showsFailure(), patience);
        QVERIFY(view->playback()->failed());
        const auto *placeholder = view->findChild<EmptyStateView *>();
        QVERIFY(placeholder && placeholder->isVisible());
        QCOMPARE(placeholder->title(), QStringLiteral("Can't play animation"));
        QVERIFY(view->toolbar()->isVisible());
        // A failure takes away the canvas but leaves the strip above in place.
        QVERIFY(!view->canvas()->isVisible());
    }

    void pausesWhileTheWindowIsHiddenOrMinimised()
    {
        const auto view = show(fixture("TwitterHeart.json"), false);
        // Without the info strip there is no toolbar object at all, so toolbar() may be null.
        QVERIFY(!view->toolbar());
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        // Borrowed from the canvas and kept across hiding and showing, which must therefore not
        // replace the player.
        LottiePlayer *player = view->canvas()->player();
        QTRY_VERIFY_WITH_TIMEOUT(player->isAnimationPlaying(), patience);

        view->hide();
        // Two states are kept apart: playback() holds what is wanted, the player what is running.
        // Hidden, the first stays true while the animation stands still, which is how showing the
        // view resumes it without a click.
        QVERIFY(player->isSuspended());
        QVERIFY(!player->isAnimationPlaying());
        QVERIFY(view->playback()->playing()); // the player still means to play
        view->show();
        QVERIFY(player->isAnimationPlaying());

        view->setWindowState(Qt::WindowMinimized);
        // Polled, unlike after hide(), because the window system may report a changed window state
        // later.
        QTRY_VERIFY(player->isSuspended());
        view->setWindowState(Qt::WindowNoState);
        QTRY_VERIFY(player->isAnimationPlaying());
    }

    void aGoneViewDropsItsResults()
    {
        // Destroyed while loading and rendering: the late results go nowhere.
        auto view = show(fixture("base64Test.json"), true);
        // The wait for the second view below runs the event loop, and that is when late results of
        // this one would arrive. Nothing is compared for it; the test passes by getting through.
        view.reset();
        auto again = show(fixture("base64Test.json"), true);
        QTRY_VERIFY_WITH_TIMEOUT(!again->canvas()->currentFrame().isNull(), patience);
        again.reset();
    }
};

int main(int argc, char **argv)
{
    // Comes before the application object exists; QTEST_MAIN would build that first and leave no
    // place for this call.
    isolatePreviewTest();
    QApplication app(argc, argv);
    TestLottiePlayerView test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_lottieplayerview.moc"
