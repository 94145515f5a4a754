#include "PreviewToolbar.h"

#include "Look.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

PreviewToolbar::PreviewToolbar(const QString &info, QWidget *parent)
    : QWidget(parent), m_info(Look::label(info, Typography::Role::caption, Look::Emphasis::secondary))
{
    auto *row = new QHBoxLayout(this);
    // The bottom inset leaves room for the divider line.
    row->setContentsMargins(14, 6, 14, 7);
    m_info->setTextInteractionFlags(Qt::NoTextInteraction);
    // One line that asks for its whole width, like the controls beside it, but may be cut short rather
    // than widen the preview.
    m_info->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    m_info->setMinimumWidth(1); // not 0, which would mean the whole text
    row->addWidget(m_info, 1);
    m_trailing = new QHBoxLayout;
    m_trailing->setContentsMargins(0, 0, 0, 0);
    row->addLayout(m_trailing);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString PreviewToolbar::info() const
{
    return m_info->text();
}

QString PreviewToolbar::shownInfo() const
{
    // The label cuts its line at its edge: what is shown is the longest start that fits.
    const QString text = m_info->text();
    const int room = m_info->contentsRect().width();
    const QFontMetrics metrics = m_info->fontMetrics();
    qsizetype length = text.size();
    while (length > 0 && metrics.horizontalAdvance(text.left(length)) > room)
        --length;
    return m_info->isVisible() ? text.left(length) : QString();
}

void PreviewToolbar::setInfo(const QString &info)
{
    m_info->setText(info);
}

void PreviewToolbar::addTrailing(QWidget *control)
{
    m_trailing->addWidget(control);
}

void PreviewToolbar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    Look::paintBar(painter, rect(), palette());
}
