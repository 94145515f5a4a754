// Every file of the hostile corpus (tests/support/HostileCorpus.h) opened in the browser's preview pane,
// each in a child process of its own so that what one file costs is measured alone: the child reports its
// own peak resident size and apart from it that of the largest helper process it ran (the PDF renderer),
// and the parent ends a child that runs past 30 s (taking wait4()'s figure for one that never reported). The
// child shows the pane in a window of the main window's first size, measures the UI thread's longest stall
// until the preview shows its result (a view, or a clear error), then destroys the pane and times that. One
// more row opens three large images one after the other within 3 s, each pane replacing the last. Goals: a
// result within 10 s, a peak resident size of at most 1 GB, no stall over 100 ms. Offscreen unless a display
// is set.
//
//   hostile-previews [--markdown] [--only NAME[,NAME…]]
//   hostile-previews --case NAME FOLDER     one file of a corpus written to FOLDER (what the parent runs)
//   hostile-previews --write FOLDER         writes the corpus

#include "HostileCorpus.h"
#include "StallMeter.h"
#include "browser/IPAExtractor.h"
#include "platform/PreviewThreads.h"
#include "previews/catalog/AssetCatalogPreview.h"
#include "previews/font/FontPreview.h"
#include "previews/image/ImagePreview.h"
#include "previews/lottie/LottieCanvas.h"
#include "previews/lottie/LottiePlayerView.h"
#include "previews/media/MediaFramework.h"
#include "previews/media/MediaPreview.h"
#include "previews/pdf/PDFPreview.h"
#include "previews/structured/StructuredPreview.h"
#include "previews/text/BinaryPreview.h"
#include "previews/text/TextPreview.h"
#include "ui/ContentView.h"
#include "ui/FilePreviewPane.h"
#include "widgets/PreviewToolbar.h"
#include "widgets/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QVBoxLayout>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr qint64 childLimitMs = 30000;  // the parent ends a child then
constexpr qint64 resultLimitMs = 25000; // the child stops waiting for a result then, and leaves
constexpr qint64 settleMs = 300;        // the stall is still measured this long after the result
constexpr qint64 goalResultMs = 10000;
constexpr qint64 goalRssBytes = 1000000000; // 1 GB, as the table counts (decimal megabytes)
constexpr qint64 goalStallMs = 100;
const QString sequenceName = QStringLiteral("burst");

// ---- the child

using Clock = std::chrono::steady_clock;

qint64 sinceMs(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What the child says, one "key value" line at a time, flushed at once: whatever it said before it
// was ended still counts.
void say(const char *key, const QString &value)
{
    std::printf("%s %s\n", key, qPrintable(value));
    std::fflush(stdout);
}

// Reports, twice a second from a thread of its own, the phase the child is in and the UI thread's
// longest stall so far, the one still open included: a child stuck on its UI thread is ended by the
// parent, and this is what is known of it then.
class Watchdog {
public:
    Watchdog()
        : m_thread([this] {
              while (!m_done.load()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(500));
                  const qint64 open = sinceMs(Clock::time_point(Clock::duration(m_lastBeat.load())));
                  m_worst.store(std::max(m_worst.load(), open));
                  std::printf("progress %s %lld\n", m_phase.load(), static_cast<long long>(m_worst.load()));
                  std::fflush(stdout);
              }
          })
    {
        beat();
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { beat(); });
        m_timer.start(1);
    }
    ~Watchdog()
    {
        m_done.store(true);
        m_thread.join();
    }
    void setPhase(const char *phase)
    {
        beat();
        m_worst.store(0);
        m_phase.store(phase);
    }

private:
    void beat()
    {
        const qint64 now = Clock::now().time_since_epoch().count();
        const qint64 last = m_lastBeat.exchange(now);
        if (last)
            m_worst.store(std::max(m_worst.load(), sinceMs(Clock::time_point(Clock::duration(last)))));
    }

    std::atomic<bool> m_done{false};
    std::atomic<const char *> m_phase{"opening"};
    std::atomic<qint64> m_lastBeat{0};
    std::atomic<qint64> m_worst{0};
    QTimer m_timer;
    std::thread m_thread;
};

