// The structured-data preview on large documents: how long a 10 MB JSON document (an animation and a
// data file) takes to parse, become a tree and be written out as source off the UI thread; how long
// opening a node of 10,000 children takes to appear; and the longest the UI thread is blocked while a
// 30 MB JSON file and a property list nested 10,000 deep are opened. The UI thread's stall is the
// longest single pass of its event loop while the preview loads. Run with QT_QPA_PLATFORM=offscreen
// (the default here without a display) or under a real display server.
//
//   structured-preview [RUNS]

#include "previews/StructuredDocument.h"
#include "previews/StructuredPreview.h"
#include "previews/TreeValueList.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

QByteArray keyframes(QRandomGenerator &random, int count)
{
    QByteArray out = "[";
    for (int i = 0; i < count; ++i) {
        if (i)
            out += ',';
        out += R"({"i":{"x":[0.667],"y":[1]},"o":{"x":[0.333],"y":[0]},"t":)" + QByteArray::number(i * 3) +
               R"(,"s":[)" + QByteArray::number(random.bounded(1000) / 7.0, 'g', 6) + ',' +
               QByteArray::number(random.bounded(1000) / 3.0, 'g', 6) + "]}";
    }
    return out + "]";
}

// An animation as exporters write it: many shape layers of many keyframes, mostly numbers.
QByteArray animation(qsizetype size)
{
    QRandomGenerator random(7);
    QByteArray out =
        R"({"v":"5.7.4","fr":30,"ip":0,"op":300,"w":512,"h":512,"nm":"big","ddd":0,"assets":[],"layers":[)";
    for (int layer = 0; out.size() < size; ++layer) {
        if (layer)
            out += ',';
        out +=
            R"({"ddd":0,"ind":)" + QByteArray::number(layer) + R"(,"ty":4,"nm":"Shape )" +
            QByteArray::number(layer) + R"(","ks":{"o":{"a":0,"k":100},"p":{"a":1,"k":)" +
            keyframes(random, 40) + R"(}},"shapes":[{"ty":"sh","ks":{"a":1,"k":)" + keyframes(random, 60) +
            R"(}},{"ty":"fl","c":{"a":0,"k":[0.2,0.4,0.8,1]},"o":{"a":0,"k":100}}],"ip":0,"op":300,"st":0})";
    }
    return out + "]}";
}

// A data file: records with strings, numbers, flags, nulls and small arrays.
QByteArray records(qsizetype size)
{
    QRandomGenerator random(11);
    QByteArray out = "[";
    for (int i = 0; out.size() < size; ++i) {
        if (i)
            out += ',';
        out += R"({"id":)" + QByteArray::number(i) + R"(,"name":"Item number )" + QByteArray::number(i) +
               R"(","url":"https://example.com/items/)" + QByteArray::number(random.generate()) +
               R"(","price":)" + QByteArray::number(random.bounded(100000) / 100.0) + R"(,"active":)" +
               (i % 3 ? "true" : "false") + R"(,"note":null,"tags":["a","b","c"],"size":{"w":)" +
               QByteArray::number(random.bounded(4096)) + R"(,"h":)" +
               QByteArray::number(random.bounded(4096)) + "}}";
    }
    return out + "]";
}

QByteArray wideArray(int count)
{
    QByteArray out = R"({"items":[)";
    for (int i = 0; i < count; ++i)
        out += QByteArray(i ? "," : "") + R"({"id":)" + QByteArray::number(i) + R"(,"name":"entry )" +
               QByteArray::number(i) + R"(","flag":true,"value":3.25,"list":[1,2]})";
    return out + "]}";
}

QByteArray deepPlist(int depth)
{
    return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + QByteArray("<array>").repeated(depth) +
           "<true/>" + QByteArray("</array>").repeated(depth) + "</plist>";
}

// CPU time of the calling thread, in milliseconds: on a machine shared with other work the wall clock
// also counts the time spent waiting for a core.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Opens the preview and runs the event loop until it has loaded; gives the longest single pass of the
// loop (the worst stall) and the time to loaded, in milliseconds.
std::pair<double, double> openAndWatch(const PackageFile &file, StructuredPreview::Format format)
{
    StructuredPreview preview(file, format, false);
    preview.resize(900, 600);
    QElapsedTimer total;
    total.start();
    QElapsedTimer pass;
    pass.start();
    preview.show();
    double worst = double(pass.nsecsElapsed()) / 1e6;
    while (!preview.isLoaded() && total.elapsed() < 120000) {
        pass.restart();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        worst = std::max(worst, double(pass.nsecsElapsed()) / 1e6);
    }
    // The first paint of what was loaded counts as part of the stall.
    pass.restart();
    preview.repaint();
    QCoreApplication::processEvents();
    worst = std::max(worst, double(pass.nsecsElapsed()) / 1e6);
    return {worst, double(total.elapsed())};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    QTemporaryDir dir;
    auto write = [&dir](const QString &name, const QByteArray &bytes) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return PackageFile{dir.path(), name};
    };

    std::printf("Loading (parse, tree, source; on a worker in the preview), median of %d:\n", runs);
    const QList<std::pair<QString, QByteArray>> documents = {{"animation.json", animation(10'000'000)},
                                                             {"records.json", records(10'000'000)}};
    for (const auto &[name, bytes] : documents) {
        const PackageFile file = write(name, bytes);
        std::vector<double> times;
        std::vector<double> cpu;
        qsizetype rows = 0;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer clock;
            clock.start();
            const double cpuStart = threadCpuMs();
            const StructuredDocument document =
                StructuredDocument::load(file, StructuredDocument::Format::json);
            times.push_back(double(clock.nsecsElapsed()) / 1e6);
            cpu.push_back(threadCpuMs() - cpuStart);
            rows = document.items ? document.items->size() : -1;
        }
        std::printf("  %-16s %5.1f MB  %7.0f ms (%5.0f ms of CPU)  %lld top rows\n", qPrintable(name),
                    bytes.size() / 1e6, median(times), median(cpu), static_cast<long long>(rows));
    }

    std::printf("Opening a node of 10,000 children until it is painted, median of %d:\n", runs);
    const PackageFile wide = write("wide.json", wideArray(10000));
    std::vector<double> expands;
    for (int run = 0; run < runs; ++run) {
        StructuredPreview preview(wide, StructuredPreview::Format::json, false);
        preview.resize(900, 600);
        preview.show();
        while (!preview.isLoaded())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        TreeValueList *tree = preview.treeView();
        tree->repaint();
        QElapsedTimer clock;
        clock.start();
        tree->expand(tree->model()->index(0, 0));
        tree->viewport()->repaint();
        QCoreApplication::processEvents();
        expands.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("  %7.1f ms\n", median(expands));

    std::printf("The UI thread's longest stall while opening (and time to loaded):\n");
    const QList<std::tuple<QString, QByteArray, StructuredPreview::Format>> large = {
        {"records-30mb.json", records(30'000'000), StructuredPreview::Format::json},
        {"deep.plist", deepPlist(10000), StructuredPreview::Format::plist},
        {"deep.json", QByteArray("[").repeated(10000) + QByteArray("]").repeated(10000),
         StructuredPreview::Format::json}};
    for (const auto &[name, bytes, format] : large) {
        const auto [stall, loaded] = openAndWatch(write(name, bytes), format);
        std::printf("  %-18s %5.1f MB  stall %6.1f ms  loaded in %6.0f ms\n", qPrintable(name),
                    bytes.size() / 1e6, stall, loaded);
    }
    return 0;
}
