#pragma once

// How long the UI thread is busy at a stretch: a timer that wants to fire every millisecond notes the
// longest gap between two of its ticks.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <functional>

class StallMeter : public QObject {
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] { m_worst = std::max(m_worst, m_clock.restart()); });
    }
    void start()
    {
        m_worst = 0;
        m_clock.start();
        m_timer.start();
    }
    // The longest gap since start(), the one still open included.
    qint64 stop()
    {
        m_timer.stop();
        m_worst = std::max(m_worst, m_clock.elapsed());
        return m_worst;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_worst = 0;
};

// Runs the event loop until `done` answers true; answers the longest stall meanwhile, in milliseconds.
inline qint64 longestStallUntil(const std::function<bool()> &done)
{
    StallMeter meter;
    meter.start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    return meter.stop();
}
