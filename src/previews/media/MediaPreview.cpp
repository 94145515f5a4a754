/*
 * Plays a package's audio or video file in a widget that shows one of three pages: a symbol, the
 * picture or a message. The constructor wires up the player and starts open() as a background job;
 * its Source then goes to play(), which gives the player an open device to read from instead of a
 * path. From there the player's signals drive the pages through showMedia() and showFrame(), and a
 * short-lived second player supplies the first picture. The devices must outlive the players that
 * read them, which is why the destructor takes things down by hand.
 */
#include "previews/media/MediaPreview.h"

#include "browser/FileSniffer.h"
#include "formats/CafAudio.h"
#include "platform/BackgroundJob.h"
#include "platform/PreviewThreads.h"
#include "platform/SafeFile.h"
#include "previews/PreviewRegistry.h"
#include "previews/media/MediaFramework.h"
#include "previews/media/MediaTransportBar.h"
#include "previews/media/VideoFrameView.h"
#include "widgets/Symbols.h"
#include "widgets/Theme.h"

#include <QAudioOutput>
#include <QBuffer>
#include <QFile>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaPlayer>
#include <QStackedLayout>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoFrame>
#include <QVideoSink>
#include <QtConcurrent>

namespace {

// The values are used as indexes into m_area, so they must keep the order in which the constructor
// adds the pages.
enum Page { audioPage, videoPage, messagePage };

constexpr int kSymbolSide = 56;

// A read-only device over a file descriptor the caller opened safely; it closes the descriptor.
QIODevice *deviceFor(SafeFile::Handle &handle)
{
    // The QFile takes over the descriptor from the handle. It has no parent, so the caller must
    // delete it or give it one.
    auto *file = new QFile;
    if (!file->open(handle.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        delete file;
        return nullptr;
    }
    return file;
}

// Stops a player and takes its media away before it goes: Qt 6.4's GStreamer backend may crash when a
// player is destroyed with its decoder still in the pipeline.
void release(QMediaPlayer *player)
{
    player->stop();
    player->setSource(QUrl());
}

} // namespace

// The comma expression runs confine() before the first player exists, so the player starts with
// the registry already reduced. m_bar is built from m_player and m_audio, so both must be declared
// before it in the class, as members are initialised in that order.
MediaPreview::MediaPreview(const PackageFile &file, QWidget *parent)
    : QWidget(parent), m_player((MediaFramework::confine(), new QMediaPlayer(this))),
      m_audio(new QAudioOutput(this)), m_sink(new QVideoSink(this)), m_area(new QStackedLayout),
      m_video(new VideoFrameView), m_message(new QLabel), m_bar(new MediaTransportBar(m_player, m_audio))
{
    m_player->setAudioOutput(m_audio);
    m_player->setVideoSink(m_sink);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(m_area, 1);
    column->addWidget(Theme::divider());
    column->addWidget(m_bar);

    auto *audio = new QLabel;
    audio->setAlignment(Qt::AlignCenter);
    Theme::follow(audio, [audio] {
        audio->setPixmap(Symbols::pixmap(QStringLiteral("waveform"), kSymbolSide,
                                         Theme::text(audio->palette(), Theme::Emphasis::tertiary),
                                         audio->devicePixelRatioF()));
    });
    m_area->addWidget(audio);
    m_area->addWidget(m_video);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    Theme::setEmphasis(m_message, Theme::Emphasis::secondary);
    m_area->addWidget(m_message);

    // Invalid frames are ignored, which leaves the last picture standing.
    connect(m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
        if (frame.isValid())
            showFrame(frame.toImage());
    });
    connect(m_player, &QMediaPlayer::hasVideoChanged, this, &MediaPreview::showMedia);
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::LoadedMedia && m_player->hasVideo() && m_video->frame().isNull())
            grabFirstFrame();
    });
    // The player's own words when it cannot play the file.
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &text) {
        // showMedia() does not leave the message page, so the error stays visible even if the
        // player reports a change of media afterwards.
        m_message->setText(text);
        m_area->setCurrentIndex(messagePage);
        m_bar->playButton()->setEnabled(false);
    });
    connect(m_bar, &MediaTransportBar::fullScreenToggled, this, [this] { setFullScreen(!isFullScreen()); });
    connect(m_video, &VideoFrameView::doubleClicked, this, [this] { setFullScreen(true); });

    // The job gets its own copy of `file`, as the constructor's reference may be gone by the time
    // it runs. open() touches no member of the preview; widgets and player are left to play().
    BackgroundJob::start(
        this, [file] { return open(file); }, [this](Source source) { play(std::move(source)); });
}

