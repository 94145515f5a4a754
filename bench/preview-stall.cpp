// How long the text previews block the UI thread: a 2 MB minified JavaScript bundle on one line (wrapped),
// opened and then resized, and a 64 KB hex dump (4,096 lines, not wrapped) opened and resized. A timer that
// wants to fire every millisecond records the longest gap between its ticks: that gap is the worst stall
// the window would show. Run with QT_QPA_PLATFORM=offscreen (the default here without a display) or under
// a real display server.
//
//   preview-stall [--runs N] [--baseline]
//
// --baseline also times a plain QPlainTextEdit given the same line in one piece, for comparison; --trace
// prints every event that takes more than 20 ms to handle, with its receiver.

#include "StallMeter.h"
#include "previews/text/BinaryPreview.h"
#include "previews/text/TextPreview.h"
#include "widgets/CodeTextView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// Runs the event loop for `ms` milliseconds.
void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs the event loop until `done` or 60 s; returns the time taken.
qint64 spinUntil(const std::function<bool()> &done)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return clock.elapsed();
}

// A minified bundle: module wrappers, short names, string literals, next to no spaces, no line feed.
QByteArray minifiedBundle(qsizetype size)
{
    QRandomGenerator random(42);
    auto name = [&random] {
        static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_$";
        QByteArray out;
        const int length = 1 + int(random.bounded(3));
        for (int i = 0; i < length; ++i)
            out += letters[random.bounded(int(sizeof letters) - 1)];
        return out;
    };
    static const char *words[] = {"createElement", "useState", "props", "children", "className",  "onPress",
                                  "style",         "flex",     "View",  "Text",     "navigation", "dispatch"};
    QByteArray out = "var __BUNDLE_START_TIME__=this.nativePerformanceNow?nativePerformanceNow():Date.now();";
    int module = 0;
    while (out.size() < size) {
        out += "__d(function(g,r,i,a,m,e,d){\"use strict\";var " + name() + "=r(d[" +
               QByteArray::number(module % 97) + "]),";
        out += name() + "=r(d[" + QByteArray::number(module % 31) + "]);function " + name() + "(" + name() +
               "," + name() + "){return " + name() + "." + words[random.bounded(12)] + "(\"" +
               words[random.bounded(12)] + "\",{" + words[random.bounded(12)] + ":" + name() + "," +
               words[random.bounded(12)] + ":" + QByteArray::number(random.bounded(1000)) + "})}";
        out += "m.exports=" + name() + "}," + QByteArray::number(module) + ",[" +
               QByteArray::number(module + 1) + "]);";
        ++module;
    }
    out.truncate(size);
    return out;
}

struct Result {
    qint64 ready = 0;  // from creation until the content is on screen
    qint64 open = 0;   // worst stall while opening
    qint64 resize = 0; // worst stall while resizing
    qint64 scroll = 0; // worst stall while jumping through the text with the scroll bar
};

// Resizes the window back and forth, letting it paint after every step.
qint64 measureResizing(QWidget &window, StallMeter &meter)
{
    const QList<int> widths{700, 1300, 640, 1000, 820, 1400, 900, 1200, 760, 1100};
    meter.start();
    for (int round = 0; round < 2; ++round)
        for (int width : widths) {
            window.resize(width, 600 + (width % 200));
            spin(40);
        }
    return meter.stop();
}

qint64 measureScrolling(QPlainTextEdit *area, StallMeter &meter)
{
    QScrollBar *bar = area->verticalScrollBar();
    meter.start();
    for (int step = 0; step <= 10; ++step) {
        bar->setValue(bar->maximum() * step / 10);
        spin(30);
    }
    bar->setValue(bar->maximum());
    spin(30);
    bar->setValue(0);
    spin(30);
    return meter.stop();
}

