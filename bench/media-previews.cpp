// How the image, font and media previews treat the UI thread and what their readers cost:
//  - a 50-megapixel JPEG (8192 × 6144) opened in the image preview at 1200 × 800, then resized: the time
//    until it shows, and the longest stall of the UI thread meanwhile (a timer that wants to fire every
//    millisecond records the longest gap between its ticks);
//  - the same for an animated image of 120 frames of 512 × 512;
//  - reading the faces of a font collection (the samples' NotoSans.ttc, when present) with FreeType;
//  - converting 60 seconds of stereo 44.1 kHz big-endian PCM in CAF to WAV.
// Run with QT_QPA_PLATFORM=offscreen (the default here without a display) or under a real display server.
//
//   media-previews [--runs N]

#include "StallMeter.h"
#include "formats/CafAudio.h"
#include "previews/font/FontFace.h"
#include "previews/image/AnimatedImageView.h"
#include "previews/image/ImagePreview.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <functional>

namespace {

QByteArray jpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    for (int i = 0; i < 200; ++i)
        painter.fillRect((i * 7919) % width, (i * 104729) % height, 300, 200,
                         QColor::fromHsv(i % 360, 200, 230));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "jpeg").write(image);
    return bytes;
}

struct Result {
    qint64 shownMs = 0;
    qint64 stallMs = 0;
    qint64 resizeStallMs = 0;
};

Result openImage(const QString &folder, const QString &name)
{
    QElapsedTimer clock;
    clock.start();
    ImagePreview preview(PackageFile{folder, name});
    preview.resize(1200, 800);
    preview.show();
    bool shown = false;
    QObject::connect(&preview, &ImagePreview::loaded, [&] { shown = true; });
    Result result;
    result.stallMs = longestStallUntil([&] { return shown; });
    preview.repaint();
    result.shownMs = clock.elapsed();
    // A resize scales the kept copy again, once.
    preview.resize(900, 600);
    QElapsedTimer resize;
    resize.start();
    result.resizeStallMs = longestStallUntil([&] { return resize.elapsed() > 200; });
    preview.repaint();
    return result;
}

QByteArray pcmCaf(int seconds)
{
    const auto be = [](quint64 value, int count) {
        QByteArray out;
        for (int i = count - 1; i >= 0; --i)
            out.append(char((value >> (8 * i)) & 0xff));
        return out;
    };
    const QByteArray audio(qsizetype(seconds) * 44100 * 4, '\x11');
    const QByteArray desc = QByteArray("desc") + be(32, 8) + be(std::bit_cast<quint64>(44100.0), 8) + "lpcm" +
                            be(0, 4) + be(4, 4) + be(1, 4) + be(2, 4) + be(16, 4);
    const QByteArray data = QByteArray("data") + be(quint64(audio.size()) + 4, 8) + be(0, 4) + audio;
    return QByteArray("caff\x00\x01\x00\x00", 8) + desc + data;
}

template <typename F> qint64 median(int runs, F work)
{
    std::vector<qint64> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times.push_back(clock.nsecsElapsed() / 1000);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 3;
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArrayView(argv[i]) == "--runs")
            runs = std::max(1, atoi(argv[i + 1]));

    QTemporaryDir dir;
    std::printf("writing a 50-megapixel JPEG…\n");
    const QByteArray photo = jpeg(8192, 6144);
    QFile file(dir.filePath("photo.jpg"));
    file.open(QIODevice::WriteOnly);
    file.write(photo);
    file.close();
    std::printf("  %.1f MB\n", photo.size() / 1e6);
    for (int run = 0; run < runs; ++run) {
        const Result result = openImage(dir.path(), "photo.jpg");
        std::printf(
            "50 MP JPEG: shown after %lld ms; longest UI stall while decoding %lld ms, on resize %lld ms\n",
            result.shownMs, result.stallMs, result.resizeStallMs);
    }

    // An animation of 120 frames of 512 × 512 playing at 20 ms a frame: the UI thread's share per frame.
    DecodedImage animation;
    for (int i = 0; i < 120; ++i) {
        QImage frame(512, 512, QImage::Format_ARGB32_Premultiplied);
        frame.fill(QColor::fromHsv(i * 3, 200, 230));
        animation.frames.append(frame);
        animation.delaysMs.append(20);
    }
    animation.pixelSize = animation.pointSize = QSize(512, 512);
    animation.loopCount = -1;
    {
        AnimatedImageView view;
        view.resize(400, 400); // scaled down on every frame
        view.show();
        view.setImage(animation);
        int frames = 0;
        QObject::connect(&view, &AnimatedImageView::frameChanged, [&] { ++frames; });
        const qint64 stall = longestStallUntil([&] { return frames >= 240; });
        std::printf("animation 512 × 512 shown at 400 × 400: longest UI stall over 240 frames %lld ms\n",
                    stall);
    }

    const QString collection = QStringLiteral(ZENTROPE_FIXTURES_DIR "/fonts/NotoSans.ttc");
    QFile font(collection);
    if (font.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = font.readAll();
        const qint64 us = median(9, [&] { FontFace::readAll(bytes); });
        std::printf("font collection (%.1f MB, %lld faces): faces read in %.2f ms\n", bytes.size() / 1e6,
                    qint64(FontFace::readAll(bytes).size()), us / 1000.0);
    }

    const QByteArray caf = pcmCaf(60);
    const qint64 us = median(9, [&] { CafAudio::toPlayable(caf); });
    std::printf("CAF 60 s stereo PCM (%.1f MB) to WAV: %.1f ms (%.0f MB/s)\n", caf.size() / 1e6, us / 1000.0,
                caf.size() / double(us));
    return 0;
}
