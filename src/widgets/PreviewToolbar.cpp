#include "widgets/PreviewToolbar.h"

#include "widgets/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// One line that paints as much of its text as fits, ending in "…" when cut, and carries the whole text
// as its tooltip. Its size hint is the whole text; its minimum a few characters, enough for a first
// figure.
class InfoLabel : public QLabel {
public:
    explicit InfoLabel(QWidget *parent = nullptr) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setWordWrap(false);
        setTextInteractionFlags(Qt::NoTextInteraction);
        setFont(Typography::font(Typography::Role::caption));
        Theme::setEmphasis(this, Theme::Emphasis::secondary);
        // Sized by what the controls leave, never by its own text.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    void setInfo(const QString &info)
    {
        setText(info);
        setToolTip(info);
    }

    // Room for the first figure (the text up to its first " · ") and "…", within bounds.
    int minimum() const
    {
        const QFontMetrics metrics = fontMetrics();
        const QString first = text().section(QStringLiteral(" \u00B7 "), 0, 0);
        const int wanted = metrics.horizontalAdvance(first) + metrics.horizontalAdvance(QChar(0x2026));
        const int whole = metrics.horizontalAdvance(text());
        const int average = metrics.averageCharWidth();
        return std::min(whole, std::clamp(wanted, 6 * average, 14 * average));
    }
    QString shown() const { return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width()); }

    QSize minimumSizeHint() const override { return {minimum(), QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        style()->drawItemText(&painter, contentsRect(),
                              QStyle::visualAlignment(layoutDirection(), alignment()), palette(), isEnabled(),
                              shown(), foregroundRole());
    }
};

InfoLabel *asInfo(QLabel *label)
{
    return static_cast<InfoLabel *>(label);
}

// The width a control asks for in a row, within its own bounds.
int wanted(const QWidget *control)
{
    const int least = std::max(control->minimumWidth(), control->minimumSizeHint().width());
    return std::clamp(control->sizeHint().width(), least, std::max(least, control->maximumWidth()));
}

int least(const QWidget *control)
{
    if (control->minimumWidth() > 0)
        return control->minimumWidth();
    return std::min(control->minimumSizeHint().width(), control->maximumWidth());
}

// Between the text and the controls, between controls, and between the two rows.
constexpr int spacing = 6;

} // namespace

PreviewToolbar::PreviewToolbar(const QString &info, QWidget *parent) : QWidget(parent), m_info(new InfoLabel)
{
    asInfo(m_info)->setInfo(info);
    m_rows = new QVBoxLayout(this);
    // The bottom inset leaves room for the divider line.
    m_rows->setContentsMargins(14, 6, 14, 7);
    m_rows->setSpacing(spacing);
    auto *first = new QHBoxLayout;
    first->setContentsMargins(0, 0, 0, 0);
    first->setSpacing(spacing);
    first->addWidget(m_info, 1);
    m_trailing = new QHBoxLayout;
    m_trailing->setContentsMargins(0, 0, 0, 0);
    m_trailing->setSpacing(spacing);
    first->addLayout(m_trailing);
    m_rows->addLayout(first);
    m_second = new QHBoxLayout;
    m_second->setContentsMargins(0, 0, 0, 0);
    m_second->setSpacing(spacing);
    m_second->addStretch(1);
    m_rows->addLayout(m_second);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QString PreviewToolbar::info() const
{
    return m_info->text();
}

void PreviewToolbar::setInfo(const QString &info)
{
    const int before = asInfo(m_info)->minimum();
    asInfo(m_info)->setInfo(info);
    // The text's room is what the controls leave; only its least may change where they go.
    if (asInfo(m_info)->minimum() != before)
        updateGeometry();
    m_info->update();
}

QString PreviewToolbar::shownInfo() const
{
    return asInfo(m_info)->shown();
}

void PreviewToolbar::addTrailing(QWidget *control, Overflow overflow)
{
    m_controls.append({control, overflow});
    if (overflow == Overflow::wraps && m_wrapped)
        m_second->addWidget(control);
    else
        m_trailing->addWidget(control);
}

int PreviewToolbar::rowWidth(bool withWrapping) const
{
    int width = asInfo(m_info)->minimum();
    for (const Control &control : m_controls)
        if (!control.widget->isHidden() && (withWrapping || control.overflow == Overflow::stays))
            width += spacing + wanted(control.widget);
    return width;
}

void PreviewToolbar::arrange()
{
    const QMargins margins = m_rows->contentsMargins();
    const int room = width() - margins.left() - margins.right();
    bool anyWrapping = false;
    for (const Control &control : m_controls)
        anyWrapping = anyWrapping || (control.overflow == Overflow::wraps && !control.widget->isHidden());
    const bool wrap = anyWrapping && room < rowWidth(true);
    if (wrap == m_wrapped)
        return;
    m_wrapped = wrap;
    for (const Control &control : m_controls) {
        m_trailing->removeWidget(control.widget);
        m_second->removeWidget(control.widget);
    }
    for (const Control &control : m_controls)
        (wrap && control.overflow == Overflow::wraps ? m_second : m_trailing)->addWidget(control.widget);
    updateGeometry();
}

QSize PreviewToolbar::minimumSizeHint() const
{
    // The least of the wrapped arrangement, which is what a narrow strip turns into.
    int first = asInfo(m_info)->minimum();
    int second = 0;
    for (const Control &control : m_controls) {
        if (control.widget->isHidden())
            continue;
        if (control.overflow == Overflow::stays)
            first += spacing + least(control.widget);
        else
            second += (second > 0 ? spacing : 0) + least(control.widget);
    }
    const QMargins margins = m_rows->contentsMargins();
    return {std::max(first, second) + margins.left() + margins.right(), QWidget::minimumSizeHint().height()};
}

bool PreviewToolbar::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // Resizes and the controls' own changes (shown, hidden, a new label) decide where they go.
    if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)
        arrange();
    return handled;
}

void PreviewToolbar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    Theme::paintBar(painter, rect(), palette());
}