FileNodePtr findNode(const FileNodePtr &folder, const QString &id)
{
    for (const FileNodePtr &child : folder->children()) {
        if (child->id() == id)
            return child;
        if (child->isDirectory() && id.startsWith(child->id() + QLatin1Char('/')))
            return findNode(child, id);
    }
    return nullptr;
}

// The media preview's own message (a refusal, or the player's words), when it shows one.
QString mediaMessage(MediaPreview *media)
{
    for (QLabel *label : media->findChildren<QLabel *>())
        if (label->isVisible() && label->wordWrap() && !label->text().isEmpty())
            return label->text();
    return {};
}

// What the pane shows, in a few words.
QString outcome(const FilePreviewPane &pane)
{
    QWidget *preview = pane.preview();
    if (!preview)
        return QStringLiteral("classifying");
    if (auto *empty = qobject_cast<EmptyStateView *>(preview))
        return QStringLiteral("refused: %1").arg(empty->title());
    if (auto *structured = qobject_cast<StructuredPreview *>(preview)) {
        if (structured->player())
            return structured->player()->showsFailure() ? QStringLiteral("error: Can't play animation")
                                                        : QStringLiteral("animation");
        return QStringLiteral("%1: %2").arg(
            structured->items() ? QStringLiteral("tree") : QStringLiteral("text"), structured->info());
    }
    if (auto *player = qobject_cast<LottiePlayerView *>(preview))
        return player->showsFailure() ? QStringLiteral("error: Can't play animation")
                                      : QStringLiteral("animation");
    if (auto *image = qobject_cast<ImagePreview *>(preview))
        return image->state() == ImagePreview::State::showing ? QStringLiteral("image %1").arg(image->info())
                                                              : QStringLiteral("error: Can't decode image");
    if (auto *font = qobject_cast<FontPreview *>(preview))
        return font->faces().isEmpty() ? QStringLiteral("error: Can't load font")
                                       : QStringLiteral("font: %1").arg(font->toolbar()->info());
    if (auto *pdf = qobject_cast<PDFPreview *>(preview)) {
        if (!pdf->failure().isEmpty())
            return QStringLiteral("error: ") + pdf->failure();
        if (pdf->pageCount() == 0)
            return QStringLiteral("error: the document does not open");
        if (!pdf->pageFailure(0).isEmpty())
            return QStringLiteral("pdf: %1 pages; first: %2").arg(pdf->pageCount()).arg(pdf->pageFailure(0));
        return QStringLiteral("pdf: %1 pages").arg(pdf->pageCount());
    }
    if (auto *media = qobject_cast<MediaPreview *>(preview)) {
        const QString message = mediaMessage(media);
        if (media->player()->error() != QMediaPlayer::NoError)
            return QStringLiteral("error: %1").arg(media->player()->errorString());
        if (!message.isEmpty())
            return QStringLiteral("refused: %1").arg(message);
        return media->player()->hasVideo() ? QStringLiteral("video") : QStringLiteral("audio");
    }
    if (auto *catalog = qobject_cast<AssetCatalogPreview *>(preview))
        return QStringLiteral("catalog: %1").arg(catalog->info());
    if (auto *text = qobject_cast<TextPreview *>(preview))
        return QStringLiteral("text: %1").arg(text->toolbar() ? text->toolbar()->info() : QString());
    if (qobject_cast<BinaryPreview *>(preview))
        return QStringLiteral("hex");
    return QString::fromLatin1(preview->metaObject()->className());
}

// One pane in the window, followed until it shows its result. The previews say when they have read
// their file (loaded(); the media preview's sourceSet()); an animation has then still to show its first
// frame or its failure, and a player handed its source to come to a verdict.
struct Opened {
    FilePreviewPane *pane = nullptr;
    bool read = false;
};

template <typename Preview> bool onLoaded(QWidget *preview, Opened *opened)
{
    auto *typed = qobject_cast<Preview *>(preview);
    if (typed)
        QObject::connect(typed, &Preview::loaded, typed, [opened] { opened->read = true; });
    return typed;
}

