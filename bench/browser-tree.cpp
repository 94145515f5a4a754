// Times the browser's tree work on a synthetic unpacked package of 100,000 files, 10,000 of them in one
// folder: reading the folder into a tree (fill), the model's background build (tree, index, path order),
// a filter keystroke's rows and opening the big folder's rows. Goals: fill <= 1 s, rows <= 20 ms.

#include "browser/IPABrowserModel.h"
#include "browser/IPAExtractor.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int totalFiles = 100000;
constexpr int bigFolderFiles = 10000;
// An odd number of rounds leaves one middle value: with 9 sorted samples, index 9 / 2 = 4 has four
// on either side.
constexpr int rounds = 9;

bool touch(const QString &path, int size)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // O_TRUNC has already emptied the file, so size 0 needs no more work; ftruncate sets any other
    // length without writing data, which keeps making 100,000 files cheap.
    const bool ok = size == 0 || ::ftruncate(fd, size) == 0;
    ::close(fd);
    return ok;
}

// Payload/Big.app with the big image folder, and the rest spread over 300 resource folders two levels down.
bool makeTree(const QString &root)
{
    const QString app = root + QStringLiteral("/Payload/Big.app");
    const QString images = app + QStringLiteral("/images");
    if (!QDir().mkpath(images))
        return false;
    for (int i = 0; i < bigFolderFiles; ++i) {
        if (!touch(images + QStringLiteral("/icon_%1@2x.png").arg(i), i % 4096))
            return false;
    }
    const int rest = totalFiles - bigFolderFiles;
    constexpr int folders = 300;
    for (int f = 0; f < folders; ++f) {
        // Ten folders share a group, which makes 30 groups: f = 57 gives
        // res/group5/strings57.lproj.
        const QString folder = app + QStringLiteral("/res/group%1/strings%2.lproj").arg(f / 10).arg(f);
        if (!QDir().mkpath(folder))
            return false;
        // Starting at f and stepping by 300 puts each of the 90,000 numbers in exactly one folder,
        // 300 to a folder: folder 7 gets 7, 307, 607 and so on. As 300 is divisible by 3, i % 3
        // equals f % 3 and a folder holds a single extension, plist for folder 7.
        for (int i = f; i < rest; i += folders) {
            const char *ext = i % 3 == 0 ? "json" : i % 3 == 1 ? "plist" : "txt";
            if (!touch(folder + QStringLiteral("/Resource%1.%2").arg(i).arg(QLatin1String(ext)), i % 1000))
                return false;
        }
    }
    // The empty marker comes on top of the 100,000 files and is written last, so a tree that
    // failed part-way never carries it.
    return touch(root + QLatin1Char('/') + QLatin1String(IPAExtractor::markerName), 0);
}

// CPU time of all threads: on a busy machine it shows what the work costs, whatever the wall clock says.
double cpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

struct Stats {
    double median;
    double worst;
    double cpu; // median
};

// Wall and CPU times are sorted separately, so the two medians may come from different rounds. No
// warm-up round is dropped; a slow first one shows up in the worst time.
template <typename Work> Stats timeIt(Work &&work)
{
    std::vector<double> ms;
    std::vector<double> cpu;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer clock;
        const double cpuStart = cpuMs();
        clock.start();
        work();
        ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        cpu.push_back(cpuMs() - cpuStart);
    }
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    return {ms[ms.size() / 2], ms.back(), cpu[cpu.size() / 2]};
}

void report(const char *what, Stats stats, double goalMs)
{
    // Only the median is held against the goal; the worst and CPU figures are there to read.
    std::printf("%-40s median %8.2f ms  worst %8.2f ms  cpu %8.2f ms  (goal <= %.0f ms)%s\n", what,
                stats.median, stats.worst, stats.cpu, goalMs, stats.median <= goalMs ? "" : "  MISSED");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir scratch;
    AnalysisRecord record;
    record.id = QUuid::createUuid();
    const QString work = scratch.filePath(QStringLiteral("work"));
    // The model below gets the same work path and the same record, id included, so that it looks
    // for the package where the tree is made here.
    const QString folder = IPAExtractor::browseFolder(work, record);
    std::printf("making %d files below %s ...\n", totalFiles, qPrintable(folder));
    if (!makeTree(folder)) {
        std::fprintf(stderr, "cannot make the synthetic tree\n");
        return 1;
    }

    std::int64_t files = 0;
    report("fill (whole tree)", timeIt([&] {
               // A new root each round makes fill start from nothing; counting the files and
               // destroying the tree are timed too.
               FileNode root(folder, QString(), true, false, 0);
               IPAExtractor::fill(root);
               files = root.fileCount();
           }),
           1000);
    std::printf("  %lld files\n", static_cast<long long>(files));

    QElapsedTimer loadClock;
    const double loadCpu = cpuMs();
    loadClock.start();
    IPABrowserModel model(work);
    model.load(record);
    // Waiting for events sleeps instead of spinning, so the wait itself adds next to nothing to
    // the CPU time reported below.
    while (model.state() == IPABrowserModel::State::loading)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (model.state() != IPABrowserModel::State::ready) {
        std::fprintf(stderr, "the model did not load: %s\n", qPrintable(model.failure()));
        return 1;
    }
    std::printf("%-40s        %8.2f ms                    cpu %8.2f ms  (background, once)\n",
                "model load (fill, index, path order)", double(loadClock.nsecsElapsed()) / 1e6,
                cpuMs() - loadCpu);

    // What typing "icon" and then something rare does: each keystroke computes the rows once.
    const QStringList keystrokes = {
        QStringLiteral("i"),    QStringLiteral("ic"),     QStringLiteral("ico"),
        QStringLiteral("icon"), QStringLiteral("icon_9"), QStringLiteral("icon_99"),
        QStringLiteral("Res"),  QStringLiteral("zzz"),    QStringLiteral("99999")};
    for (const QString &text : keystrokes) {
        qsizetype count = 0;
        const Stats stats = timeIt([&] {
            model.setFilter(text);
            count = model.rows().size();
            // Clearing the filter inside the timed work lets the next round start unfiltered, so
            // its setFilter is a real change again; the cost of clearing is part of the figure.
            model.setFilter(QString());
        });
        report(qPrintable(QStringLiteral("filter \"%1\" (%2 rows)").arg(text).arg(count)), stats, 20);
    }

    const FileNodePtr images = model.node(QStringLiteral("Payload/Big.app/images"));
    qsizetype openRows = 0;
    report("open the 10,000-file folder (rows)", timeIt([&] {
               model.toggle(*images);
               openRows = model.rows().size();
               // The second toggle undoes the first, so each round begins with the folder as it
               // was; the rows are counted in between.
               model.toggle(*images);
           }),
           20);
    std::printf("  %lld rows with the folder open\n", static_cast<long long>(openRows));
    // A missed goal shows only in the printed lines; the exit status is 1 just when the tree or
    // the model could not be set up.
    return 0;
}
