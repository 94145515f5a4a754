// Times the history list on a history of 5,000 analyses: building the pane (model, delegate, layout of
// every row and the first paint), a change of one record, and scrolling through the whole list a page at
// a time. Goal: building <= 50 ms.

#include "engine/AnalysisRecord.h"
#include "model/AppModel.h"
#include "ui/AnalysisListModel.h"
#include "ui/AnalysisListPane.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int records = 5000;
constexpr int rounds = 9;

QList<AnalysisRecord> history()
{
    QList<AnalysisRecord> list;
    for (int i = 0; i < records; ++i) {
        AnalysisRecord r;
        r.id = QUuid::createUuid();
        r.createdAt = QDateTime::fromSecsSinceEpoch(1740824430 - i * 3600, Qt::UTC);
        r.appName = QStringLiteral("Application number %1").arg(i);
        r.bundleId = QStringLiteral("com.example.application%1").arg(i);
        r.ipaPath = QStringLiteral("/ipas/app%1.ipa").arg(i);
        if (i % 7 != 0) {
            r.version = QStringLiteral("%1.%2").arg(i % 9).arg(i % 13);
            r.build = QString::number(i);
        }
        r.stackLabel = i % 3 ? QStringLiteral("Native") : QStringLiteral("React Native");
        list.append(r);
    }
    return list;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    // A private data folder, no download tool and a store address nobody answers: the benchmark reads
    // and writes nothing of the user's and sends nothing out.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    qputenv("ZENTROPE_IPATOOL", QFile::encodeName(home.filePath("no-ipatool")));
    qputenv("ZENTROPE_STORE_URL", "http://127.0.0.1:1");
    QApplication application(argc, argv);

    QDir().mkpath(home.filePath("Zentrope"));
    QFile file(home.filePath("Zentrope/analyses.json"));
    if (!file.open(QIODevice::WriteOnly) || file.write(AnalysisRecordJson::encodeList(history(), false)) < 0)
        return 1;
    file.close();
    AppModel model;
    model.waitForBackgroundWork();
    std::printf("history: %lld records\n", static_cast<long long>(model.analyses().size()));

    std::vector<double> build;
    std::vector<double> change;
    std::vector<double> page;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        AnalysisListPane pane(&model);
        pane.resize(300, 760);
        pane.show();
        pane.list()->doItemsLayout();
        (void)pane.grab(); // the first paint
        build.push_back(clock.nsecsElapsed() / 1e6);

        // One record changes (replaced by an edited copy, as a changed record would be): the list's
        // share of the change and the repaint of the visible rows. The model's own saving of the
        // history is not counted.
        QList<AnalysisRecord> edited = model.analyses();
        edited[records / 2].appName += QStringLiteral(" (edited)");
        clock.restart();
        pane.rows()->follow(edited);
        (void)pane.list()->viewport()->grab();
        change.push_back(clock.nsecsElapsed() / 1e6);

        // Scrolling: a page of rows painted at every twentieth page of the list.
        QScrollBar *scroll = pane.list()->verticalScrollBar();
        for (int value = 0; value <= scroll->maximum(); value += scroll->pageStep() * 20) {
            scroll->setValue(value);
            clock.restart();
            const QImage shown = pane.list()->viewport()->grab().toImage();
            page.push_back(clock.nsecsElapsed() / 1e6);
            if (shown.isNull())
                return 1;
        }
    }
    std::printf("building the list:        %.1f ms (median of %d; goal <= 50 ms)\n", median(build), rounds);
    std::printf("one record changed:       %.1f ms (median of %d)\n", median(change), rounds);
    std::printf("painting a page of rows:  %.2f ms (median of %zu, worst %.2f ms)\n", median(page),
                page.size(), *std::max_element(page.begin(), page.end()));
    return median(build) <= 50 ? 0 : 2;
}
