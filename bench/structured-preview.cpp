// The structured-data preview on large documents: how long a 10 MB JSON document (an animation and a
// data file) takes to parse, become a tree and be written out as source off the UI thread; how long
// opening a node of 10,000 children takes to appear; and the longest the UI thread is blocked while a
// 30 MB JSON file and a property list nested 10,000 deep are opened. The UI thread's stall is the
// longest single pass of its event loop while the preview loads. Then, each in a process of its own,
// the time to the first painted tree and the peak resident size for a 30 MB JSON data file, a 30 MB JSON
// file of numbers and a 16 MB binary property list whose references stand for 60 million values; and
// the UI thread's longest stall while an array of 1,000,000 items is expanded until its rows show. Run
// with QT_QPA_PLATFORM=offscreen (the default here without a display) or under a real display server.
//
//   structured-preview [RUNS]

#include "previews/structured/StructuredDocument.h"
#include "previews/structured/StructuredPreview.h"
#include "previews/structured/TreeValueList.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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

QByteArray numbers(qsizetype size)
{
    QByteArray out = "[";
    for (int i = 0; out.size() < size; ++i)
        out += QByteArray(i ? "," : "") + QByteArray::number(i % 1000);
    return out + "]";
}

QByteArray bigEndian(quint64 value, int width)
{
    QByteArray out(width, '\0');
    for (int i = width - 1; i >= 0; --i, value >>= 8)
        out[i] = char(value & 0xff);
    return out;
}

// A binary property list of three objects: an integer, an array of 15 references to it and a top
// array of `count` references to that array, with 4-byte references.
QByteArray sharedReferences(quint64 count)
{
    auto array = [](quint64 items, quint64 ref) {
        QByteArray out = items < 15 ? QByteArray(1, char(0xA0 | items))
                                    : QByteArray(1, char(0xAF)) + char(0x13) + bigEndian(items, 8);
        for (quint64 i = 0; i < items; ++i)
            out += bigEndian(ref, 4);
        return out;
    };
    QList<QByteArray> objects = {QByteArray("\x10\x07", 2), array(15, 0), array(count, 1)};
    QByteArray out = "bplist00";
    QList<quint64> offsets;
    for (const QByteArray &object : objects) {
        offsets.append(quint64(out.size()));
        out += object;
    }
    const quint64 table = quint64(out.size());
    for (const quint64 offset : offsets)
        out += bigEndian(offset, 8);
    out += QByteArray(6, '\0') + char(8) + char(4) + bigEndian(quint64(objects.size()), 8) + bigEndian(2, 8) +
           bigEndian(table, 8);
    return out;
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
std::pair<double, double> openAndWatch(const PackageFile &file, StructuredPreview::Format format,
                                       QString *info = nullptr)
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
    if (info)
        *info = preview.info();
    return {worst, double(total.elapsed())};
}

// The process's peak resident size (getrusage's would count the parent's, kept across exec).
long peakResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// In a process of its own: opens one file and prints the time to the painted tree and the peak resident
// size, or expands the first row (an array of many items) and prints the longest stall until its rows
// are painted and the time they took.
int child(const QString &what, const QString &path)
{
    const QFileInfo info(path);
    const PackageFile file{info.absolutePath(), info.fileName()};
    const auto format =
        path.endsWith(".plist") ? StructuredPreview::Format::plist : StructuredPreview::Format::json;
    if (what == "--open") {
        QString shown;
        const auto [stall, loaded] = openAndWatch(file, format, &shown);
        std::printf("%.0f %ld %.1f %s\n", loaded, peakResidentKb(), stall, qPrintable(shown));
        return 0;
    }
    StructuredPreview preview(file, format, false);
    preview.resize(900, 600);
    preview.show();
    while (!preview.isLoaded())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    TreeValueList *tree = preview.treeView();
    tree->repaint();
    QCoreApplication::processEvents();
    QAbstractItemModel *model = tree->model();
    const QModelIndex items = model->index(0, 0);
    QElapsedTimer total;
    total.start();
    QElapsedTimer pass;
    pass.start();
    tree->expand(items);
    double worst = double(pass.nsecsElapsed()) / 1e6;
    while (model->rowCount(items) == 0 && total.elapsed() < 120000) {
        pass.restart();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        worst = std::max(worst, double(pass.nsecsElapsed()) / 1e6);
    }
    pass.restart();
    tree->viewport()->repaint();
    QCoreApplication::processEvents();
    worst = std::max(worst, double(pass.nsecsElapsed()) / 1e6);
    std::printf("%.0f %ld %.1f %d\n", double(total.elapsed()), peakResidentKb(), worst,
                model->rowCount(items));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 3)
        return child(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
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
        const QModelIndex node = tree->model()->index(0, 0);
        tree->expand(node);
        // A node this large gets its rows on a preview thread: the time runs until they are there.
        while (tree->model()->rowCount(node) == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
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

    auto runChild = [](const QString &what, const PackageFile &file) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QCoreApplication::applicationFilePath(), {what, file.absolutePath()});
        process.waitForFinished(300000);
        return QString::fromLatin1(process.readAllStandardOutput()).simplified().split(' ');
    };
    std::printf("Time to the first painted tree and peak resident size (a process each):\n");
    const QList<std::pair<QString, QByteArray>> heavy = {{"records-30mb.json", records(30'000'000)},
                                                         {"numbers-30mb.json", numbers(30'000'000)},
                                                         {"shared-16mb.plist", sharedReferences(4'000'000)}};
    for (const auto &[name, bytes] : heavy) {
        const QStringList figures = runChild("--open", write(name, bytes));
        std::printf("  %-18s %5.1f MB  first tree %6s ms  peak %6.0f MB  stall %6s ms  %s\n",
                    qPrintable(name), bytes.size() / 1e6, qPrintable(figures.value(0)),
                    figures.value(1).toDouble() / 1024, qPrintable(figures.value(2)),
                    qPrintable(QStringList(figures.mid(3)).join(' ')));
    }
    std::printf("Expanding an array of 1,000,000 items until its rows are painted (a process):\n");
    QByteArray million = "[[";
    for (int i = 0; i < 1'000'000; ++i)
        million += QByteArray(i ? "," : "") + QByteArray::number(i);
    million += "]]";
    const QStringList figures = runChild("--expand", write("million.json", million));
    std::printf("  shown after %s ms, UI stall %s ms, %s rows, peak %.0f MB\n", qPrintable(figures.value(0)),
                qPrintable(figures.value(2)), qPrintable(figures.value(3)),
                figures.value(1).toDouble() / 1024);
    return 0;
}
