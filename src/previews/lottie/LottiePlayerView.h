#pragma once

#include "previews/lottie/LottieMeta.h"

#include "browser/FileNode.h"

#include <QFutureWatcher>
#include <QWidget>

#include <optional>

class EmptyStateView;
class LottieCanvas;
class LottiePlayback;
class PreviewToolbar;
class QLabel;
class QSlider;
class QStackedWidget;
class QTimer;
class QToolButton;

struct PreviewRequest;

// The complete animation player: an optional information strip, the canvas on a checkerboard, and a
// control bar with play/pause, a position slider, a frame counter and a loop switch. A file that cannot
// be played shows "Can't play animation" instead of canvas and controls.
class LottiePlayerView : public QWidget {
    Q_OBJECT

public:
    LottiePlayerView(const PackageFile &file, bool showsInfo, QWidget *parent = nullptr);
    // The preview host's factory of this kind (PreviewRegistry).
    static QWidget *create(const PreviewRequest &request, QWidget *parent);

    LottiePlayback *playback() const { return m_playback; }
    LottieCanvas *canvas() const { return m_canvas; }
    const std::optional<LottieMeta> &meta() const { return m_meta; }
    // Null when the view shows no strip.
    PreviewToolbar *toolbar() const { return m_toolbar; }
    QToolButton *playButton() const { return m_play; }
    QSlider *slider() const { return m_slider; }
    QLabel *frameCounter() const { return m_counter; }
    QToolButton *loopButton() const { return m_loop; }
    // The failure placeholder is showing.
    bool showsFailure() const;

    // The slider's steps between 0 and 1.
    static constexpr int sliderSteps = 10000;

signals:
    // The metadata has been read (present or not).
    void metaLoaded();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void tick();
    void showPlaying(bool playing);
    void showProgress(double progress);

    LottiePlayback *m_playback;
    PreviewToolbar *m_toolbar = nullptr;
    QStackedWidget *m_body;
    EmptyStateView *m_failure;
    LottieCanvas *m_canvas;
    QToolButton *m_play;
    QSlider *m_slider;
    QLabel *m_counter;
    QToolButton *m_loop;
    QTimer *m_timer;
    std::optional<LottieMeta> m_meta;
    QFutureWatcher<std::optional<LottieMeta>> m_metaLoading;
    bool m_showingProgress = false;
};
