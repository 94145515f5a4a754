#pragma once

#include <QWidget>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QSlider;
class QToolButton;

// The controls under a media preview: play and pause, the position with the elapsed and the total
// time, the volume with a mute toggle, and for video a full-screen toggle. It follows the player and
// drives it; it never starts playback on its own.
class MediaTransportBar : public QWidget {
    Q_OBJECT

public:
    MediaTransportBar(QMediaPlayer *player, QAudioOutput *audio, QWidget *parent = nullptr);

    // "m:ss", or "h:mm:ss" from an hour on; with `tenths` "m:ss.t", rounded to the nearest tenth.
    static QString timeText(qint64 milliseconds, bool tenths = false);
    // Media shorter than a second show their times in tenths: an interface sound would otherwise read
    // 0:00 as if it were empty.
    static constexpr qint64 tenthsBelow = 1000;

    QToolButton *playButton() const { return m_play; }
    QSlider *positionSlider() const { return m_position; }
    QLabel *elapsedLabel() const { return m_elapsed; }
    QLabel *totalLabel() const { return m_total; }
    QToolButton *muteButton() const { return m_mute; }
    QSlider *volumeSlider() const { return m_volume; }
    QToolButton *fullScreenButton() const { return m_fullScreen; }

    void setFullScreenShown(bool shown);
    void setFullScreenActive(bool active);

signals:
    void fullScreenToggled();

private:
    void showPosition(qint64 position);
    void showDuration(qint64 duration);
    void refreshIcons();

    QMediaPlayer *m_player;
    QAudioOutput *m_audio;
    QToolButton *m_play;
    QLabel *m_elapsed;
    QSlider *m_position;
    QLabel *m_total;
    QToolButton *m_mute;
    QSlider *m_volume;
    QToolButton *m_fullScreen;
    bool m_fullScreenActive = false;
    bool m_tenths = false;
};
