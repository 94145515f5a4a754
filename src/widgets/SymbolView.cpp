#include "widgets/SymbolView.h"

#include "widgets/Symbols.h"

#include <QPainter>

#include <algorithm>

SymbolView::SymbolView(const QString &symbol, int side, int slotWidth, RoundedSurface::Paint color,
                       QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_side(side), m_color(std::move(color))
{
    setFixedSize(std::max(side, slotWidth), side);
}

void SymbolView::paintEvent(QPaintEvent *)
{
    const QColor color = m_color(palette());
    const qreal ratio = devicePixelRatioF();
    if (m_pixmap.isNull() || color != m_pixmapColor || ratio != m_pixmapRatio) {
        m_pixmap = Symbols::pixmap(m_symbol, m_side, color, ratio);
        m_pixmapColor = color;
        m_pixmapRatio = ratio;
    }
    if (m_pixmap.isNull())
        return;
    QPainter painter(this);
    const QSizeF size = m_pixmap.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), m_pixmap);
}
