// asset-catalog-preview [CATALOG]: the asset catalog preview on a synthetic catalog of 3,000 renditions (a
// mix of sizes up to 2048 × 2048 and of encodings; built by a child run, `--build FILE`, so that building
// it does not count), or on CATALOG, with the real listing tool. Prints the time until the
// grid is on screen, until its first screen is painted with the thumbnails of every cell in view, until
// the whole grid's thumbnails are in and until the listing is stored; the peak resident size of this
// process, the longest stall of the UI thread while loading, the slowest repaint while scrolling the grid
// from top to bottom, and the export of every rendition with the longest UI stall meanwhile. Run it on
// the offscreen platform, with QT_SCALE_FACTOR=2 for a high-density screen.

#include "car/RenditionDecoder.h"
#include "previews/catalog/AssetCatalogPreview.h"
#include "previews/catalog/CarImageCell.h"
#include "previews/catalog/CarImageGrid.h"
#include "previews/catalog/CarImageGridModel.h"

#include "StallMeter.h"
#include "SyntheticCatalog.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sys/resource.h>

namespace {

// Kilobytes of a line of /proc/self/status ("VmHWM", "VmRSS").
long statusKb(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ').first().toLong();
    return -1;
}

// Mostly icon sizes, some larger images, a few of 2048 × 2048: the shape of a large app's catalog.
QList<SyntheticCatalog::Image> catalogImages(int count)
{
    static const int small[] = {20, 29, 40, 58, 60, 76, 80, 87, 120, 152, 167, 180, 256};
    QRandomGenerator random(7);
    QList<SyntheticCatalog::Image> images;
    for (int i = 0; i < count; ++i) {
        const int roll = random.bounded(100);
        int side = small[random.bounded(int(std::size(small)))];
        if (roll == 0)
            side = 2048;
        else if (roll < 4)
            side = 1024;
        else if (roll < 10)
            side = 512;
        const int height = random.bounded(4) == 0 ? side / 2 : side;
        // Large images in LZFSE as the compiler writes them; small ones in every encoding.
        const auto encoding =
            side >= 512 ? SyntheticCatalog::Encoding::lzfse : SyntheticCatalog::Encoding(random.bounded(4));
        images.append({QByteArray("Assets/Image") + QByteArray::number(i / 3), 1 + i % 2, 1 + i % 3, side,
                       std::max(1, height), encoding, int(random.bounded(360))});
    }
    return images;
}

// The screen's pixel ratio (QT_SCALE_FACTOR), which the grid's thumbnails follow.
double screenScale()
{
    return qApp->devicePixelRatio();
}

// CPU seconds used so far by this process and by its ended children.
std::pair<double, double> cpuSeconds()
{
    const auto seconds = [](const rusage &usage) {
        return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    rusage self{};
    rusage children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return {seconds(self), seconds(children)};
}

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() == 3 && arguments.at(1) == QLatin1String("--build")) {
        QFile out(arguments.at(2));
        return out.open(QIODevice::WriteOnly) && out.write(SyntheticCatalog::build(catalogImages(3000))) > 0
                   ? 0
                   : 1;
    }
    QTemporaryDir root;
    const QString relative = QStringLiteral("Payload/Big.app/Assets.car");
    QDir().mkpath(root.filePath(QStringLiteral("Payload/Big.app")));
    const QString catalog = root.filePath(relative);
    if (arguments.size() > 1) {
        if (!QFile::copy(arguments.at(1), catalog))
            return 1;
    } else {
        QElapsedTimer building;
        building.start();
        if (QProcess::execute(QApplication::applicationFilePath(), {QStringLiteral("--build"), catalog}) != 0)
            return 1;
        std::printf("catalog built in %.1f s\n", building.elapsed() / 1000.0);
    }
    std::printf("catalog: %.1f MB; resident before opening %ld MB\n", QFileInfo(catalog).size() / 1e6,
                statusKb("VmRSS") / 1024);

    // Each reading alone first, one after the other; what they hold is gone before the preview opens.
    const PackageFile file{root.path(), relative};
    {
        QElapsedTimer alone;
        alone.start();
        const AssetCatalogReading::Images listed = AssetCatalogReading::listImages(file);
        if (!listed.catalog)
            return 1;
        const qint64 imagesMs = alone.restart();
        const auto listing = AssetCatalogReading::list(file, QStringLiteral(ZENTROPE_ASSETUTIL_EXE));
        const qint64 listingMs = alone.restart();
        // The thumbnails of the first screen's 40 cells, on one thread (what the first screen costs).
        QList<std::pair<int, CarImageGroup>> firstCells;
        for (int i = 0; i < std::min<int>(40, int(listed.groups.size())); ++i)
            firstCells.append({i, listed.groups.at(i)});
        RenditionDecoder decoder(listed.catalog->car());
        const int side =
            int(std::ceil((CarImageCell::square - 2 * CarImageCell::imageInset) * screenScale()));
        AssetCatalogReading::thumbnails(decoder, firstCells, side);
        std::printf(
            "alone: images listed %.2f s (%lld groups), 40 thumbnails %.2f s, listing %.2f s (%lld rows)\n",
            imagesMs / 1000.0, qlonglong(listed.groups.size()), alone.elapsed() / 1000.0, listingMs / 1000.0,
            qlonglong(listing.entries.size()));
    }
    std::printf("resident before opening the preview %ld MB\n", statusKb("VmRSS") / 1024);