MediaPreview::~MediaPreview()
{
    // Silence first, then let the players go before the devices they read from.
    release(m_player);
    // Closing the window also updates the bar, so it has to happen while the child widgets still
    // exist.
    setFullScreen(false);
    if (m_poster)
        release(m_poster);
    // Left to themselves, the players would go later as children, in the base class destructor,
    // after m_device had been deleted here. The poster's own device is its child and goes with it.
    delete m_poster;
    delete m_player;
    delete m_device;
}

MediaPreview::Source MediaPreview::open(const PackageFile &file)
{
    Source source;
    source.name = file.name();
    SafeFile::Handle handle = FileSniffer::open(file);
    // A Source with no file, bytes or refusal stands for a read failure, which play() turns into
    // its message.
    if (!handle.isOpen())
        return source;
    const std::optional<QByteArray> head = SafeFile::readAll(handle, 16);
    // If the head could not be read, an empty one is passed on. It matches no container, so the
    // user sees a refusal and not the read error.
    if (const std::optional<QString> refusal =
            MediaFramework::whyNotPlayable(source.name, head.value_or(QByteArray()))) {
        source.refusal = *refusal;
        return source;
    }
    // CAF files are converted in memory and travel as bytes; the other formats are passed on as an
    // open file. A CAF that is too large or cannot be converted leaves the Source empty.
    if (head && CafAudio::isCaf(*head)) {
        if (handle.size() > CafAudio::maxBytes)
            return source;
        const std::optional<QByteArray> bytes = SafeFile::readAll(handle, CafAudio::maxBytes);
        const std::optional<CafAudio::Playable> playable =
            bytes ? CafAudio::toPlayable(*bytes) : std::nullopt;
        if (playable) {
            source.converted = playable->bytes;
            const QByteArray mime = playable->mimeType;
            // The new extension is added after the old one, so "song.caf" becomes "song.caf.wav"
            // and the name given to the player fits the converted data.
            source.name += mime == "audio/x-wav"
                               ? QStringLiteral(".wav")
                               : (mime == "audio/mp4" ? QStringLiteral(".m4a") : QStringLiteral(".mp3"));
        }
        return source;
    }
    // Copies of the Source share this one handle through the pointer.
    source.file = std::make_shared<SafeFile::Handle>(std::move(handle));
    return source;
}

void MediaPreview::play(Source source)
{
    // sourceSet() is emitted on each way out of this method, failures included, so a listener does
    // not wait in vain.
    if (!source.refusal.isEmpty()) {
        m_message->setText(source.refusal);
        m_area->setCurrentIndex(messagePage);
        m_bar->playButton()->setEnabled(false);
        emit sourceSet();
        return;
    }
    if (source.file)
        m_device = deviceFor(*source.file);
    else if (!source.converted.isEmpty()) {
        // The buffer holds its own reference to the bytes, so they remain after `source` goes out
        // of scope.
        auto *buffer = new QBuffer;
        buffer->setData(source.converted);
        buffer->open(QIODevice::ReadOnly);
        m_device = buffer;
    }
    if (!m_device) {
        m_message->setText(tr("The file could not be read."));
        m_area->setCurrentIndex(messagePage);
        m_bar->playButton()->setEnabled(false);
        emit sourceSet();
        return;
    }
    // The data comes from the device; the URL only lends a name, which also becomes the title of
    // the full-screen window. Playback is not started here.
    m_player->setSourceDevice(m_device, QUrl::fromLocalFile(source.name));
    emit sourceSet();
}

void MediaPreview::showMedia()
{
    const bool video = m_player->hasVideo();
    // A message, once shown, is not replaced by a media page.
    if (m_area->currentIndex() != messagePage)
        m_area->setCurrentIndex(video ? videoPage : audioPage);
    m_bar->setFullScreenShown(video);
}

