#pragma once

#include <QObject>
#include <QString>

// Where previews report work that may end after the preview itself is gone (an export, a saved file):
// the window connects `message` to its log. Previews never reach the window themselves.
class PreviewLog : public QObject {
    Q_OBJECT

public:
    static PreviewLog *instance();
    // Sends `text` to whatever listens; from the UI thread.
    static void post(const QString &text);

signals:
    void message(const QString &text);

private:
    PreviewLog() = default;
};
