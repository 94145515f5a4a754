/*
 * Keeps the shared play, loop, position, length and failure state in step with a player that may
 * be absent. User actions command the player first and then record the outcome here, while the
 * timer copies the player's position back. Setters return early on an unchanged value, which also
 * stops a control and this object from notifying each other in circles.
 */
#include "previews/lottie/LottiePlayback.h"

#include <QString>

#include <cmath>
#include <limits>

namespace {

LottiePlayer::LoopMode modeFor(bool loop)
{
    return loop ? LottiePlayer::LoopMode::loop : LottiePlayer::LoopMode::playOnce;
}

// Rounds half away from zero (or truncates) into a 64-bit integer, stopping at its ends.
qint64 toInteger(double value, bool round)
{
    if (!std::isfinite(value))
        return std::isnan(value) ? 0
               : value > 0       ? std::numeric_limits<qint64>::max()
                                 : std::numeric_limits<qint64>::min();
    const double whole = round ? std::round(value) : std::trunc(value);
    constexpr double limit = 9223372036854775807.0;
    if (whole >= limit)
        return std::numeric_limits<qint64>::max();
    if (whole <= -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(whole);
}

} // namespace

LottiePlayback::LottiePlayback(QObject *parent) : QObject(parent) {}

void LottiePlayback::setView(LottiePlayer *view)
{
    m_view = view;
}

void LottiePlayback::setTotalFrames(double frames)
{
    if (frames == m_totalFrames)
        return;
    // The new value is stored before the signal goes out, because listeners read it back through
    // the getter.
    m_totalFrames = frames;
    emit totalFramesChanged(frames);
}

void LottiePlayback::setFailed(bool failed)
{
    if (failed == m_failed)
        return;
    m_failed = failed;
    emit failedChanged(failed);
}

void LottiePlayback::setPlaying(bool playing)
{
    if (playing == m_playing)
        return;
    m_playing = playing;
    emit playingChanged(playing);
}

void LottiePlayback::setProgress(double progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    emit progressChanged(progress);
}

void LottiePlayback::storeLoop(bool loop)
{
    if (loop == m_loop)
        return;
    m_loop = loop;
    emit loopChanged(loop);
}

void LottiePlayback::startRun(LottiePlayer::LoopMode mode)
{
    // The player holds the callback and may outlive this object, so the callback keeps a weak
    // pointer.
    QPointer<LottiePlayback> self(this);
    // Starting a run cuts short the one in progress, whose callback then gets false; `playing`
    // therefore stays set across a change of mode.
    m_view->play(m_view->currentProgress(), 1.0, mode, [self](bool finished) {
        if (finished && self)
            self->setPlaying(false);
    });
}

void LottiePlayback::togglePlay()
{
    if (!m_view)
        return;
    if (m_view->isAnimationPlaying()) {
        m_view->pause();
        setPlaying(false);
        return;
    }
    // At the end of a once-only run, play starts over (0.999: the last position read may fall just short).
    if (!m_loop && m_progress >= 0.999)
        m_view->setCurrentProgress(0);
    startRun(modeFor(m_loop));
    setPlaying(true);
}

void LottiePlayback::setLoop(bool loop)
{
    // The choice is recorded even without a player, so a later run still picks it up.
    storeLoop(loop);
    if (!m_view)
        return;
    m_view->setLoopMode(modeFor(loop));
    // A new loop mode does not touch a run already under way, so that run is replaced by one
    // starting at the current position.
    if (m_playing)
        startRun(m_view->loopMode());
}

void LottiePlayback::scrub(double progress)
{
    if (m_view)
        m_view->pause();
    setPlaying(false);
    if (m_view)
        m_view->setCurrentProgress(progress);
    setProgress(progress);
}

void LottiePlayback::tick()
{
    // While paused the stored position is left alone, so a scrubbed value is not overwritten.
    if (m_view && m_playing)
        setProgress(m_view->realtimeProgress());
}

QString LottiePlayback::frameCounterText(double totalFrames, double progress)
{
    // Written as a negation so that NaN is turned away too.
    if (!(totalFrames > 0))
        return QString();
    // The position is rounded but the length truncated: 120.4 frames at 0.33 is 39.732, shown as
    // "40 / 120".
    return QString::number(toInteger(totalFrames * progress, true)) + QStringLiteral(" / ") +
           QString::number(toInteger(totalFrames, false));
}
