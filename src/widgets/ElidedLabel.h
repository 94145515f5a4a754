#pragma once

#include <QLabel>

// A one-line label that shortens its text with "…" (at the end, the middle or the start) instead of
// widening its column; text() stays the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);

    Qt::TextElideMode elideMode() const { return m_mode; }
    // Keeps the first `characters` of the text whole and shortens only the rest; when not even they fit,
    // the whole text is shortened at its end. 0 shortens the whole text by the mode.
    void setKeptPrefix(int characters);
    // The text as painted at the current width.
    QString shownText() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Qt::TextElideMode m_mode;
    int m_kept = 0;
};
