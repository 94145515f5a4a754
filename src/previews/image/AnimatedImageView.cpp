/*
 * Paints a decoded image centred in the widget and steps through an animation with a timer.
 * scheduleNext() arms the timer for the current frame and advance() moves on and arms it again;
 * hiding the view stops the chain and showing it resumes at the same frame. A still that needs
 * another size is painted roughly at first, while a background job makes the smooth copy that
 * later paints reuse.
 */
#include "previews/image/AnimatedImageView.h"

#include "platform/BackgroundJob.h"
#include "platform/PreviewThreads.h"

#include <QFutureWatcher>
#include <QtConcurrent>

#include <QPainter>
#include <QTimer>

AnimatedImageView::AnimatedImageView(QWidget *parent) : QWidget(parent), m_timer(new QTimer(this))
{
    // Frames have delays of their own, so the timer fires once and is started anew for the next
    // frame.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &AnimatedImageView::advance);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(1, 1);
}

void AnimatedImageView::setImage(DecodedImage image)
{
    m_image = std::move(image);
    m_frame = 0;
    m_roundsLeft = m_image.loopCount;
    m_scaled = {};
    m_scaledFor = {};
    m_scalingFor = {};
    // A scaling job still running for the previous image now carries an old number, and its result
    // is dropped. The sizes cleared above matter as well: a new image of the same size would
    // otherwise be painted with the old copy.
    ++m_scaling;
    m_timer->stop();
    if (isVisible())
        scheduleNext();
    updateGeometry();
    update();
}

bool AnimatedImageView::isPlaying() const
{
    return m_timer->isActive();
}

QSize AnimatedImageView::sizeHint() const
{
    return m_image.isNull() ? QSize(1, 1) : m_image.pointSize;
}

QRect AnimatedImageView::imageRect() const
{
    if (m_image.isNull())
        return {};
    QSize size = m_image.pointSize;
    if (size.width() > width() || size.height() > height())
        size.scale(this->size(), Qt::KeepAspectRatio);
    // A 400 × 200 image in a 100 × 100 view becomes 100 × 50. A 1000 × 2 one would come to 100 ×
    // 0, so each side is kept at 1 or more.
    QRect area(QPoint(0, 0), size.expandedTo(QSize(1, 1)));
    area.moveCenter(rect().center());
    return area;
}

void AnimatedImageView::scheduleNext()
{
    if (!m_image.isAnimated())
        return;
    const bool lastFrame = m_frame == m_image.frames.size() - 1;
    // With a loop count of 1 the last frame is reached with one round left, advance() takes it
    // off, and the second time playback stops here. A count of -1 never equals 0 and plays on.
    if (lastFrame && m_roundsLeft == 0)
        return; // played as often as the file asks
    m_timer->start(m_image.delaysMs.value(m_frame, 100));
}

void AnimatedImageView::advance()
{
    if (m_frame == m_image.frames.size() - 1 && m_roundsLeft > 0)
        --m_roundsLeft;
    m_frame = (m_frame + 1) % m_image.frames.size();
    emit frameChanged(m_frame);
    update();
    scheduleNext();
}

void AnimatedImageView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_timer->isActive())
        scheduleNext();
}

void AnimatedImageView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

void AnimatedImageView::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter painter(this);
    const QRect target = imageRect();
    const QImage &frame = m_image.frames.at(m_frame);
    if (frame.size() == target.size()) {
        painter.drawImage(target, frame);
        return;
    }
    if (m_image.isAnimated()) {
        // Frames change too often to keep scaled copies; they are small as a rule.
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, frame);
        return;
    }
    const qreal ratio = devicePixelRatioF();
    // The copy is made in device pixels: a 100 × 50 target at ratio 2 needs 200 × 100.
    const QSize pixels = target.size() * ratio;
    if (m_scaledFor == pixels) {
        painter.drawPixmap(target.topLeft(), m_scaled);
        return;
    }
    // Smoothing a large picture takes longer than a frame: it is done off the UI thread, and until it
    // arrives the picture is drawn unsmoothed, which costs only the target's pixels.
    scaleInBackground(frame, pixels, ratio);
    painter.drawImage(target, frame);
}

void AnimatedImageView::scaleInBackground(const QImage &frame, QSize pixels, qreal ratio)
{
    // Repaints while the job runs ask for the same size again and must not start another one.
    if (m_scalingFor == pixels)
        return;
    m_scalingFor = pixels;
    const quint64 job = ++m_scaling;
    BackgroundJob::start(
        this, [frame, pixels] { return frame.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation); },
        [this, job, pixels, ratio](const QImage &scaled) {
            if (job != m_scaling)
                return; // another size or image came meanwhile
            m_scaled = QPixmap::fromImage(scaled);
            m_scaled.setDevicePixelRatio(ratio);
            m_scaledFor = pixels;
            update();
        });
}
