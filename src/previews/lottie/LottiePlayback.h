#pragma once

#include "previews/lottie/LottiePlayer.h"

#include <QObject>
#include <QPointer>

// The playback state the canvas and the controls share: whether the animation runs, whether it loops,
// where it is, how long it is, and whether loading failed. Each property notifies only when its value
// really changes, so a paused player causes no redraws. The player is held weakly: once it is gone,
// every operation does nothing. UI thread only.
class LottiePlayback : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(bool loop READ loop NOTIFY loopChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(double totalFrames READ totalFrames NOTIFY totalFramesChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY failedChanged)

public:
    explicit LottiePlayback(QObject *parent = nullptr);

    LottiePlayer *view() const { return m_view; }
    void setView(LottiePlayer *view);

    bool playing() const { return m_playing; }
    bool loop() const { return m_loop; }
    double progress() const { return m_progress; }
    double totalFrames() const { return m_totalFrames; }
    bool failed() const { return m_failed; }

    void setTotalFrames(double frames);
    void setFailed(bool failed);

    // The play/pause button: pauses a running animation; otherwise plays from the current position to
    // the end (from the start again when a once-only run has ended there).
    void togglePlay();
    // The loop switch; a running animation continues from where it is in the new mode.
    void setLoop(bool loop);
    // The slider: pauses and moves to `progress`.
    void scrub(double progress);
    // The timer: while playing, takes the position from the player.
    void tick();

    // "60 / 120": the current frame and the whole frames; empty until the length is known.
    static QString frameCounterText(double totalFrames, double progress);

signals:
    void playingChanged(bool playing);
    void loopChanged(bool loop);
    void progressChanged(double progress);
    void totalFramesChanged(double totalFrames);
    void failedChanged(bool failed);

private:
    void setPlaying(bool playing);
    void setProgress(double progress);
    void storeLoop(bool loop);
    // A run from the player's position to the end whose natural end clears `playing`.
    void startRun(LottiePlayer::LoopMode mode);

    QPointer<LottiePlayer> m_view;
    bool m_playing = true;
    bool m_loop = true;
    double m_progress = 0;
    double m_totalFrames = 0;
    bool m_failed = false;
};
