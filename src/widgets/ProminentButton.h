#pragma once

#include <QPushButton>
#include <QString>

class QTimer;

// A filled push button in the accent colour with an optional symbol before its text and, while busy, a
// small spinner. Used for the main action of a group.
class ProminentButton : public QPushButton {
    Q_OBJECT

public:
    // `verticalPadding` is the space above and below the label.
    explicit ProminentButton(const QString &text, int verticalPadding, QWidget *parent = nullptr);

    void setSymbol(const QString &symbol);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int symbolSide() const;

    int m_verticalPadding;
    QString m_symbol;
    bool m_busy = false;
    int m_spinnerAngle = 0;
    QTimer *m_spinner;
};
