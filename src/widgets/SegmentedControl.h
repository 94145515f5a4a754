#pragma once

#include <QStringList>
#include <QWidget>

// A preview's mode picker: a row of mutually exclusive text segments at their natural size, the chosen
// one on the accent colour. Left and right arrow keys move the choice while it has focus.
class SegmentedControl : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedControl(const QStringList &labels, QWidget *parent = nullptr);

    QStringList labels() const { return m_labels; }
    int current() const { return m_current; }
    // Chooses a segment; `currentChanged` follows only a real change.
    void setCurrent(int index);
    // Where segment `index` lies, in the control's coordinates (for clicks and tests).
    QRect segmentRect(int index) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int segmentAt(const QPoint &point) const;
    int segmentWidth(int index) const;

    QStringList m_labels;
    int m_current = 0;
    int m_hovered = -1;
};
