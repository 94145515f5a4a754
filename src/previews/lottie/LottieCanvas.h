#pragma once

#include "browser/FileNode.h"

#include <QFutureWatcher>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>

class LottieAnimation;
class LottiePlayback;
class LottiePlayer;

// Where an animation is drawn. Creating it loads the file off the UI thread and, once loaded, starts it
// playing in a loop; frames are rendered off the UI thread at the canvas's size and the latest finished
// one is painted, fitted into the canvas with its proportions kept. While its window is hidden or
// minimised the animation pauses, and it resumes when the window comes back.
class LottieCanvas : public QWidget {
    Q_OBJECT

public:
    LottieCanvas(const PackageFile &file, LottiePlayback *playback, QWidget *parent = nullptr);
    ~LottieCanvas() override;

    LottiePlayer *player() const { return m_player; }
    bool isLoaded() const { return m_animation != nullptr; }
    // The frame painted now (null until the first one is rendered).
    QImage currentFrame() const { return m_frame; }
    // Renders the player's position when it differs from the frame shown or asked for. The player
    // view's timer calls this.
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void frameShown();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void loaded(std::shared_ptr<LottieAnimation> animation);
    void render();
    void updateSuspension();

    PackageFile m_file;
    QPointer<LottiePlayback> m_playback;
    LottiePlayer *m_player;
    std::shared_ptr<LottieAnimation> m_animation;
    QFutureWatcher<std::shared_ptr<LottieAnimation>> m_loading;
    QFutureWatcher<QImage> m_rendering;
    QImage m_frame;
    double m_shownProgress = -1;
    QSize m_shownSize;
    double m_wantedProgress = -1;
    QPointer<QWidget> m_window;
};
