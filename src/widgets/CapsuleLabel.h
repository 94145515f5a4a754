#pragma once

#include <QColor>
#include <QLabel>

// A plain-text label on a capsule of its own fill, sized to its text (a price, a count).
class CapsuleLabel : public QLabel {
    Q_OBJECT

public:
    explicit CapsuleLabel(QWidget *parent = nullptr);

    void setFill(const QColor &fill);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_fill;
};
