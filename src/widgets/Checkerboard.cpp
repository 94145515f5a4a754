/*
 * Tiles an area with faint squares, for the widget itself or for other painters through the static
 * paint().
 */
#include "widgets/Checkerboard.h"

#include "widgets/Theme.h"

#include <QPaintEvent>
#include <QPainter>

Checkerboard::Checkerboard(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
}

void Checkerboard::paint(QPainter &painter, const QRect &area, const QPalette &palette)
{
    const QColor fill = Theme::primary(palette, 0.05);
    painter.save();
    painter.setClipRect(area, Qt::IntersectClip);
    const int rows = area.height() / square;
    const int columns = area.width() / square;
    // Odd rows start one square in. The "<=" covers the remainder: a width of 25 gives columns =
    // 2, so squares 0 to 2 are visited.
    for (int r = 0; r <= rows; ++r)
        for (int c = r % 2; c <= columns; c += 2)
            painter.fillRect(area.x() + c * square, area.y() + r * square, square, square, fill);
    painter.restore();
}

void Checkerboard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, rect(), palette());
}