Opened *open(QVBoxLayout *area, QWidget *window, const FileNodePtr &node)
{
    auto *opened = new Opened{new FilePreviewPane(
        node, [](const FileNodePtr &) {}, window)};
    area->addWidget(opened->pane);
    // The preview is made as the kind is announced, and reads in the background: no result is in yet.
    QObject::connect(opened->pane, &FilePreviewPane::classified, opened->pane, [opened] {
        QWidget *preview = opened->pane->preview();
        if (auto *media = qobject_cast<MediaPreview *>(preview))
            QObject::connect(media, &MediaPreview::sourceSet, media, [opened] { opened->read = true; });
        else if (!(onLoaded<ImagePreview>(preview, opened) || onLoaded<StructuredPreview>(preview, opened) ||
                   onLoaded<FontPreview>(preview, opened) || onLoaded<PDFPreview>(preview, opened) ||
                   onLoaded<TextPreview>(preview, opened) || onLoaded<BinaryPreview>(preview, opened) ||
                   onLoaded<AssetCatalogPreview>(preview, opened)))
            opened->read = true; // an empty state, or the animation player, which is judged by its canvas
    });
    return opened;
}

LottiePlayerView *animationPlayer(QWidget *preview)
{
    if (auto *structured = qobject_cast<StructuredPreview *>(preview))
        return structured->player();
    return qobject_cast<LottiePlayerView *>(preview);
}

// Whether the pane shows the result of its file: a view of it, or a clear error.
bool settled(const Opened &opened)
{
    QWidget *preview = opened.pane->preview();
    if (!preview || !opened.read)
        return false;
    if (LottiePlayerView *player = animationPlayer(preview))
        return player->showsFailure() || !player->canvas()->currentFrame().isNull();
    // A document's result is its first page, drawn or refused, or why none shows.
    if (auto *pdf = qobject_cast<PDFPreview *>(preview))
        return !pdf->failure().isEmpty() || pdf->pageCount() == 0 || !pdf->pageImage(0).isNull() ||
               !pdf->pageFailure(0).isEmpty();
    if (auto *media = qobject_cast<MediaPreview *>(preview)) {
        const QMediaPlayer::MediaStatus status = media->player()->mediaStatus();
        return !mediaMessage(media).isEmpty() || media->player()->error() != QMediaPlayer::NoError ||
               (status != QMediaPlayer::NoMedia && status != QMediaPlayer::LoadingMedia);
    }
    return true;
}