template <typename Preview> Result measure(const std::function<Preview *(QWidget *)> &make, StallMeter &meter)
{
    Result result;
    QWidget window;
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    window.resize(1000, 700);
    window.show();
    spin(200);

    QElapsedTimer clock;
    meter.start();
    clock.start();
    Preview *preview = make(&window);
    column->addWidget(preview);
    spinUntil([preview] { return preview->isLoaded(); });
    result.ready = clock.elapsed();
    spin(300); // the first paints after the content arrived
    result.open = meter.stop();

    result.resize = measureResizing(window, meter);
    result.scroll = measureScrolling(preview->codeView()->textArea(), meter);
    return result;
}

Result baseline(const QString &text, StallMeter &meter)
{
    Result result;
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.setFont(CodeTextView::textFont());
    edit.resize(1000, 700);
    edit.show();
    spin(200);
    QElapsedTimer clock;
    meter.start();
    clock.start();
    edit.setPlainText(text);
    spin(300);
    result.ready = clock.elapsed();
    result.open = meter.stop();
    result.resize = measureResizing(edit, meter);
    return result;
}

qint64 median(QList<qint64> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

void report(const char *what, const QList<Result> &runs)
{
    QList<qint64> ready, open, resize, scroll;
    for (const Result &run : runs) {
        ready << run.ready;
        open << run.open;
        resize << run.resize;
        scroll << run.scroll;
    }
    auto worst = [](const QList<qint64> &values) { return *std::max_element(values.begin(), values.end()); };
    std::printf(
        "%-34s ready %5lld ms | worst UI stall: open %4lld ms (max %4lld), resize %4lld ms (max %4lld), "
        "scroll %4lld ms (max %4lld)\n",
        what, median(ready), median(open), worst(open), median(resize), worst(resize), median(scroll),
        worst(scroll));
}

// Reports slow event deliveries when asked to.
class TracingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool tracing = false;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!tracing)
            return QApplication::notify(receiver, event);
        QElapsedTimer clock;
        clock.start();
        const int type = event->type();
        const bool result = QApplication::notify(receiver, event);
        if (clock.elapsed() > 20)
            std::fprintf(stderr, "  slow event %d to %s: %lld ms\n", type,
                         receiver->metaObject()->className(), static_cast<long long>(clock.elapsed()));
        return result;
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TracingApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    app.tracing = arguments.contains(QStringLiteral("--trace"));
    int runs = 5;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--runs"));
        at >= 0 && at + 1 < arguments.size())
        runs = std::max(1, arguments[at + 1].toInt());

    QTemporaryDir root;
    const QByteArray bundle = minifiedBundle(2 * 1000 * 1000);
    QByteArray binary(100 * 1024, '\0');
    QRandomGenerator random(7);
    for (char &byte : binary)
        byte = char(random.bounded(256));
    for (const auto &[name, bytes] : {std::pair{"main.jsbundle", bundle}, std::pair{"blob.bin", binary}}) {
        QFile file(root.filePath(QString::fromLatin1(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            return 1;
    }
    std::printf("2 MB bundle: %lld bytes on one line; hex dump of %lld bytes; %d runs, platform %s\n",
                static_cast<long long>(bundle.size()), static_cast<long long>(binary.size()), runs,
                qPrintable(QGuiApplication::platformName()));

    StallMeter meter;
    QList<Result> text, hex;
    for (int run = 0; run < runs; ++run) {
        text << measure<TextPreview>(
            [&](QWidget *parent) {
                return new TextPreview({root.path(), QStringLiteral("main.jsbundle")}, parent);
            },
            meter);
        hex << measure<BinaryPreview>(
            [&](QWidget *parent) {
                return new BinaryPreview({root.path(), QStringLiteral("blob.bin")}, parent);
            },
            meter);
    }
    report("text preview, 2 MB line, wrapped", text);
    report("hex preview, 4096 lines", hex);

    if (arguments.contains(QStringLiteral("--baseline"))) {
        QList<Result> plain{baseline(QString::fromUtf8(bundle), meter)};
        report("plain QPlainTextEdit, same line", plain);
    }
    return 0;
}
