#pragma once

#include <QWidget>

#include <functional>

class AppModel;
class ClampedLabel;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QFrame;

// The bar along the bottom of the window: the log (newest at the bottom, selectable, never scrolling by
// itself), the busy indicator, the status line, the cache size with "Clear cache", and the log toggle.
class StatusLogBar : public QWidget {
    Q_OBJECT

public:
    explicit StatusLogBar(AppModel *model, QWidget *parent = nullptr);

    bool showLog() const { return m_showLog; }

    // The parts, for tests and accessibility.
    QPlainTextEdit *logView() const { return m_log; }
    // At most two lines; a longer status ends in "…" and shows whole in its tooltip (and the log).
    ClampedLabel *statusLabel() const { return m_status; }
    QLabel *cacheLabel() const { return m_cache; }
    QPushButton *clearButton() const { return m_clear; }
    QPushButton *logButton() const { return m_toggle; }
    QProgressBar *busyIndicator() const { return m_busy; }

    // Asks "Clear downloaded IPAs?" and clears the cache when the user agrees. Tests replace the question.
    void confirmClear();
    void setConfirmation(std::function<bool(const QString &title, const QString &message)> ask);

private:
    void refresh();

    AppModel *m_model;
    bool m_showLog = true;
    std::function<bool(const QString &, const QString &)> m_ask;
    QFrame *m_logDivider = nullptr;
    QPlainTextEdit *m_log = nullptr;
    QProgressBar *m_busy = nullptr;
    ClampedLabel *m_status = nullptr;
    QLabel *m_cache = nullptr;
    QPushButton *m_clear = nullptr;
    QPushButton *m_toggle = nullptr;
};
