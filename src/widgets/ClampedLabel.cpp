#include "widgets/ClampedLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>

#include <algorithm>

ClampedLabel::ClampedLabel(int maximumLines, QWidget *parent)
    : QLabel(parent), m_maximumLines(std::max(1, maximumLines))
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    // Never taller than its lines, whatever height a layout asks about for another width.
    setMaximumHeight(QFontMetrics(font()).lineSpacing() * m_maximumLines + 2);
}

void ClampedLabel::setFullText(const QString &text)
{
    m_fullText = text;
    refresh();
}

QString ClampedLabel::clamp(const QString &text, const QFont &font, int width, int lines)
{
    if (width <= 0 || lines <= 0)
        return text;
    // Line feeds break lines as they do in the label.
    QString flowing = text;
    flowing.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flowing, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<std::pair<int, int>> spans; // start and length of the lines before the last one shown
    int rest = -1;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (spans.size() == lines - 1) {
            rest = line.textStart();
            if (layout.createLine().isValid())
                break; // a line beyond the last one shown: the text needs shortening
            rest = -1;
            break;
        }
        spans.append({line.textStart(), line.textLength()});
    }
    layout.endLayout();
    if (rest < 0)
        return text;

    QStringList shown;
    for (const auto &[start, length] : std::as_const(spans)) {
        QString line = text.mid(start, length);
        while (!line.isEmpty() && (line.back() == QLatin1Char('\n') || line.back().isSpace()))
            line.chop(1);
        shown.append(line);
    }
    QString last = text.mid(rest).simplified(); // the remaining lines run on as one
    // The ellipsis always shows that something was left out, even when the rest would just fit.
    const QFontMetrics metrics(font);
    const QChar ellipsis(0x2026);
    last = metrics.elidedText(last + ellipsis, Qt::ElideRight, width);
    if (!last.endsWith(ellipsis))
        last += ellipsis;
    shown.append(last);
    return shown.join(QLatin1Char('\n'));
}

void ClampedLabel::refresh()
{
    // A little less than the width: the label's own text layout may differ from this one by a pixel.
    const QString shown = clamp(m_fullText, font(), contentsRect().width() - 2, m_maximumLines);
    m_clamped = shown != m_fullText;
    setToolTip(m_clamped ? m_fullText : QString());
    if (text() != shown)
        setText(shown);
}

void ClampedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    refresh();
}

void ClampedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        setMaximumHeight(QFontMetrics(font()).lineSpacing() * m_maximumLines + 2);
        refresh();
    }
}