void MediaPreview::showFrame(const QImage &frame)
{
    // This has to be read before setFrame(), after which the view is no longer empty and
    // frameShown() would not be emitted.
    const bool first = m_video->frame().isNull();
    m_video->setFrame(frame);
    if (m_fullScreenView)
        m_fullScreenView->setFrame(frame);
    if (first)
        emit frameShown();
}

// A paused player shows no picture, so a second one without sound plays up to the first frame and goes.
void MediaPreview::grabFirstFrame()
{
    if (m_poster || !m_device)
        return;
    // Converted audio sits in a QBuffer and has no descriptor to open again, so it gets no poster.
    auto *file = qobject_cast<QFile *>(m_device);
    if (!file)
        return;
    // A second description of the same open file, so that the two players keep their own positions.
    SafeFile::Handle again = SafeFile::openRegular(QStringLiteral("/proc/self/fd/%1").arg(file->handle()));
    QIODevice *device = deviceFor(again);
    if (!device)
        return;
    m_poster = new QMediaPlayer(this);
    // As a child, the device is deleted with the poster, but only after the player's own
    // destructor has run.
    device->setParent(m_poster);
    auto *sink = new QVideoSink(m_poster);
    m_poster->setVideoSink(sink);
    connect(sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
        // A frame may still arrive after the poster has been given up, hence the test of m_poster.
        if (!frame.isValid() || !m_poster)
            return;
        // If the main player has shown a picture in the meantime, the poster's frame is dropped so
        // that it does not jump back.
        if (m_video->frame().isNull())
            showFrame(frame.toImage());
        release(m_poster);
        // Deletion is deferred because this runs inside a signal of the sink, which is a child of
        // the poster.
        m_poster->deleteLater();
        m_poster = nullptr;
    });
    // A failed poster goes quietly: the main player is unaffected and can still play the file.
    connect(m_poster, &QMediaPlayer::errorOccurred, this, [this] {
        if (!m_poster)
            return;
        release(m_poster);
        m_poster->deleteLater();
        m_poster = nullptr;
    });
    m_poster->setSourceDevice(device, QUrl::fromLocalFile(QStringLiteral("poster")));
    m_poster->play();
}

void MediaPreview::setFullScreen(bool on)
{
    if (on == isFullScreen())
        return;
    if (!on) {
        // The members are cleared before the delete because it emits destroyed(), and the handler
        // connected below runs in the middle of it.
        QWidget *window = m_fullScreen;
        m_fullScreen = nullptr;
        m_fullScreenView = nullptr;
        delete window;
        m_bar->setFullScreenActive(false);
        return;
    }
    auto *window = new QWidget(nullptr, Qt::Window);
    // Closing the window through the desktop deletes it too, and the destroyed() handler then
    // resets the state.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(m_player->source().fileName());
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    m_fullScreenView = new VideoFrameView;
    // The current picture is carried over, or a paused video would open as an empty window until
    // the next frame.
    m_fullScreenView->setFrame(m_video->frame());
    layout->addWidget(m_fullScreenView);
    connect(m_fullScreenView, &VideoFrameView::doubleClicked, this, [this] { setFullScreen(false); });
    // `window` is only compared here, not dereferenced. The condition keeps the end of an old
    // window from clearing the state of a newer one.
    connect(window, &QObject::destroyed, this, [this, window] {
        if (m_fullScreen == window || !m_fullScreen) {
            m_fullScreen = nullptr;
            m_fullScreenView = nullptr;
            m_bar->setFullScreenActive(false);
        }
    });
    // The window is separate from this widget, so its key presses would not arrive here without
    // the filter.
    window->installEventFilter(this);
    m_fullScreen = window;
    m_bar->setFullScreenActive(true);
    window->showFullScreen();
}

bool MediaPreview::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_fullScreen && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Escape) {
            setFullScreen(false);
            return true;
        }
        if (key == Qt::Key_Space) {
            // click() does nothing on a disabled button, so Space has no effect after an error or
            // refusal.
            m_bar->playButton()->click();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QWidget *MediaPreview::create(const PreviewRequest &request, QWidget *parent)
{
    return new MediaPreview(request.node->file(), parent);
}
