#include "widgets/SegmentedControl.h"

#include "widgets/Theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

constexpr int outerInset = 2;   // between the control's edge and its segments
constexpr int textPadding = 12; // on each side of a label
constexpr qreal outerRadius = 7;
constexpr qreal segmentRadius = 5;

} // namespace

SegmentedControl::SegmentedControl(const QStringList &labels, QWidget *parent)
    : QWidget(parent), m_labels(labels)
{
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(labels.join(QLatin1Char('/')));
}

void SegmentedControl::setCurrent(int index)
{
    if (index < 0 || index >= m_labels.size() || index == m_current)
        return;
    m_current = index;
    update();
    emit currentChanged(index);
}

int SegmentedControl::segmentWidth(int index) const
{
    return fontMetrics().horizontalAdvance(m_labels.at(index)) + 2 * textPadding;
}

QRect SegmentedControl::segmentRect(int index) const
{
    if (index < 0 || index >= m_labels.size())
        return {};
    int left = outerInset;
    for (int i = 0; i < index; ++i)
        left += segmentWidth(i);
    return QRect(left, outerInset, segmentWidth(index), height() - 2 * outerInset);
}

QSize SegmentedControl::sizeHint() const
{
    int width = 2 * outerInset;
    for (int i = 0; i < m_labels.size(); ++i)
        width += segmentWidth(i);
    return QSize(width, fontMetrics().height() + 8 + 2 * outerInset);
}

int SegmentedControl::segmentAt(const QPoint &point) const
{
    for (int i = 0; i < m_labels.size(); ++i)
        if (segmentRect(i).contains(point))
            return i;
    return -1;
}

void SegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette colours = palette();
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Theme::primary(colours, 0.08), 1));
    painter.setBrush(Theme::primary(colours, 0.06));
    painter.drawRoundedRect(outline, outerRadius, outerRadius);

    for (int i = 0; i < m_labels.size(); ++i) {
        const QRect segment = segmentRect(i);
        const bool chosen = i == m_current;
        painter.setPen(Qt::NoPen);
        if (chosen || (i == m_hovered && isEnabled())) {
            painter.setBrush(chosen ? Theme::accent(colours) : Theme::primary(colours, 0.06));
            painter.drawRoundedRect(QRectF(segment), segmentRadius, segmentRadius);
        }
        if (chosen && hasFocus()) {
            painter.setPen(QPen(Theme::withAlpha(colours.color(QPalette::HighlightedText), 0.7), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(segment).adjusted(1.5, 1.5, -1.5, -1.5), segmentRadius - 1,
                                    segmentRadius - 1);
        }
        QColor ink = chosen ? colours.color(QPalette::HighlightedText) : colours.color(QPalette::WindowText);
        if (!isEnabled())
            ink = Theme::withAlpha(ink, 0.4);
        painter.setPen(ink);
        painter.drawText(segment, Qt::AlignCenter, m_labels.at(i));
    }
}

void SegmentedControl::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const int index = segmentAt(event->position().toPoint());
    if (index >= 0)
        setCurrent(index);
}

void SegmentedControl::mouseMoveEvent(QMouseEvent *event)
{
    const int hovered = segmentAt(event->position().toPoint());
    if (hovered != m_hovered) {
        m_hovered = hovered;
        update();
    }
    QWidget::mouseMoveEvent(event);
}

void SegmentedControl::leaveEvent(QEvent *event)
{
    m_hovered = -1;
    update();
    QWidget::leaveEvent(event);
}

void SegmentedControl::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Left)
        setCurrent(m_current - 1);
    else if (event->key() == Qt::Key_Right)
        setCurrent(m_current + 1);
    else
        QWidget::keyPressEvent(event);
}
