#include "widgets/LoadingView.h"

#include "widgets/Theme.h"

#include <QPainter>
#include <QTimer>

namespace {

constexpr int ringSide = 28;

} // namespace

LoadingView::LoadingView(QWidget *parent) : QWidget(parent), m_timer(new QTimer(this))
{
    setAccessibleName(QStringLiteral("Loading"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(ringSide, ringSide);
    m_timer->setInterval(50);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 18) % 360;
        update(QRect(rect().center() - QPoint(ringSide, ringSide), QSize(2 * ringSide, 2 * ringSide)));
    });
}

bool LoadingView::isSpinning() const
{
    return m_timer->isActive();
}

void LoadingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void LoadingView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

void LoadingView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = 3;
    QRectF ring(0, 0, ringSide - 2 * pen, ringSide - 2 * pen);
    ring.moveCenter(QRectF(rect()).center());
    painter.setPen(QPen(Theme::primary(palette(), 0.1), pen));
    painter.drawEllipse(ring);
    painter.setPen(
        QPen(Theme::text(palette(), Theme::Emphasis::secondary), pen, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(ring, -m_angle * 16, 100 * 16);
}
