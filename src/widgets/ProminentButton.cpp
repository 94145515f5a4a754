#include "ProminentButton.h"

#include "widgets/Symbols.h"
#include "widgets/Theme.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace {

// The extra height of a large control, above and below its label.
constexpr int largeControlPadding = 5;
constexpr int spinnerSide = 12;
constexpr int spinnerGap = 8;
constexpr int symbolGap = 6;
constexpr int sidePadding = 16;

} // namespace

ProminentButton::ProminentButton(const QString &text, int verticalPadding, QWidget *parent)
    : QPushButton(text, parent), m_verticalPadding(verticalPadding), m_spinner(new QTimer(this))
{
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_spinner->setInterval(80);
    connect(m_spinner, &QTimer::timeout, this, [this] {
        m_spinnerAngle = (m_spinnerAngle + 30) % 360;
        update();
    });
}

void ProminentButton::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

void ProminentButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy)
        m_spinner->start();
    else
        m_spinner->stop();
    updateGeometry();
    update();
}

int ProminentButton::symbolSide() const
{
    return qRound(QFontMetrics(font()).height() * 0.85);
}

QSize ProminentButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text()) + 2 * sidePadding;
    if (!m_symbol.isEmpty())
        width += symbolSide() + symbolGap;
    if (m_busy)
        width += spinnerSide + spinnerGap;
    return QSize(width, metrics.height() + 2 * (m_verticalPadding + largeControlPadding));
}

QSize ProminentButton::minimumSizeHint() const
{
    return QSize(2 * sidePadding + QFontMetrics(font()).horizontalAdvance(QChar(0x2026)) * 3,
                 sizeHint().height());
}

void ProminentButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &colors = palette();
    QColor fill;
    QColor ink;
    if (isEnabled()) {
        fill = Theme::accent(colors);
        if (isDown())
            fill = fill.darker(115);
        else if (underMouse())
            fill = fill.lighter(108);
        ink = colors.color(QPalette::HighlightedText);
    } else {
        fill = Theme::primary(colors, 0.1);
        ink = Theme::primary(colors, 0.4);
    }
    const QRectF shape(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, 8, 8);
    if (hasFocus()) {
        painter.setPen(QPen(Theme::withAlpha(ink, 0.7), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(shape.adjusted(2.5, 2.5, -2.5, -2.5), 6, 6);
    }

    // The label row, centred: spinner, symbol, text.
    const QFontMetrics metrics(font());
    int extras = 0;
    if (m_busy)
        extras += spinnerSide + spinnerGap;
    if (!m_symbol.isEmpty())
        extras += symbolSide() + symbolGap;
    const QString shown =
        metrics.elidedText(text(), Qt::ElideRight, std::max(0, width() - 2 * sidePadding - extras));
    const int textWidth = metrics.horizontalAdvance(shown);
    qreal x = (width() - extras - textWidth) / 2.0;
    const qreal middle = height() / 2.0;

    if (m_busy) {
        painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        const QRectF ring(x + 1, middle - spinnerSide / 2.0 + 1, spinnerSide - 2, spinnerSide - 2);
        painter.drawArc(ring, -m_spinnerAngle * 16, 270 * 16);
        x += spinnerSide + spinnerGap;
    }
    if (!m_symbol.isEmpty()) {
        const int side = symbolSide();
        const QPixmap symbol = Symbols::pixmap(m_symbol, side, ink, devicePixelRatioF());
        if (!symbol.isNull())
            painter.drawPixmap(QPointF(x, middle - side / 2.0), symbol);
        x += side + symbolGap;
    }
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}
