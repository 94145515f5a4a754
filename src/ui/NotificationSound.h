#pragma once

#include <QByteArray>
#include <QObject>

// A short two-note chime that tells the user a long download has finished. The application makes one
// and plays it when the model announces a finished download. The samples are made in memory, so nothing
// has to be installed beside the program; without an audio output device it stays silent. Lives on the
// UI thread.
class NotificationSound : public QObject {
    Q_OBJECT

public:
    explicit NotificationSound(QObject *parent = nullptr);

    // Starts the chime and returns at once.
    void play();

signals:
    // Emitted each time the chime is asked to play, whether or not a device can sound it.
    void played();

private:
    QByteArray m_samples;
};
