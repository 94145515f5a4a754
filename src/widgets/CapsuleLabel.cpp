/*
 * Paints a rounded fill behind the label's text, with ends of half the height.
 */
#include "CapsuleLabel.h"

#include <QPainter>

CapsuleLabel::CapsuleLabel(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setContentsMargins(8, 3, 8, 3);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void CapsuleLabel::setFill(const QColor &fill)
{
    m_fill = fill;
    update();
}

void CapsuleLabel::paintEvent(QPaintEvent *event)
{
    {
        // The block ends this painter before QLabel opens its own; a widget takes one active
        // painter at a time.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        const qreal radius = height() / 2.0;
        painter.drawRoundedRect(QRectF(rect()), radius, radius);
    }
    QLabel::paintEvent(event);
}
