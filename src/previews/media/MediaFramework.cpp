#include "previews/media/MediaFramework.h"

#include "platform/PreviewThreads.h"

#include <QtConcurrent>

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QStringList>

#include <gst/gst.h>

namespace MediaFramework {

namespace {

// Sources that fetch from a location they are given (network addresses, files by name) and the
// demuxers that read playlists, manifests and session descriptions and then fetch what they name. The
// players read through an application source that is handed the bytes, so none of them is needed.
constexpr const char *fetchingElements[] = {
    "filesrc",   "giosrc",    "giostreamsrc", "souphttpsrc",  "curlhttpsrc", "rtspsrc",      "rtmpsrc",
    "rtmp2src",  "srtsrc",    "srtclientsrc", "srtserversrc", "udpsrc",      "tcpclientsrc", "tcpserversrc",
    "socketsrc", "dashdemux", "dashdemux2",   "hlsdemux",     "hlsdemux2",   "mssdemux",     "mssdemux2",
    "sdpdemux",  "sdpsrc",    "multifilesrc", "splitfilesrc", "neonhttpsrc",
};

bool startsWith(QByteArrayView head, qsizetype at, QByteArrayView magic)
{
    return head.size() >= at + magic.size() && head.sliced(at, magic.size()) == magic;
}

// An ISO base media file (MP4, QuickTime, 3GP): its first box is one of the top-level boxes.
bool isIsoMedia(QByteArrayView head)
{
    for (const char *box : {"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"}) {
        if (startsWith(head, 4, box))
            return true;
    }
    return false;
}

bool isMpegAudio(QByteArrayView head)
{
    if (startsWith(head, 0, "ID3"))
        return true;
    // A frame header: eleven set sync bits, a valid version and layer.
    return head.size() >= 2 && quint8(head[0]) == 0xFF && (quint8(head[1]) & 0xE0) == 0xE0 &&
           (quint8(head[1]) & 0x18) != 0x08 && (quint8(head[1]) & 0x06) != 0;
}

bool isAdts(QByteArrayView head)
{
    return startsWith(head, 0, "ADIF") ||
           (head.size() >= 2 && quint8(head[0]) == 0xFF && (quint8(head[1]) & 0xF6) == 0xF0) ||
           startsWith(head, 0, "ID3");
}

} // namespace

QStringList confine()
{
    static const QStringList removed = [] {
        QStringList names;
        if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr))
            return names;
        GstRegistry *registry = gst_registry_get();
        for (const char *name : fetchingElements) {
            if (GstPluginFeature *feature = gst_registry_lookup_feature(registry, name)) {
                gst_registry_remove_feature(registry, feature);
                gst_object_unref(feature);
                names.append(QString::fromLatin1(name));
            }
        }
        return names;
    }();
    return removed;
}

QFuture<void> prepareInBackground(QObject *ui)
{
    QFuture<void> confined = PreviewThreads::run([] { confine(); });
    if (!ui)
        return confined;
    return confined.then(ui, [] { preparePlayers(); });
}

void preparePlayers()
{
    confine();
    // The backend stays once made; these two only make it.
    QMediaPlayer player;
    QAudioOutput audio;
    player.setAudioOutput(&audio);
}

std::optional<QString> whyNotPlayable(const QString &fileName, QByteArrayView head)
{
    const QString extension = QFileInfo(fileName).suffix().toLower();
    bool matches = false;
    if (QStringList{"mp4", "mov", "m4v", "m4a", "3gp"}.contains(extension))
        matches = isIsoMedia(head);
    else if (extension == QLatin1String("mp3"))
        matches = isMpegAudio(head);
    else if (extension == QLatin1String("aac"))
        matches = isAdts(head);
    else if (extension == QLatin1String("wav"))
        matches = startsWith(head, 0, "RIFF") && startsWith(head, 8, "WAVE");
    else if (extension == QLatin1String("aif") || extension == QLatin1String("aiff"))
        matches = startsWith(head, 0, "FORM") && (startsWith(head, 8, "AIFF") || startsWith(head, 8, "AIFC"));
    else if (extension == QLatin1String("caf"))
        matches = startsWith(head, 0, "caff");
    else
        return QStringLiteral("Files named .%1 are not played.").arg(extension);
    if (matches)
        return std::nullopt;
    return QStringLiteral("This file is not the .%1 container its name says, so it is not played.")
        .arg(extension);
}

} // namespace MediaFramework
