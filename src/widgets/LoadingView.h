#pragma once

#include <QWidget>

class QTimer;

// Stands in for content that is still loading: an indeterminate progress ring centred in whatever area
// the view is given. It turns only while visible.
class LoadingView : public QWidget {
    Q_OBJECT

public:
    explicit LoadingView(QWidget *parent = nullptr);

    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int m_angle = 0;
    QTimer *m_timer;
};
