#pragma once

#include "previews/image/DecodedImage.h"

#include <QPixmap>
#include <QWidget>

class QTimer;

// Shows a decoded image scaled down to fit the view, keeping its proportions (never enlarged: a smaller
// image keeps its size, centred), and plays an animation's frames with their own delays and loop count.
// It asks for little space, so a layout may make it smaller than the image.
class AnimatedImageView : public QWidget {
    Q_OBJECT

public:
    explicit AnimatedImageView(QWidget *parent = nullptr);

    void setImage(DecodedImage image);
    const DecodedImage &image() const { return m_image; }

    int currentFrame() const { return m_frame; }
    bool isPlaying() const;
    // Where the image is drawn, in the view's coordinates.
    QRect imageRect() const;

    QSize sizeHint() const override;

signals:
    void frameChanged(int frame);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void advance();
    void scheduleNext();
    void scaleInBackground(const QImage &frame, QSize pixels, qreal ratio);

    DecodedImage m_image;
    int m_frame = 0;
    int m_roundsLeft = 0;
    QTimer *m_timer;
    // The current still scaled to the last drawn size, so that a large image is scaled once, not on
    // every paint.
    QPixmap m_scaled;
    QSize m_scaledFor;
    QSize m_scalingFor;    // the size a background scaling is under way for
    quint64 m_scaling = 0; // the latest scaling job; results of older ones are dropped
};
