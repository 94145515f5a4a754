#pragma once

#include <QObject>

#include <functional>

// The clock of a playing animation: which position is shown at which moment. It knows nothing of
// drawing; the canvas asks it for the position and renders that frame. Positions are progress values
// from 0 (the start frame) to 1 (the end frame). Time comes from a clock function, so tests drive it
// without waiting. UI thread only.
class LottiePlayer : public QObject {
    Q_OBJECT

public:
    enum class LoopMode { loop, playOnce };
    // Called once when a run ends: `finished` is true when a once-only run reached its end, false when
    // the run was cut short (paused, stopped, replaced, or a new position set).
    using Completion = std::function<void(bool finished)>;
    // Milliseconds on a monotonic clock.
    using Clock = std::function<qint64()>;

    explicit LottiePlayer(QObject *parent = nullptr);
    ~LottiePlayer() override;

    void setClock(Clock clock);

    // The animation's length in frames and its frame rate; without them (or with a length or rate of
    // zero or less) nothing moves.
    void setTiming(double frames, double frameRate);
    double frames() const { return m_frames; }

    LoopMode loopMode() const { return m_loopMode; }
    // Applies to the next run that does not name its own mode.
    void setLoopMode(LoopMode mode);

    // From the current position to the end in the player's loop mode.
    void play();
    // From `from` to `to`; in loop mode the range repeats.
    void play(double from, double to, LoopMode mode, Completion completion = {});
    // Halts where it is.
    void pause();
    // Halts and goes back to the start.
    void stop();
    bool isAnimationPlaying() const;

    // The position shown now; setting it halts a run and moves there.
    double currentProgress() const;
    void setCurrentProgress(double progress);
    // The position actually on screen at this moment.
    double realtimeProgress() const { return currentProgress(); }

    // Pause-and-restore: while suspended (the window hidden or minimised) a run holds its position and
    // reports that it is not playing; it resumes from there when no longer suspended.
    void setSuspended(bool suspended);
    bool isSuspended() const { return m_suspended; }

    // Moves time on: a once-only run that has reached its end stops there and its completion runs. The
    // view's timer calls this before it reads the position.
    void advance();

signals:
    // The shown position may have moved: a run started or ended, or the position was set.
    void positionChanged();

private:
    struct Run {
        double from = 0;
        double to = 1;
        LoopMode mode = LoopMode::loop;
        Completion completion;
        double startProgress = 0; // where the clock started counting from
        qint64 startTime = 0;
    };

    double positionAt(qint64 now) const;
    // Ends the running run at its current position, and then calls its completion.
    void endRun(bool finished);

    Clock m_clock;
    double m_frames = 0;
    double m_frameRate = 0;
    LoopMode m_loopMode = LoopMode::loop;
    double m_progress = 0; // the position while no run is counting
    bool m_running = false;
    bool m_suspended = false;
    Run m_run;
};
