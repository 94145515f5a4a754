/*
 * Plays a Lottie animation in a widget, with loading and drawing done on other threads. Once
 * loaded() has the animation it sets up the player and asks for a first frame; after that
 * refresh() advances the player and calls render() when position or size has changed. At most one
 * frame is being drawn at a time, and the finished handler starts another if the wish has moved on
 * meanwhile. Visibility and the window's state decide whether the player is suspended.
 */
#include "previews/lottie/LottieCanvas.h"

#include "platform/PreviewThreads.h"
#include "previews/lottie/LottieAnimation.h"
#include "previews/lottie/LottiePlayback.h"
#include "previews/lottie/LottiePlayer.h"
#include "previews/lottie/LottieSource.h"

#include <QEvent>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

LottieCanvas::LottieCanvas(const PackageFile &file, LottiePlayback *playback, QWidget *parent)
    : QWidget(parent), m_file(file), m_playback(playback), m_player(new LottiePlayer(this))
{
    setObjectName(QStringLiteral("lottieCanvas"));
    // Shrinks below the animation's own size whenever the layout asks.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_player->setLoopMode(LottiePlayer::LoopMode::loop);
    if (m_playback)
        m_playback->setView(m_player);

    connect(&m_loading, &QFutureWatcher<std::shared_ptr<LottieAnimation>>::finished, this,
            [this] { loaded(m_loading.result()); });
    connect(&m_rendering, &QFutureWatcher<QImage>::finished, this, [this] {
        m_frame = m_rendering.result();
        m_frame.setDevicePixelRatio(devicePixelRatioF());
        update();
        emit frameShown();
        // A position or size asked for while this frame was drawn is drawn next.
        if (m_wantedProgress != m_shownProgress || m_shownSize != size() * devicePixelRatioF())
            render();
    });
    // The watcher is connected before it gets its future, so even a load that ends at once is
    // reported.
    m_loading.setFuture(
        PreviewThreads::run([file]() -> std::shared_ptr<LottieAnimation> {
            const std::optional<LottieSource::Animation> source = LottieSource::read(file);
            return source ? LottieAnimation::load(*source) : nullptr;
        }));
}

LottieCanvas::~LottieCanvas()
{
    m_player->stop();
}

QSize LottieCanvas::sizeHint() const
{
    // Each side is limited on its own, so 1000 × 300 gives a hint of 512 × 300; painting keeps the
    // proportions anyway.
    return m_animation && !m_animation->size().isEmpty() ? m_animation->size().boundedTo(QSize(512, 512))
                                                         : QSize(200, 200);
}

QSize LottieCanvas::minimumSizeHint() const
{
    return QSize(1, 1);
}

void LottieCanvas::loaded(std::shared_ptr<LottieAnimation> animation)
{
    if (!animation) {
        // On failure m_animation stays null, which turns refresh() and render() into no-ops and
        // leaves the canvas empty.
        if (m_playback)
            m_playback->setFailed(true);
        return;
    }
    m_animation = std::move(animation);
    // A document that runs from frame 10 to frame 70 has a length of 60.
    const double frames = m_animation->endFrame() - m_animation->startFrame();
    m_player->setTiming(frames, m_animation->frameRate());
    if (m_playback)
        m_playback->setTotalFrames(frames);
    m_player->play();
    // sizeHint() now follows the animation instead of the 200 × 200 default, so the layout has to
    // ask again.
    updateGeometry();
    render();
}

void LottieCanvas::refresh()
{
    if (!m_animation)
        return;
    m_player->advance();
    const double progress = m_player->currentProgress();
    // An unchanged position in an unchanged size, as when playback is paused, costs no new frame.
    if (progress != m_shownProgress || m_shownSize != size() * devicePixelRatioF())
        render();
}

void LottieCanvas::render()
{
    if (!m_animation)
        return;
    // Noted even when a frame is under way. If 0.30 is being drawn and 0.35 is asked for, this
    // holds 0.35, and the finished handler sees the difference and calls back here.
    m_wantedProgress = m_player->currentProgress();
    // One frame at a time: while one is drawn, the newest wish waits for it.
    if (m_rendering.isRunning())
        return;
    const QSize bounds = size() * devicePixelRatioF();
    // Both values describe the frame last asked for, not yet the one on screen. They are set
    // before the check for empty bounds, so a widget without area does not look out of date at
    // each refresh.
    m_shownProgress = m_wantedProgress;
    m_shownSize = bounds;
    if (bounds.isEmpty())
        return;
    // The job shares ownership, so the animation outlives a canvas destroyed during the drawing.
    const std::shared_ptr<LottieAnimation> animation = m_animation;
    const double progress = m_wantedProgress;
    m_rendering.setFuture(PreviewThreads::run([animation, progress, bounds] {
        return animation->render(progress, bounds);
    }));
}

void LottieCanvas::paintEvent(QPaintEvent *)
{
    if (m_frame.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The frame was drawn for the current size; after a resize the old one is scaled until the new arrives.
    const QSizeF frameSize = m_frame.deviceIndependentSize();
    const QSizeF fitted = frameSize.scaled(QSizeF(size()), Qt::KeepAspectRatio);
    // A 100 × 50 frame in a 200 × 200 widget is drawn as 200 × 100, starting 50 from the top.
    const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    painter.drawImage(target, m_frame);
}

void LottieCanvas::resizeEvent(QResizeEvent *)
{
    render();
}

void LottieCanvas::showEvent(QShowEvent *)
{
    // The canvas may have moved to another window since it was last shown, so the event filter
    // moves along.
    if (window() != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window();
        m_window->installEventFilter(this);
    }
    // Comes before the refresh so that the player is already resumed when it is advanced, unless
    // the window is minimized.
    updateSuspension();
    refresh();
}

void LottieCanvas::hideEvent(QHideEvent *)
{
    updateSuspension();
}

bool LottieCanvas::eventFilter(QObject *watched, QEvent *event)
{
    // Minimizing is reported to the window and not to its children, hence the filter. The events
    // are only watched and still reach the window.
    if (watched == m_window && (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Hide ||
                                event->type() == QEvent::Show))
        updateSuspension();
    return QWidget::eventFilter(watched, event);
}

void LottieCanvas::updateSuspension()
{
    // Worked out afresh from the current state, so the events may come in any order or twice.
    m_player->setSuspended(!isVisible() || (m_window && m_window->isMinimized()));
}
