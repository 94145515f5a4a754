#pragma once

#include "browser/FileNode.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>

class MediaTransportBar;
class QAudioOutput;
class QIODevice;
class QLabel;
class QMediaPlayer;
class QStackedLayout;
class QVideoSink;
class VideoFrameView;
namespace SafeFile {
class Handle;
}

struct PreviewRequest;

// The preview of an audio or video file: Qt Multimedia plays it with the transport bar below. The file
// is opened safely off the UI thread and the player reads from that open file, never from a path of its
// own; CAF audio, which the media framework cannot read, is converted to a container it can. Playback
// starts only from the bar, and stops the moment the preview goes. A video shows its first frame until
// it plays.
class MediaPreview : public QWidget {
    Q_OBJECT

public:
    explicit MediaPreview(const PackageFile &file, QWidget *parent = nullptr);
    // The preview host's factory of this kind (PreviewRegistry).
    static QWidget *create(const PreviewRequest &request, QWidget *parent);
    ~MediaPreview() override;

    QMediaPlayer *player() const { return m_player; }
    QAudioOutput *audioOutput() const { return m_audio; }
    MediaTransportBar *transportBar() const { return m_bar; }
    VideoFrameView *videoView() const { return m_video; }
    bool isFullScreen() const { return m_fullScreen != nullptr; }
    void setFullScreen(bool on);

signals:
    // The player has its source (or the file could not be opened).
    void sourceSet();
    // The first picture of a video is on screen.
    void frameShown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Source {
        std::shared_ptr<SafeFile::Handle> file; // the opened file, or
        QByteArray converted;                   // its audio in a container the framework reads
        QString name;                           // for the framework's type guess
        QString refusal;                        // why the file is not handed to a player at all
    };
    static Source open(const PackageFile &file);
    void play(Source source);
    void showFrame(const QImage &frame);
    void grabFirstFrame();
    void showMedia();

    QMediaPlayer *m_player;
    QAudioOutput *m_audio;
    QVideoSink *m_sink;
    QIODevice *m_device = nullptr;
    QStackedLayout *m_area;
    VideoFrameView *m_video;
    QLabel *m_message;
    MediaTransportBar *m_bar;
    QPointer<QWidget> m_fullScreen;
    VideoFrameView *m_fullScreenView = nullptr;
    QMediaPlayer *m_poster = nullptr; // a silent second player that fetches the first frame
};
