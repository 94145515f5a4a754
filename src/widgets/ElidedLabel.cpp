/*
 * Replaces QLabel's painting with text shortened to the current width. The shortened form is
 * computed on each paint and not stored, so a resize needs no extra bookkeeping.
 */
#include "widgets/ElidedLabel.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

ElidedLabel::ElidedLabel(QWidget *parent, Qt::TextElideMode mode) : QLabel(parent), m_mode(mode)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

void ElidedLabel::setKeptPrefix(int characters)
{
    m_kept = std::max(0, characters);
    update();
}

QString ElidedLabel::shownText() const
{
    const QFontMetrics metrics = fontMetrics();
    const QString whole = text();
    const int width = contentsRect().width();
    // Text that fits comes back from elidedText unchanged, so this branch also covers the case
    // where nothing needs shortening.
    if (m_kept == 0 || metrics.horizontalAdvance(whole) <= width)
        return metrics.elidedText(whole, m_mode, width);
    if (m_kept >= whole.size())
        return metrics.elidedText(whole, Qt::ElideRight, width);
    const QString head = whole.left(m_kept);
    // If the label is 100 wide and the head takes 40, the rest is shortened to 60. An empty result
    // means nothing fitted beside the head, and the prefix is given up.
    const int room = width - metrics.horizontalAdvance(head);
    const QString rest = room > 0 ? metrics.elidedText(whole.mid(m_kept), m_mode, room) : QString();
    if (rest.isEmpty())
        return metrics.elidedText(whole, Qt::ElideRight, width);
    return head + rest;
}

QSize ElidedLabel::minimumSizeHint() const
{
    QSize size = QLabel::minimumSizeHint();
    // Lets a layout squeeze the label down to three ellipses, or less if its text is narrower.
    size.setWidth(std::min(size.width(), 3 * fontMetrics().horizontalAdvance(QChar(0x2026))));
    return size;
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), shownText(), foregroundRole());
}
