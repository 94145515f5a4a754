// The Lottie player at 512 × 512: each animation plays for a few seconds in a player whose canvas is
// 512 × 512 pixels, and the process's CPU time (all threads: the UI thread's timer and painting, the
// workers' rendering) is compared with the wall-clock time, with the frames painted per second. Below
// 1.00 core means it plays within one core. Run with QT_QPA_PLATFORM=offscreen (the default here without
// a display) or under a real display server.
//
//   lottie-playback [--seconds N] [FILE...]
//
// Without files it plays the animations of the sample folder scaled to the canvas, and a synthetic
// 512 × 512 animation of 40 animated shape layers.

#include "previews/lottie/LottieCanvas.h"
#include "previews/lottie/LottiePlayerView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <sys/resource.h>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// 40 shape layers, each a star path turning, moving and changing colour over 120 frames.
QByteArray syntheticAnimation()
{
    QByteArray layers;
    for (int i = 0; i < 40; ++i) {
        const QByteArray x = QByteArray::number(40 + (i % 8) * 60);
        const QByteArray y = QByteArray::number(60 + (i / 8) * 100);
        layers +=
            (i ? "," : "") + QByteArray(R"({"ddd":0,"ind":)") + QByteArray::number(i + 1) +
            R"(,"ty":4,"ks":{"o":{"a":0,"k":100},"r":{"a":1,"k":[{"i":{"x":[0.5],"y":[1]},"o":{"x":[0.5],"y":[0]},"t":0,"s":[0]},{"t":120,"s":[360]}]},)"
            R"("p":{"a":1,"k":[{"i":{"x":0.5,"y":1},"o":{"x":0.5,"y":0},"t":0,"s":[)" +
            x + "," + y + R"(,0]},{"t":60,"s":[256,256,0]},{"t":120,"s":[)" + x + "," + y +
            R"(,0]}]},"a":{"a":0,"k":[0,0,0]},"s":{"a":0,"k":[100,100,100]}},"shapes":[)"
            R"({"ty":"sr","sy":1,"d":1,"pt":{"a":0,"k":5},"p":{"a":0,"k":[0,0]},"r":{"a":0,"k":0},)"
            R"("ir":{"a":0,"k":15},"is":{"a":0,"k":0},"or":{"a":0,"k":40},"os":{"a":0,"k":0}},)"
            R"({"ty":"st","c":{"a":0,"k":[0,0,0,1]},"o":{"a":0,"k":100},"w":{"a":0,"k":3},"lc":2,"lj":2},)"
            R"({"ty":"fl","c":{"a":1,"k":[{"i":{"x":[0.5],"y":[1]},"o":{"x":[0.5],"y":[0]},"t":0,"s":[1,0.3,0.2,1]},{"t":120,"s":[0.2,0.4,1,1]}]},"o":{"a":0,"k":80}}],)"
            R"("ip":0,"op":120,"st":0})";
    }
    return R"({"v":"5.7.4","fr":30,"ip":0,"op":120,"w":512,"h":512,"ddd":0,"assets":[],"layers":[)" + layers +
           "]}";
}

void play(const PackageFile &file, const QString &label, int seconds)
{
    LottiePlayerView view(file, true);
    view.show();
    // A canvas of 512 × 512 inside the 16-point inset, above the control bar.
    const QSize extra = view.size() - view.canvas()->size();
    view.resize(QSize(512, 512) + extra);
    QCoreApplication::processEvents();
    view.resize(QSize(512, 512) + (view.size() - view.canvas()->size()));
    QElapsedTimer loading;
    loading.start();
    while (!view.canvas()->isLoaded() && !view.showsFailure() && loading.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!view.canvas()->isLoaded()) {
        std::printf("  %-34s could not be played\n", qPrintable(label));
        return;
    }
    int frames = 0;
    QObject::connect(view.canvas(), &LottieCanvas::frameShown, [&frames] { ++frames; });
    const double cpuBefore = cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    // The event loop sleeps between the player's ticks, as the application's does.
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = cpuSeconds() - cpuBefore;
    std::printf("  %-34s canvas %dx%d  %5.1f frames/s  %4.2f cores\n", qPrintable(label),
                view.canvas()->width(), view.canvas()->height(), frames / elapsed, cpu / elapsed);
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int seconds = 5;
    QStringList files;
    for (int i = 1; i < argc; ++i) {
        if (QByteArrayView(argv[i]) == "--seconds" && i + 1 < argc)
            seconds = std::max(1, atoi(argv[++i]));
        else
            files << QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath();
    }

    QTemporaryDir dir;
    if (files.isEmpty()) {
        QFile synthetic(dir.filePath("synthetic-512.json"));
        synthetic.open(QIODevice::WriteOnly);
        synthetic.write(syntheticAnimation());
        synthetic.close();
        files << synthetic.fileName();
        const QDir samples(QStringLiteral(ZENTROPE_FIXTURES_DIR "/lottie"));
        for (const QString &name : samples.entryList({"*.json", "*.lottie"}, QDir::Files, QDir::Name))
            files << samples.absoluteFilePath(name);
    }
    std::printf("Playing each for %d s at 512 x 512 (%d cores on this machine):\n", seconds,
                QThread::idealThreadCount());
    for (const QString &path : files) {
        const QFileInfo info(path);
        play(PackageFile{info.absolutePath(), info.fileName()}, info.fileName(), seconds);
    }
    return 0;
}
