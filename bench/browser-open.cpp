// How soon the Browser tab of a large package shows its tree, and then a selected text file: the view is
// opened on a fresh record of the package (nothing unpacked before), offscreen, and the event loop runs
// until the tree pane lists the package, then until the text preview holds the file's text. Goals: the
// tree within 150 ms, a 1 MB text file within 100 ms.
//
//   browser-open FILE.ipa PATH-OF-A-TEXT-FILE-IN-IT [--runs N]

#include "browser/IPABrowserModel.h"
#include "ui/FilePreviewPane.h"
#include "ui/FileTreePane.h"
#include "ui/IPABrowserView.h"
#include "widgets/CodeTextView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Runs the event loop until `done` or 60 s; returns the milliseconds taken, -1 on time-out.
double spinUntil(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 60000)
            return -1;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return double(clock.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);
    int runs = 9;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--runs"));
        at >= 0 && at + 1 < arguments.size()) {
        runs = arguments[at + 1].toInt();
        arguments.remove(at, 2);
    }
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: browser-open FILE.ipa PATH-OF-A-TEXT-FILE-IN-IT [--runs N]\n");
        return 2;
    }
    std::vector<double> trees;
    std::vector<double> texts;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir work;
        AnalysisRecord record;
        record.id = QUuid::createUuid();
        record.ipaPath = arguments[0];
        QElapsedTimer clock;
        clock.start();
        IPABrowserView view(record, work.path());
        view.resize(900, 700);
        view.show();
        const double tree = spinUntil([&] {
            return view.browser()->state() == IPABrowserModel::State::ready && view.treePane() &&
                   !view.browser()->rows().isEmpty();
        });
        if (tree < 0) {
            std::fprintf(stderr, "the tree never showed: %s\n", qPrintable(view.browser()->failure()));
            return 1;
        }
        trees.push_back(double(clock.nsecsElapsed()) / 1e6);
        const FileNodePtr node = view.browser()->node(arguments[1]);
        if (!node) {
            std::fprintf(stderr, "no file %s in the package\n", qPrintable(arguments[1]));
            return 1;
        }
        clock.restart();
        view.browser()->reveal(*node);
        const double text = spinUntil([&] {
            FilePreviewPane *pane = view.previewPane();
            const CodeTextView *shown = pane ? pane->findChild<CodeTextView *>() : nullptr;
            return shown && shown->isVisible() && !shown->text().isEmpty();
        });
        if (text < 0) {
            std::fprintf(stderr, "the text never showed\n");
            return 1;
        }
        texts.push_back(text);
    }
    std::printf("tree shown after     %.1f ms (median of %d; goal 150 ms)\n", median(trees), runs);
    std::printf("text file shown after %.1f ms (median of %d; goal 100 ms)\n", median(texts), runs);
    return median(trees) <= 150 && median(texts) <= 100 ? 0 : 1;
}
