/*
 * Wraps an rlottie animation: load() parses a document into a shared instance, and render() draws
 * the frame at a given progress into a new image of the size fittedSize() works out. Renders of
 * one instance are serialized by a mutex.
 */
#include "previews/lottie/LottieAnimation.h"

#include <rlottie.h>

#include <QtGlobal>

#include <algorithm>
#include <cmath>

// Defined here because the header only declares rlottie::Animation, and deleting it through the
// unique_ptr needs the whole type.
LottieAnimation::~LottieAnimation() = default;

std::shared_ptr<LottieAnimation> LottieAnimation::load(const LottieSource::Animation &source)
{
    // No cache: documents come from packages, and the renderer's cache is shared by the whole process.
    std::unique_ptr<rlottie::Animation> animation = rlottie::Animation::loadFromData(
        std::string(source.json.constData(), static_cast<size_t>(source.json.size())), std::string(),
        std::string(), false);
    if (!animation)
        return nullptr;
    size_t width = 0;
    size_t height = 0;
    animation->size(width, height);
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<LottieAnimation> result(new LottieAnimation);
    result->m_animation = std::move(animation);
    result->m_startFrame = source.inPoint;
    result->m_endFrame = source.outPoint;
    result->m_frameRate = source.frameRate;
    // The sides are capped at 1048576 while still size_t, so that the conversion to int cannot
    // overflow.
    result->m_size = QSize(int(std::min<size_t>(width, 1 << 20)), int(std::min<size_t>(height, 1 << 20)));
    return result;
}

QSize LottieAnimation::fittedSize(QSize bounds) const
{
    if (bounds.isEmpty())
        return {};
    if (m_size.isEmpty())
        return bounds;
    // A 200 × 100 composition in 50 × 50 gives 50 × 25, and in 400 × 400 it is enlarged to 400 ×
    // 200.
    return m_size.scaled(bounds, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage LottieAnimation::render(double progress, QSize bounds) const
{
    const QSize size = fittedSize(bounds);
    if (size.isEmpty())
        return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    // Clamping would let NaN through, so a progress that is not finite counts as 0.
    const double position = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    const std::lock_guard lock(m_renderLock);
    rlottie::Surface surface(reinterpret_cast<uint32_t *>(image.bits()), size_t(image.width()),
                             size_t(image.height()), size_t(image.bytesPerLine()));
    m_animation->renderSync(m_animation->frameAtPos(position), surface, true);
    return image;
}