    AssetCatalogPreview preview({root.path(), relative}, QStringLiteral(ZENTROPE_ASSETUTIL_EXE));
    preview.resize(1100, 760);
    QElapsedTimer opening;
    // The grid is on screen at its first paint with cells, the first screen at the first paint in which
    // every cell in view has its thumbnail (timed once that paint is done).
    qint64 gridAt = -1;
    qint64 firstScreenAt = -1;
    qint64 wholeGridAt = -1;
    qint64 loadedAt = -1;
    int firstScreenCells = 0;
    struct PaintWatch : QObject {
        std::function<void()> painting;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint)
                painting();
            return false;
        }
    } watch;
    watch.painting = [&] {
        if (!preview.groups() || preview.gridModel()->rowCount() == 0 || firstScreenAt != -1)
            return;
        if (gridAt < 0)
            gridAt = opening.elapsed();
        const QList<int> rows = preview.grid()->rowsInView();
        for (int row : rows)
            if (!preview.gridModel()->isDecoded(row))
                return;
        firstScreenAt = -2;
        firstScreenCells = int(rows.size());
        QTimer::singleShot(0, [&] { firstScreenAt = opening.elapsed(); });
    };
    preview.grid()->viewport()->installEventFilter(&watch);
    QObject::connect(&preview, &AssetCatalogPreview::decoded, [&] { wholeGridAt = opening.elapsed(); });
    QObject::connect(&preview, &AssetCatalogPreview::loaded, [&] { loadedAt = opening.elapsed(); });

    const auto [selfBefore, childrenBefore] = cpuSeconds();
    opening.start();
    preview.show();
    const qint64 loadStall =
        longestStallUntil([&] { return firstScreenAt >= 0 && wholeGridAt >= 0 && loadedAt >= 0; });
    const auto [selfAfter, childrenAfter] = cpuSeconds();
    std::printf("grid on screen after %.2f s; first screen (%d cells with their thumbnails) after %.2f s; "
                "whole grid after %.2f s; listing stored after %.2f s\n",
                gridAt / 1000.0, firstScreenCells, firstScreenAt / 1000.0, wholeGridAt / 1000.0,
                loadedAt / 1000.0);
    qint64 shown = 0;
    for (const CarImageGroup &group : *preview.groups())
        shown += group.renditions.size();
    std::printf("CPU time to open: %.2f s in this process, %.2f s in the listing tool; %lld images, %lld "
                "renditions, %lld table rows; longest UI stall while loading %lld ms\n",
                selfAfter - selfBefore, childrenAfter - childrenBefore, qlonglong(preview.groups()->size()),
                qlonglong(shown), qlonglong(preview.assets()->size()), qlonglong(loadStall));
    std::printf("peak resident %ld MB, resident now %ld MB\n", statusKb("VmHWM") / 1024,
                statusKb("VmRSS") / 1024);

    // Scrolling: repaint the grid at every step of a wheel notch from top to bottom.
    QScrollBar *bar = preview.grid()->verticalScrollBar();
    qint64 slowest = 0;
    qint64 total = 0;
    int steps = 0;
    for (int value = 0; value <= bar->maximum(); value += 120, ++steps) {
        QElapsedTimer step;
        step.start();
        bar->setValue(value);
        preview.grid()->viewport()->repaint();
        const qint64 spent = step.nsecsElapsed();
        slowest = std::max(slowest, spent);
        total += spent;
    }
    std::printf("scrolling: %d steps, slowest repaint %.1f ms, mean %.1f ms\n", steps, slowest / 1e6,
                steps ? total / 1e6 / steps : 0.0);

    // Export of everything, the window kept busy meanwhile.
    QTemporaryDir folder;
    preview.setRevealer([](const QString &) {});
    int written = -1;
    QObject::connect(&preview, &AssetCatalogPreview::exportFinished, [&](int count) { written = count; });
    QElapsedTimer exporting;
    exporting.start();
    preview.exportTo(folder.path());
    const qint64 exportStall = longestStallUntil([&] { return written >= 0; });
    std::printf("export: %d PNG files in %.1f s, longest UI stall meanwhile %lld ms\n", written,
                exporting.elapsed() / 1000.0, qlonglong(exportStall));
    std::printf("peak resident at the end %ld MB\n", statusKb("VmHWM") / 1024);
    return 0;
}
