// Times quitting while work runs: the model is closed during a download, during the analysis of a large
// package (bench/make-large-ipa.py, 172 MB, read in place) and during a sign-in,
// each against the stand-in download tool that would never end by itself. Goal: each close returns
// within 2 s.
//
// Usage: quit-latency [LARGE.ipa]   (default: bench/out/large.ipa, written with the script when missing)

#include "model/AppModel.h"
#include "store/StoreApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int rounds = 5;

// Runs the event loop until `done` holds or `limitMs` pass.
bool waitFor(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Starts work on a fresh model, waits until `underway` and measures how long closing the model takes.
double closeDuring(const std::function<void(AppModel &)> &start,
                   const std::function<bool(AppModel &)> &underway)
{
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    auto model = std::make_unique<AppModel>();
    model->waitForBackgroundWork();
    QCoreApplication::processEvents();
    start(*model);
    if (!waitFor([&] { return underway(*model); }, 120000)) {
        std::fprintf(stderr, "the work did not get under way\n");
        return -1;
    }
    QElapsedTimer clock;
    clock.start();
    model.reset();
    return clock.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString root = QFileInfo(QStringLiteral(__FILE__)).absolutePath();
    const QString large =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : root + QStringLiteral("/out/large.ipa");
    if (!QFileInfo::exists(large)) {
        std::printf("writing %s ...\n", qPrintable(large));
        QDir().mkpath(QFileInfo(large).absolutePath());
        if (QProcess::execute(QStringLiteral("python3"),
                              {root + QStringLiteral("/make-large-ipa.py"), large}) != 0)
            return 1;
    }

    // The stand-in tool, hanging where asked; no keyring, no store service and none of the user's state.
    QTemporaryDir scratch;
    const QString scenario = scratch.filePath(QStringLiteral("scenario.json"));
    QFile file(scenario);
    const QJsonObject hold{{QStringLiteral("outcome"), QStringLiteral("simple")},
                           {QStringLiteral("holdUntil"), scratch.filePath(QStringLiteral("never"))}};
    const QJsonObject hang{{QStringLiteral("outcome"), QStringLiteral("hang")}};
    file.open(QIODevice::WriteOnly);
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("commands"),
                                          QJsonObject{{QStringLiteral("download"), hold},
                                                      {QStringLiteral("auth login"), hang}}}})
                   .toJson());
    file.close();
    qputenv("ZENTROPE_IPATOOL", FAKE_IPATOOL_EXE);
    qputenv("FAKE_IPATOOL_SCENARIO", QFile::encodeName(scenario));
    const QString record = scratch.filePath(QStringLiteral("record.jsonl"));
    qputenv("FAKE_IPATOOL_RECORD", QFile::encodeName(record));
    qputenv("FAKE_IPATOOL_STATE", QFile::encodeName(scratch.filePath(QStringLiteral("bookkeeping"))));
    qputenv("FAKE_IPATOOL_FIXTURE", QFile::encodeName(large));
    qputenv("HOME", QFile::encodeName(scratch.filePath(QStringLiteral("home"))));
    qputenv("XDG_STATE_HOME", QFile::encodeName(scratch.filePath(QStringLiteral("state"))));
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zentrope-bench-bus");
    qputenv("ZENTROPE_STORE_URL", "http://127.0.0.1:1");

    // How many sign-ins the tool has been asked for so far.
    const auto signIns = [&] {
        QFile log(record);
        return log.open(QIODevice::ReadOnly) ? log.readAll().count("\"login\"") : 0;
    };
    std::vector<double> download, analysis, signIn;
    for (int round = 0; round < rounds; ++round) {
        download.push_back(closeDuring(
            [](AppModel &model) {
                StoreApp app;
                app.bundleId = QStringLiteral("com.example.large");
                model.setLoggedIn(true);
                model.setSelectedApp(app);
                model.downloadAndAnalyze();
            },
            [](AppModel &model) { return model.downloadedBytes().value_or(0) > 0; }));
        analysis.push_back(
            closeDuring([&](AppModel &model) { model.importIPA(QUrl::fromLocalFile(large)); },
                        [](AppModel &model) { return model.busy(); }));
        const qsizetype before = signIns();
        signIn.push_back(closeDuring(
            [](AppModel &model) {
                model.setEmail(QStringLiteral("ada@example.com"));
                model.setPassword(QStringLiteral("secret"));
                model.login();
            },
            [&](AppModel &) { return signIns() > before; }));
    }
    const double worst = std::max({*std::max_element(download.begin(), download.end()),
                                   *std::max_element(analysis.begin(), analysis.end()),
                                   *std::max_element(signIn.begin(), signIn.end())});
    std::printf("closing during a download:            %.0f ms (median of %d, worst %.0f ms)\n",
                median(download), rounds, *std::max_element(download.begin(), download.end()));
    std::printf("closing during the large analysis:    %.0f ms (median of %d, worst %.0f ms)\n",
                median(analysis), rounds, *std::max_element(analysis.begin(), analysis.end()));
    std::printf("closing during a sign-in:             %.0f ms (median of %d, worst %.0f ms)\n",
                median(signIn), rounds, *std::max_element(signIn.begin(), signIn.end()));
    return worst >= 0 && worst <= 2000 ? 0 : 2;
}
