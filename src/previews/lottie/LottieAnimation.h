#pragma once

#include "previews/lottie/LottieSource.h"

#include <QImage>
#include <QSize>

#include <memory>
#include <mutex>

namespace rlottie {
class Animation;
}

// A loaded Lottie animation in the renderer (rlottie). Loading parses, rendering draws one frame into an
// image; both block, so they run off the UI thread. One instance may be shared between threads: renders
// take turns.
class LottieAnimation {
public:
    ~LottieAnimation();

    // Nothing when the renderer cannot make an animation of the document.
    static std::shared_ptr<LottieAnimation> load(const LottieSource::Animation &source);

    // Frames as the document gives them ("ip" and "op"); the length is their difference.
    double startFrame() const { return m_startFrame; }
    double endFrame() const { return m_endFrame; }
    double frameRate() const { return m_frameRate; }
    // The composition's own size.
    QSize size() const { return m_size; }

    // The frame at `progress` (0 to 1), fitted into `bounds` pixels keeping its proportions; a null image
    // when `bounds` is empty.
    QImage render(double progress, QSize bounds) const;
    // The image size `render` gives for `bounds`.
    QSize fittedSize(QSize bounds) const;

private:
    LottieAnimation() = default;

    std::unique_ptr<rlottie::Animation> m_animation;
    double m_startFrame = 0;
    double m_endFrame = 0;
    double m_frameRate = 0;
    QSize m_size;
    mutable std::mutex m_renderLock;
};