// Opens the cases named, one after the other a second apart (each pane replacing the last), waits for
// the last one's result, then leaves it.
int runChild(const QStringList &names, const QString &folder)
{
    const HostileCorpus::Layout layout(folder);
    const auto root = std::make_shared<FileNode>(layout.package, QString(), true, false, 0);
    IPAExtractor::fill(*root);
    QList<FileNodePtr> nodes;
    for (const QString &name : names) {
        const std::optional<HostileCorpus::Case> found = HostileCorpus::find(name);
        const FileNodePtr node = found ? findNode(root, found->relative) : nullptr;
        if (!node) {
            say("outcome", QStringLiteral("not in the corpus: ") + name);
            return 2;
        }
        nodes.append(node);
    }

    QWidget window;
    auto *area = new QVBoxLayout(&window);
    area->setContentsMargins(0, 0, 0, 0);
    window.resize(MainWindow::initialSize);
    window.show();
    // What the first preview of a session costs whatever its file (styles, fonts, symbols) is paid
    // here, on the app's folder, and not counted; the media framework starts as the application
    // starts it, at launch: its registry in the background, then its players' backend.
    const QFuture<void> media = MediaFramework::prepareInBackground(&window);
    {
        const FileNodePtr folder = findNode(root, QStringLiteral("Payload/Hostile.app"));
        Opened *warmUp = open(area, &window, folder);
        QElapsedTimer clock;
        clock.start();
        while (!settled(*warmUp) && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        delete warmUp->pane;
        delete warmUp;
    }
    while (!media.isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();

    Watchdog watchdog;
    StallMeter meter;
    QElapsedTimer clock;
    meter.start();
    clock.start();
    Opened *current = nullptr;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        if (current) {
            delete current->pane;
            delete current;
        }
        current = open(area, &window, nodes[i]);
        if (i + 1 < nodes.size()) {
            const qint64 next = clock.elapsed() + 1000;
            while (clock.elapsed() < next)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
    while (!settled(*current) && clock.elapsed() < resultLimitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const bool done = settled(*current);
    const qint64 resultMs = clock.elapsed();
    if (done) {
        const qint64 settleEnd = resultMs + settleMs;
        while (clock.elapsed() < settleEnd)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    say("outcome",
        done ? outcome(*current->pane) : QStringLiteral("no result (%1)").arg(outcome(*current->pane)));
    if (done)
        say("result", QString::number(resultMs));
    say("stall", QString::number(meter.stop()));

    watchdog.setPhase("leaving");
    QElapsedTimer leave;
    leave.start();
    delete current->pane;
    delete current;
    say("leave", QString::number(leave.elapsed()));

    // The work the pane started may go on for a while on the preview threads; how long is worth
    // knowing, but the process does not wait for it to end.
    watchdog.setPhase("waiting for the workers");
    QElapsedTimer idle;
    idle.start();
    while (PreviewThreads::pool()->activeThreadCount() > 0 && idle.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    say("idle", PreviewThreads::pool()->activeThreadCount() > 0 ? QStringLiteral("-1")
                                                                : QString::number(idle.elapsed()));
    // The window's process alone, and apart from it the largest helper process it waited for.
    rusage self{};
    rusage helpers{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &helpers);
    say("rss", QString::number(qint64(self.ru_maxrss) * 1024));
    say("helpers", QString::number(qint64(helpers.ru_maxrss) * 1024));
    std::fflush(stdout);
    ::_exit(0);
}

// ---- the parent

struct Row {
    QString name;
    QString group;
    QString outcome;
    qint64 resultMs = -1;
    qint64 stallMs = -1;
    qint64 leaveMs = -1;
    qint64 idleMs = -2; // -1: still busy after 5 s; -2: not known
    qint64 rssBytes = 0;       // the window's process
    qint64 helperRssBytes = 0; // its largest helper process
    bool ended = true; // by itself, in time
};

// Runs this program with `arguments`, its output read into `output`, its errors into `errorLog`; ends it
// past `limitMs`. Answers wait4's status and usage.
std::pair<int, rusage> runSelf(const QStringList &arguments, const QString &errorLog, QByteArray &output,
                               bool &ended, qint64 limitMs = childLimitMs)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return {-1, {}};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    const QByteArray logPath = QFile::encodeName(errorLog);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.constData(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QList<QByteArray> storage{QFile::encodeName(QCoreApplication::applicationFilePath())};
    for (const QString &argument : arguments)
        storage.append(argument.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return {-1, {}};
    }
    QElapsedTimer clock;
    clock.start();
    ended = true;
    int status = 0;
    rusage usage{};
    for (;;) {
        pollfd readable{pipeFds[0], POLLIN, 0};
        if (::poll(&readable, 1, 20) > 0) {
            char buffer[4096];
            const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
            if (got > 0)
                output.append(buffer, got);
        }
        const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        if (clock.elapsed() > limitMs && ended) {
            ended = false;
            ::kill(pid, SIGKILL);
        }
    }
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, got);
    ::close(pipeFds[0]);
    return {status, usage};
}

Row runCase(const QString &name, const QString &group, const QStringList &arguments, const QString &folder)
{
    Row row{name, group, {}};
    QByteArray output;
    bool ended = true;
    const auto [status, usage] =
        runSelf(arguments, folder + QStringLiteral("/%1.log").arg(name), output, ended);
    // Until the child says otherwise (it may not get to), wait4's figure: the child and its helpers.
    row.rssBytes = qint64(usage.ru_maxrss) * 1024;
    QString progress;
    for (const QByteArray &line : output.split('\n')) {
        const QString text = QString::fromUtf8(line);
        const QString key = text.section(QLatin1Char(' '), 0, 0);
        const QString value = text.section(QLatin1Char(' '), 1);
        if (key == QLatin1String("outcome"))
            row.outcome = value;
        else if (key == QLatin1String("result"))
            row.resultMs = value.toLongLong();
        else if (key == QLatin1String("stall"))
            row.stallMs = value.toLongLong();
        else if (key == QLatin1String("leave"))
            row.leaveMs = value.toLongLong();
        else if (key == QLatin1String("idle"))
            row.idleMs = value.toLongLong();
        else if (key == QLatin1String("progress"))
            progress = value;
        else if (key == QLatin1String("rss"))
            row.rssBytes = value.toLongLong();
        else if (key == QLatin1String("helpers"))
            row.helperRssBytes = value.toLongLong();
    }
    // A child that never reported its stall: what the watchdog knew last.
    if (row.stallMs < 0 && !progress.isEmpty())
        row.stallMs = progress.section(QLatin1Char(' '), -1).toLongLong();
    if (!ended) {
        row.ended = false;
        row.outcome = QStringLiteral("did not end (while %1%2)")
                          .arg(progress.section(QLatin1Char(' '), 0, -2),
                               row.outcome.isEmpty() ? QString() : QStringLiteral("; ") + row.outcome);
    } else if (WIFSIGNALED(status)) {
        row.ended = false;
        row.outcome = QStringLiteral("crashed (signal %1)").arg(WTERMSIG(status));
    } else if (status != 0 && row.outcome.isEmpty()) {
        row.ended = false;
        row.outcome = QStringLiteral("exited with %1").arg(WIFEXITED(status) ? WEXITSTATUS(status) : status);
    }
    return row;
}

QString ms(qint64 value)
{
    if (value < 0)
        return QStringLiteral("—");
    return value >= 10000 ? QStringLiteral("%1 s").arg(double(value) / 1000, 0, 'f', 1)
                          : QStringLiteral("%1 ms").arg(value);
}

QString mark(bool met)
{
    return met ? QStringLiteral("yes") : QStringLiteral("NO");
}

QStringList cells(const Row &row)
{
    const bool inTime = row.ended && row.resultMs >= 0 && row.resultMs <= goalResultMs;
    const bool small = row.rssBytes <= goalRssBytes;
    const bool smooth = row.stallMs >= 0 && row.stallMs <= goalStallMs;
    QString idle;
    if (row.idleMs == -1)
        idle = QStringLiteral(" (busy > 5 s)");
    return {row.name,
            row.group,
            row.outcome,
            ms(row.resultMs),
            QStringLiteral("%1 MB").arg(row.rssBytes / 1000000),
            row.helperRssBytes > 0 ? QStringLiteral("%1 MB").arg(row.helperRssBytes / 1000000)
                                   : QStringLiteral("—"),
            (row.ended || row.stallMs < 0 ? QString() : QStringLiteral("≥ ")) + ms(row.stallMs),
            ms(row.leaveMs) + idle,
            mark(inTime),
            mark(small),
            mark(smooth)};
}

void printTable(const QList<Row> &rows, bool markdown)
{
    const QStringList header = {
        QStringLiteral("case"),     QStringLiteral("class"),    QStringLiteral("outcome"),
        QStringLiteral("result"),   QStringLiteral("peak RSS"), QStringLiteral("helper RSS"),
        QStringLiteral("UI stall"), QStringLiteral("leave"),    QStringLiteral("≤ 10 s"),
        QStringLiteral("≤ 1 GB"),   QStringLiteral("≤ 100 ms")};
    QList<QStringList> lines{header};
    for (const Row &row : rows)
        lines.append(cells(row));
    if (markdown) {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QStringList escaped;
            for (const QString &cell : lines[i])
                escaped.append(QString(cell).replace(QLatin1Char('|'), QLatin1String("\\|")));
            std::printf("| %s |\n", qPrintable(escaped.join(QLatin1String(" | "))));
            if (i == 0)
                std::printf("|%s\n", qPrintable(QStringLiteral(" --- |").repeated(header.size())));
        }
        return;
    }
    QList<qsizetype> widths(header.size(), 0);
    for (const QStringList &line : lines)
        for (qsizetype c = 0; c < line.size(); ++c)
            widths[c] = std::max(widths[c], std::min<qsizetype>(line[c].size(), 70));
    for (const QStringList &line : lines) {
        QString out;
        for (qsizetype c = 0; c < line.size(); ++c)
            out += line[c].leftJustified(widths[c]) + QStringLiteral("  ");
        std::printf("%s\n", qPrintable(out.trimmed()));
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("ZENTROPE_ASSETUTIL"))
        qputenv("ZENTROPE_ASSETUTIL", ZENTROPE_ASSETUTIL_EXE);
    if (qEnvironmentVariableIsEmpty("ZENTROPE_PDF"))
        qputenv("ZENTROPE_PDF", ZENTROPE_PDF_EXE);
    const QStringList arguments = [&] {
        QStringList list;
        for (int i = 1; i < argc; ++i)
            list.append(QString::fromLocal8Bit(argv[i]));
        return list;
    }();

    if (arguments.size() == 3 && arguments[0] == QLatin1String("--case")) {
        QApplication app(argc, argv);
        const QStringList names =
            arguments[1] == sequenceName
                ? QStringList{QStringLiteral("burst-1"), QStringLiteral("burst-2"), QStringLiteral("burst-3")}
                : QStringList{arguments[1]};
        return runChild(names, arguments[2]);
    }
    if (arguments.size() == 2 && arguments[0] == QLatin1String("--write")) {
        // Drawing the catalog's images needs the GUI side of Qt.
        QApplication app(argc, argv);
        QString error;
        if (!HostileCorpus::write(arguments[1], &error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        return 0;
    }

    // The parent stays small: it writes nothing itself, since a child starts with at least the
    // parent's resident size as its peak.
    QCoreApplication app(argc, argv);
    const bool markdown = arguments.contains(QLatin1String("--markdown"));
    QStringList only;
    if (const qsizetype at = arguments.indexOf(QLatin1String("--only")); at >= 0 && at + 1 < arguments.size())
        only = arguments[at + 1].split(QLatin1Char(','));
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(stderr, "no private temporary folder\n");
        return 1;
    }
    std::fprintf(stderr, "writing the corpus…\n");
    QElapsedTimer writing;
    writing.start();
    QByteArray ignored;
    bool ended = true;
    const auto [written, usage] =
        runSelf({QStringLiteral("--write"), scratch.path()}, scratch.filePath(QStringLiteral("write.log")),
                ignored, ended, qint64(600000));
    Q_UNUSED(usage);
    if (!ended || !WIFEXITED(written) || WEXITSTATUS(written) != 0) {
        QFile log(scratch.filePath(QStringLiteral("write.log")));
        log.open(QIODevice::ReadOnly);
        std::fprintf(stderr, "cannot write the corpus (%s): %s\n", ended ? "failed" : "past 10 minutes",
                     log.readAll().constData());
        return 1;
    }

    std::fprintf(stderr, "  %.1f s\n", double(writing.elapsed()) / 1000);

    QList<Row> rows;
    QList<std::pair<QString, QString>> planned;
    for (const HostileCorpus::Case &one : HostileCorpus::cases())
        planned.append({one.name, one.group});
    planned.append({sequenceName, QStringLiteral("image")});
    for (const auto &[name, group] : planned) {
        if (!only.isEmpty() && !only.contains(name))
            continue;
        std::fprintf(stderr, "%s…\n", qPrintable(name));
        rows.append(runCase(name, group, {QStringLiteral("--case"), name, scratch.path()}, scratch.path()));
        const Row &row = rows.last();
        std::fprintf(stderr, "  %s\n", qPrintable(cells(row).mid(2).join(QLatin1String(" · "))));
    }
    printTable(rows, markdown);
    return 0;
}
