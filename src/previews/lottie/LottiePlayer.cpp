/*
 * Works out an animation's position from elapsed time instead of counting ticks, so late or missed
 * timer calls do not slow it down. A run remembers a start position and a start time, and the
 * position is computed from these whenever it is asked for. Pausing, suspending or ending a run
 * freezes that result in m_progress. Whatever interrupts the clock must therefore read the
 * position first and change the state afterwards.
 */
#include "previews/lottie/LottiePlayer.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace {

double clamped(double progress)
{
    // NaN would pass through std::clamp unchanged, so non-finite values go to the start.
    return std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
}

} // namespace

LottiePlayer::LottiePlayer(QObject *parent) : QObject(parent)
{
    auto elapsed = std::make_shared<QElapsedTimer>();
    elapsed->start();
    m_clock = [elapsed] { return elapsed->elapsed(); };
}

LottiePlayer::~LottiePlayer() = default;

void LottiePlayer::setClock(Clock clock)
{
    // Read on the old clock, whose start time means nothing to the new one; a counting run is then
    // rebased.
    const double position = currentProgress();
    m_clock = std::move(clock);
    if (m_running && !m_suspended) {
        m_run.startProgress = position;
        m_run.startTime = m_clock();
    }
}

void LottiePlayer::setTiming(double frames, double frameRate)
{
    m_frames = std::isfinite(frames) ? frames : 0;
    m_frameRate = std::isfinite(frameRate) ? frameRate : 0;
}

void LottiePlayer::setLoopMode(LoopMode mode)
{
    m_loopMode = mode;
}

void LottiePlayer::play()
{
    play(currentProgress(), 1.0, m_loopMode);
}

void LottiePlayer::play(double from, double to, LoopMode mode, Completion completion)
{
    // The old run is closed while m_run still holds its completion.
    if (m_running)
        endRun(false);
    m_run = Run{clamped(from), clamped(to), mode, std::move(completion), clamped(from), m_clock()};
    // A run started while suspended waits here, and resuming counts on from this value.
    m_progress = m_run.from;
    m_running = true;
    emit positionChanged();
}

void LottiePlayer::pause()
{
    if (m_running)
        endRun(false);
}

void LottiePlayer::stop()
{
    pause();
    m_progress = 0;
    emit positionChanged();
}

bool LottiePlayer::isAnimationPlaying() const
{
    return m_running && !m_suspended;
}

double LottiePlayer::currentProgress() const
{
    return m_running && !m_suspended ? positionAt(m_clock()) : m_progress;
}

void LottiePlayer::setCurrentProgress(double progress)
{
    if (m_running)
        endRun(false);
    m_progress = clamped(progress);
    emit positionChanged();
}

void LottiePlayer::setSuspended(bool suspended)
{
    if (suspended == m_suspended)
        return;
    if (suspended) {
        // Must come before the flag is set, as currentProgress() stops consulting the clock once
        // suspended.
        m_progress = currentProgress();
        m_suspended = true;
        return;
    }
    m_suspended = false;
    if (m_running) {
        // Counting restarts from the held position, so the time spent suspended is not added.
        m_run.startProgress = m_progress;
        m_run.startTime = m_clock();
    }
}

void LottiePlayer::advance()
{
    if (!m_running || m_suspended || m_run.mode != LoopMode::playOnce)
        return;
    if (positionAt(m_clock()) >= m_run.to)
        endRun(true);
}

double LottiePlayer::positionAt(qint64 now) const
{
    const double span = m_run.to - m_run.from;
    // With nothing to move through, a once-only run already stands at its end and the next
    // advance() finishes it; a loop rests at its start.
    if (m_frames <= 0 || m_frameRate <= 0 || span <= 0)
        return m_run.mode == LoopMode::playOnce ? m_run.to : m_run.from;
    // The whole animation, 0 to 1, lasts frames / frameRate seconds.
    const double moved = double(now - m_run.startTime) / 1000.0 * m_frameRate / m_frames;
    // For 120 frames at 30 per second, 1000 ms adds 0.25, so a start at 0.5 gives 0.75.
    const double position = m_run.startProgress + moved;
    if (m_run.mode == LoopMode::playOnce)
        return std::min(position, m_run.to);
    if (position <= m_run.to)
        return position;
    // Looping from 0.25 to 0.75, a raw position of 1.5 is 1.25 past the start; the remainder by
    // 0.5 is 0.25, giving 0.5.
    return m_run.from + std::fmod(position - m_run.from, span);
}

void LottiePlayer::endRun(bool finished)
{
    // Needs m_running still set, or it would return the stale stored position.
    m_progress = finished ? m_run.to : currentProgress();
    m_running = false;
    // Moved out before anything is notified, since a listener or the completion may start a new
    // run and overwrite m_run.
    Completion completion = std::move(m_run.completion);
    m_run.completion = {};
    emit positionChanged();
    if (completion)
        completion(finished);
}
