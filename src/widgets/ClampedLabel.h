#pragma once

#include <QLabel>

// A word-wrapped label that shows at most a given number of lines of its text: when the text needs more
// at the label's width, the last line shown ends in "…" and the whole text becomes the tooltip. text()
// is what is shown; fullText() is what was set.
class ClampedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ClampedLabel(int maximumLines, QWidget *parent = nullptr);

    void setFullText(const QString &text);
    const QString &fullText() const { return m_fullText; }
    int maximumLines() const { return m_maximumLines; }
    // Whether the text shown is shorter than the whole text.
    bool isClamped() const { return m_clamped; }

    // The lines of `text` shown at `width` in `font`: the text itself when it takes at most `lines` lines,
    // else its first lines as they wrap and a last line cut short with "…", joined with line feeds.
    static QString clamp(const QString &text, const QFont &font, int width, int lines);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();

    int m_maximumLines;
    QString m_fullText;
    bool m_clamped = false;
};
