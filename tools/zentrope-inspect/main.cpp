// zentrope-inspect: analyses IPA files with the application's engine and prints the records as JSON (one
// array, or one line per package as each is done), lists the files of each package with their preview
// kinds, compares two analyses, or writes one analysis as an HTML or PDF report.

#include "browser/IPAExtractor.h"
#include "browser/PreviewKind.h"
#include "engine/AnalysisRecord.h"
#include "engine/AnalysisReport.h"
#include "engine/AppIconStore.h"
#include "engine/RecordDiff.h"
#include "engine/ZentropeEngine.h"
#include "formats/Json.h"
#include "platform/Parallel.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Shown on standard output for --help, and on standard error after a wrong option or when no file
// is given.
const char usage[] =
    "Usage: zentrope-inspect [--pretty] [--icon DIR] FILE.ipa...\n"
    "       zentrope-inspect [--pretty] --tree FILE.ipa...\n"
    "       zentrope-inspect --jsonl [--jobs N] [--resume OUT.jsonl] [--icon DIR] FILE.ipa|DIR...\n"
    "       zentrope-inspect [--pretty] --diff OLD NEW\n"
    "       zentrope-inspect --report html|pdf --output FILE FILE.ipa\n"
    "\n"
    "Analyses each IPA (unpacks it, reads its identity, Mach-O binaries, SDKs, stack, hosts, URLs,\n"
    "permissions, URL schemes and languages) and prints the records as one JSON array on standard\n"
    "output, in the encoding of the application's history file. Nothing is written to the\n"
    "application's data folder: the packages are unpacked into a private temporary folder that is\n"
    "removed afterwards.\n"
    "\n"
    "A file that cannot be analysed is reported on standard error as \"FILE: message\"; the others\n"
    "are still analysed. The exit status is 0 when every file was analysed, 1 when any failed, and\n"
    "2 for a usage error.\n"
    "\n"
    "Options:\n"
    "  --tree       print each package's files instead of analysing it: one JSON array with an\n"
    "               object {\"file\", \"root\"} per package, a node being {\"id\" (path below the\n"
    "               package's root), \"name\", \"size\" (a folder's: the total below it),\n"
    "               \"directory\", \"kind\" (the preview that shows it: folder, image, media, font,\n"
    "               pdf, plist, json, lottie, assetCatalog, text or binary), and for folders\n"
    "               \"fileCount\" and \"children\" (folders first, then by name)}\n"
    "  --jsonl      print one record per line (compact JSON, with \"file\": the path as given) as\n"
    "               soon as each package is done, in the order they finish. A folder is walked\n"
    "               for *.ipa files (below it too, in name order; symbolic links are not followed).\n"
    "               A package that fails gives the line {\"file\", \"error\": {\"code\", \"message\"}}\n"
    "               and the run goes on. On a terminal, progress shows on standard error.\n"
    "  --jobs N     analyse N packages at a time (default: one per core)\n"
    "  --resume OUT.jsonl\n"
    "               skip the packages that already have a line in OUT (a record or an error; a\n"
    "               line cut off by an interruption is removed) and append the new lines to OUT\n"
    "               instead of printing them\n"
    "  --diff OLD NEW\n"
    "               compare two analyses, each an IPA or a record file (what this tool prints: an\n"
    "               array of one record, or one record object or --jsonl line), and print\n"
    "               {\"old\", \"new\", \"changes\"}; the exit status is 0 when nothing differs, 1 when\n"
    "               something does and 2 on an error\n"
    "  --report html|pdf --output FILE\n"
    "               analyse one IPA and write its report (every Info and Security section, the\n"
    "               icon inlined) to FILE as HTML or as PDF (A4, or Letter where the locale says)\n"
    "  --pretty     indent the JSON, one member per line\n"
    "  --icon DIR   write each record's app icon into DIR as <record id>.png (the asset\n"
    "               catalog's icon, else the largest icon file of the bundle)\n"
    "  --help       show this text\n";

void printError(const QString &file, const QString &message)
{
    // Messages may come from elsewhere with a line end attached. Stripping "\n" and "\r" in a loop
    // also removes a whole CR LF, so that each message takes exactly one line end.
    QString text = message;
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(text));
}

// The preview kind of every node. Classifying reads every file, so it runs on a few threads.
QHash<const FileNode *, PreviewKind> classify(const FileNode &root)
{
    // The tree is flattened first with an explicit stack, which gives every node an index that the
    // threads can divide among themselves.
    std::vector<const FileNode *> nodes;
    std::vector<const FileNode *> pending{&root};
    while (!pending.empty()) {
        const FileNode *node = pending.back();
        pending.pop_back();
        nodes.push_back(node);
        for (const FileNodePtr &child : node->children())
            pending.push_back(child.get());
    }
    // Sized before the threads start: each slice writes to its own slots and the vector does not
    // grow, so no lock is needed.
    std::vector<PreviewKind> kinds(nodes.size());
    Parallel::forSlices(qsizetype(nodes.size()), 64, [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            kinds[size_t(i)] = PreviewKinds::detect(*nodes[size_t(i)]);
    });
    // QHash must not be changed from several threads, so it is filled here after they are done.
    // The keys are node addresses and hold as long as the tree lives.
    QHash<const FileNode *, PreviewKind> byNode;
    byNode.reserve(qsizetype(nodes.size()));
    for (size_t i = 0; i < nodes.size(); ++i)
        byNode.insert(nodes[i], kinds[i]);
    return byNode;
}

// Writes JSON as Json::write spells it (keys in code-point order, the same indentation), straight from
// the tree: a package of 100,000 files is not built as JSON values first.
class TreeWriter {
public:
    // `depth`: how deeply the written value is nested in the document it goes into.
    TreeWriter(QByteArray &out, bool pretty, int depth = 0) : m_out(out), m_pretty(pretty), m_depth(depth) {}

    // Starts an object or array. The depth goes up before the first member, so that next() indents
    // it one level further in. With `pretty`, open('{'), next("id"), string("a") and close('}')
    // give a brace, an indented line "id" : "a" and a brace on a line of its own.
    void open(char bracket)
    {
        m_out.append(bracket);
        ++m_depth;
        m_first = true;
    }
    // An empty container has `m_first` still set and closes on the same line, as [] or {}.
    void close(char bracket)
    {
        --m_depth;
        if (m_pretty && !m_first)
            newline();
        m_out.append(bracket);
        // Back in the parent, the closed container is itself a member, so the next one needs a
        // comma. This is why a single flag is enough and no stack of flags is kept.
        m_first = false;
    }
    // Starts the next member of an object (with `key`) or element of an array (without).
    void next(const char *key = nullptr)
    {
        // The comma is written before a member rather than after it, so the writer does not have
        // to know which one is the last.
        if (!m_first)
            m_out.append(',');
        m_first = false;
        if (m_pretty)
            newline();
        if (key) {
            // Keys pass through the same escaping as values. They are read as Latin-1, which is
            // enough for the plain ASCII names used here.
            Json::appendString(m_out, QString::fromLatin1(key));
            m_out.append(m_pretty ? " : " : ":");
        }
    }
    void string(const QString &text) { Json::appendString(m_out, text); }
    void number(qint64 value) { m_out.append(QByteArray::number(value)); }
    void boolean(bool value) { m_out.append(value ? "true" : "false"); }
    // Written where a value goes: the member or element just started.
    void raw(const QByteArray &bytes) { m_out.append(bytes); }

private:
    // Two spaces per level, counted from the depth the writer was created with.
    void newline()
    {
        m_out.append('\n');
        m_out.append(QByteArray(m_depth * 2, ' '));
    }

    // A reference: the buffer belongs to the caller and must outlive the writer.
    QByteArray &m_out;
    bool m_pretty;
    int m_depth;
    // True while the innermost open container has no member yet.
    bool m_first = true;
};

// Writes a node and, by recursion, everything below it. The order of the calls is the order of the
// keys in the output: children, directory, fileCount, id, kind, name, size. A new key has to go in
// its sorted place to keep the spelling of Json::write.
void writeNode(TreeWriter &json, const FileNode &node, const QHash<const FileNode *, PreviewKind> &kinds)
{
    json.open('{');
    if (node.isDirectory()) {
        json.next("children");
        json.open('[');
        for (const FileNodePtr &child : node.children()) {
            json.next();
            writeNode(json, *child, kinds);
        }
        json.close(']');
    }
    json.next("directory");
    json.boolean(node.isDirectory());
    if (node.isDirectory()) {
        json.next("fileCount");
        json.number(node.fileCount());
    }
    json.next("id");
    json.string(node.id());
    json.next("kind");
    // A node missing from the table is reported as binary.
    json.string(PreviewKinds::caseName(kinds.value(&node, PreviewKind::binary)));
    json.next("name");
    json.string(node.name());
    json.next("size");
    json.number(node.size());
    json.close('}');
}

// The package's browse tree, read as the browser reads it (unpacked into `workDir` only where the
// archive cannot be read in place, and removed again), written as JSON.
Expected<QByteArray> packageTree(const QString &path, const QString &workDir, bool pretty, int depth)
{
    // The tree needs no analysis, so this record carries just a fresh id and the path. The same
    // record goes to buildTree() and remove(), which lets both refer to the same package.
    AnalysisRecord package;
    package.id = QUuid::createUuid();
    package.ipaPath = path;
    const Expected<FileNodePtr> root = IPAExtractor::buildTree(package, workDir);
    if (!root)
        return root.error();
    QByteArray out;
    TreeWriter json(out, pretty, depth);
    // Classifying reads the files and writing walks the nodes, so both have to be finished before
    // remove() takes unpacked files away.
    writeNode(json, **root, classify(**root));
    IPAExtractor::remove(package, workDir);
    return out;
}

// The packages named on the command line, folders walked for *.ipa in name order. The path of a found
// package is the folder as given joined with the path below it, so that lines name what the user typed.
QStringList collectPackages(const QStringList &arguments)
{
    QStringList packages;
    for (const QString &argument : arguments) {
        const QFileInfo info(argument);
        // Anything but a real folder is kept as typed, even if it does not exist, so that the
        // later steps can report it under that name. A link to a folder is not walked either.
        if (!info.isDir() || info.isSymLink()) {
            packages.append(argument);
            continue;
        }
        QStringList found;
        // Without FollowSymlinks the walk does not enter linked folders; NoSymLinks leaves out linked files.
        QDirIterator walk(argument, {QStringLiteral("*.ipa")}, QDir::Files | QDir::NoSymLinks | QDir::Hidden,
                          QDirIterator::Subdirectories);
        const QDir base(info.absoluteFilePath());
        while (walk.hasNext()) {
            const QFileInfo file = walk.nextFileInfo();
            if (file.isFile() && !file.isSymLink())
                found.append(base.relativeFilePath(file.absoluteFilePath()));
        }
        // Sorted within one argument, so the order of the arguments themselves is kept. The walk
        // returns names in no dependable order.
        std::sort(found.begin(), found.end());
        // "apps" and "apps/" both turn x/a.ipa into apps/x/a.ipa. The spelling matters for
        // --resume, which compares these strings exactly.
        const QString prefix = argument.endsWith(QLatin1Char('/')) ? argument : argument + QLatin1Char('/');
        for (const QString &relative : found)
            packages.append(prefix + relative);
    }
    return packages;
}

// Gives one compact line without its line feed, which the caller adds.
QByteArray errorLine(const QString &file, int code, const QString &message)
{
    QJsonObject object{{QStringLiteral("file"), file},
                       {QStringLiteral("error"),
                        QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
    return Json::write(object, false);
}

// The files that already have a line in a JSONL output. A last line without its newline was cut off by
// an interruption: it is dropped from the file, so that appended lines start on a line of their own.
Expected<QSet<QString>> readDoneFiles(const QString &path)
{
    QSet<QString> done;
    QFile file(path);
    // A missing output is the normal first run and means that nothing is done yet.
    if (!file.exists())
        return done;
    if (!QFileInfo(path).isFile())
        return AppError::zentrope(1, QStringLiteral("%1 is not a regular file").arg(path));
    // Opened for writing too, because the end may have to be cut off.
    if (!file.open(QIODevice::ReadWrite))
        return AppError::zentrope(1, QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    // The number of bytes up to and including the last line feed. In a file of 100 bytes whose
    // last line feed is at 79 this is 80, and 20 bytes are dropped. Without any line feed,
    // lastIndexOf() gives -1, the result is 0 and the whole content goes.
    qsizetype complete = bytes.lastIndexOf('\n') + 1;
    for (const QByteArray &line : QByteArrayView(bytes).first(complete).toByteArray().split('\n')) {
        // A line that does not parse gives an empty object and so no name, and its package is
        // analysed again. The empty piece that split() leaves behind the last line feed is passed
        // over the same way.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        const QString name = object.value(QStringLiteral("file")).toString();
        if (!name.isEmpty())
            done.insert(name);
    }
    if (complete < bytes.size() && !file.resize(complete))
        return AppError::zentrope(1, QStringLiteral("cannot shorten %1: %2").arg(path, file.errorString()));
    return done;
}

QString grouped(qint64 value)
{
    // English with default options gives 5,000 whatever the user's locale is, in keeping with the
    // fixed English text around it.
    QLocale english(QLocale::English);
    english.setNumberOptions(QLocale::DefaultNumberOptions);
    return english.toString(value);
}

// "812 / 5,000 · 3 failed · 41 s left", rewritten in place on a terminal's standard error.
class Progress {
public:
    // Off when standard error is not a terminal, so that a log file gets no control sequences.
    explicit Progress(qint64 total) : m_total(total), m_enabled(isatty(STDERR_FILENO) == 1) { m_clock.start(); }

    // Takes no lock of its own: runJsonl() calls it before the workers start and later while
    // holding its mutex.
    void update(qint64 done, qint64 failed)
    {
        if (!m_enabled)
            return;
        QString text = QStringLiteral("%1 / %2 \u00b7 %3 failed").arg(grouped(done), grouped(m_total), grouped(failed));
        // Before the first package is done there is no rate to go by, and the division would be by
        // zero. After the last one nothing is left to estimate.
        if (done > 0 && done < m_total) {
            // Multiplied before dividing, to lose little to whole numbers. 10 of 50 packages in
            // 30,000 ms give 30,000 * 40 / 10 / 1000 = 120 seconds, which is no longer below 120
            // and is shown as 2 min.
            const qint64 left = m_clock.elapsed() * (m_total - done) / done / 1000;
            if (left < 120)
                text += QStringLiteral(" \u00b7 %1 s left").arg(left);
            else if (left < 7200)
                text += QStringLiteral(" \u00b7 %1 min left").arg(grouped(left / 60));
            else
                text += QStringLiteral(" \u00b7 %1 h left").arg(grouped(left / 3600));
        }
        // The carriage return goes back to the start of the line and the escape sequence clears
        // it, so a shorter text leaves nothing of a longer one behind.
        std::fprintf(stderr, "\r\033[K%s", qPrintable(text));
        // There is no line feed yet, so the text is pushed out explicitly.
        std::fflush(stderr);
    }
    void finish()
    {
        // Ends the line that was being rewritten, so that whatever is printed next starts on a
        // fresh one.
        if (m_enabled) {
            std::fputc('\n', stderr);
            std::fflush(stderr);
        }
    }

private:
    qint64 m_total;
    bool m_enabled;
    QElapsedTimer m_clock;
};

// Analyses `packages` on `jobs` threads, writing each package's line to `out` as soon as it is done.
// Each record is written and dropped at once, so a worker holds no more than its own analysis.
int runJsonl(const QStringList &packages, int jobs, const ZentropeEngine::Options &options, std::FILE *out)
{
    Progress progress(packages.size());
    // Guards the output, both counters and the progress line. The analyses themselves run without
    // it.
    std::mutex lock;
    std::atomic<qsizetype> next{0};
    qint64 finished = 0;
    qint64 failed = 0;
    progress.update(0, 0);
    auto work = [&] {
        for (;;) {
            // fetch_add() returns the value before the addition, so no two workers get the same
            // package. With 3 packages and 2 workers the numbers 0 to 2 are handed out, and 3 and
            // 4 end the two loops.
            const qsizetype index = next.fetch_add(1);
            if (index >= packages.size())
                return;
            const QString &file = packages[index];
            const QFileInfo info(file);
            QByteArray line;
            bool ok = false;
            if (!info.isFile()) {
                line = errorLine(file, 1, info.exists() ? QStringLiteral("not a regular file")
                                                        : QStringLiteral("no such file"));
            } else {
                const Expected<AnalysisRecord> record =
                    ZentropeEngine::unzipAndInspect(info.absoluteFilePath(), options);
                if (record) {
                    QJsonObject object = AnalysisRecordJson::encode(*record);
                    // The path as given, not the absolute one passed to the engine, because a
                    // later --resume looks for exactly this string.
                    object.insert(QStringLiteral("file"), file);
                    line = Json::write(object, false);
                    ok = true;
                } else {
                    QString message = record.error().message.trimmed();
                    line = errorLine(file, record.error().code, message);
                }
            }
            // The line feed is part of the same write and marks the line as complete;
            // readDoneFiles() drops a last line that lacks it.
            line.append('\n');
            const std::lock_guard guard(lock);
            std::fwrite(line.constData(), 1, size_t(line.size()), out);
            // Flushed per line, so that finished packages are on record if the run is interrupted.
            std::fflush(out);
            ++finished;
            if (!ok)
                ++failed;
            progress.update(finished, failed);
        }
    };
    std::vector<std::thread> workers;
    // No more workers than packages, but at least one. When --resume leaves an empty list, that
    // one finds nothing to do and the result is 0.
    const int count = std::max(1, std::min<int>(jobs, int(packages.size())));
    // Counting starts at 1 because the calling thread does its share in the work() call below.
    for (int i = 1; i < count; ++i)
        workers.emplace_back(work);
    work();
    // The workers use local variables of this function by reference, so they must have ended
    // before it returns.
    for (std::thread &worker : workers)
        worker.join();
    progress.finish();
    return failed > 0 ? 1 : 0;
}

// One side of a comparison: a package is analysed, a record file (an array of one record, one record
// object, or one --jsonl line) is read.
Expected<AnalysisRecord> loadSide(const QString &path, const ZentropeEngine::Options &options)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return AppError::zentrope(1, info.exists() ? QStringLiteral("not a regular file")
                                                   : QStringLiteral("no such file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return AppError::zentrope(1, file.errorString());
    // A ZIP archive starts with these two letters, so a package is recognised by its content and
    // not by its name. peek() leaves the position alone, and a record file can still be read from
    // its start.
    if (file.peek(2) == "PK")
        return ZentropeEngine::unzipAndInspect(info.absoluteFilePath(), options);
    const QByteArray bytes = file.readAll();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // A --jsonl output of several lines ends here too, since a JSON document may not be followed
    // by another.
    if (parseError.error != QJsonParseError::NoError)
        return AppError::zentrope(1, QStringLiteral("neither a package nor a record file: %1")
                                         .arg(parseError.errorString()));
    QJsonObject object;
    // An array of one record is what the tool prints by default for a single package; any other
    // number leaves open which record is meant.
    if (document.isArray()) {
        if (document.array().size() != 1)
            return AppError::zentrope(
                1, QStringLiteral("holds %1 records, not one").arg(document.array().size()));
        object = document.array().first().toObject();
    } else {
        object = document.object();
    }
    // The form errorLine() writes, an error and no id, gets a clearer message than an unreadable
    // record would.
    if (object.contains(QStringLiteral("error")) && !object.contains(QStringLiteral("id")))
        return AppError::zentrope(1, QStringLiteral("holds a failed analysis, not a record"));
    const std::optional<AnalysisRecord> record = AnalysisRecordJson::decode(object);
    if (!record)
        return AppError::zentrope(1, QStringLiteral("not a readable record"));
    return *record;
}


} // namespace

// A PDF report lays out text, which needs a GUI application for its fonts; everything else runs without.
bool wantsGui(int argc, char *argv[])
{
    // Looks at the raw arguments because the kind of application object must be chosen before Qt
    // can parse them. The loop stops one short of the end, so the value after --report can be
    // read. "--report html" gives false, and so does anything behind "--".
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--") == 0)
            return false;
        if (qstrcmp(argv[i], "--report") == 0 && qstrcmp(argv[i + 1], "pdf") == 0)
            return true;
    }
    return false;
}

// Parses and checks the arguments, then runs one mode. --jsonl, --diff and --report each return
// from their own block; the default analysis and --tree share the loop at the end.
int main(int argc, char *argv[])
{
    // Without TZ the C library looks at /etc/localtime again for every local time it converts, and the
    // ZIP library converts one for each entry of a package: naming the same file once spares thousands of
    // those looks.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
    std::unique_ptr<QCoreApplication> app;
    if (wantsGui(argc, argv)) {
        // The offscreen platform is chosen when there is no display and the user has not named a
        // platform. The variable has to be set before the QGuiApplication is created, which reads
        // it.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
            qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        app = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    QStringList arguments = QCoreApplication::arguments().mid(1);

    bool pretty = false;
    bool tree = false;
    bool jsonl = false;
    bool diff = false;
    // 0 means that --jobs was not given, which works because the option itself accepts 1 or more.
    int jobs = 0;
    QString resume;
    QString report;
    QString output;
    QString iconDir;
    QStringList files;
    // Set by "--", after which everything is a file name, even if it starts with a dash.
    bool optionsEnded = false;
    auto usageError = [](const QString &text) {
        std::fprintf(stderr, "zentrope-inspect: %s\n\n%s", qPrintable(text), usage);
        return 2;
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
        } else if (!optionsEnded &&
                   (argument == QLatin1String("--help") || argument == QLatin1String("-h"))) {
            std::fputs(usage, stdout);
            return 0;
        } else if (!optionsEnded && argument == QLatin1String("--pretty")) {
            pretty = true;
        } else if (!optionsEnded && argument == QLatin1String("--tree")) {
            tree = true;
        } else if (!optionsEnded && argument == QLatin1String("--jsonl")) {
            jsonl = true;
        } else if (!optionsEnded && argument == QLatin1String("--diff")) {
            diff = true;
        } else if (!optionsEnded && argument == QLatin1String("--jobs")) {
            bool ok = false;
            // `ok` stays false when no value follows, so a missing number and a bad one end in the
            // same message.
            jobs = hasValue ? arguments[++i].toInt(&ok) : 0;
            if (!ok || jobs < 1)
                return usageError(QStringLiteral("--jobs needs a number of at least 1"));
        } else if (!optionsEnded && argument == QLatin1String("--resume")) {
            if (!hasValue)
                return usageError(QStringLiteral("--resume needs a file"));
            resume = arguments[++i];
        } else if (!optionsEnded && argument == QLatin1String("--report")) {
            report = hasValue ? arguments[++i] : QString();
            if (report != QLatin1String("html") && report != QLatin1String("pdf"))
                return usageError(QStringLiteral("--report needs html or pdf"));
        } else if (!optionsEnded && argument == QLatin1String("--output")) {
            if (!hasValue)
                return usageError(QStringLiteral("--output needs a file"));
            output = arguments[++i];
        } else if (!optionsEnded && argument == QLatin1String("--icon")) {
            if (!hasValue)
                return usageError(QStringLiteral("--icon needs a folder"));
            iconDir = arguments[++i];
        } else if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            return usageError(QStringLiteral("unknown option %1").arg(argument));
        } else {
            // A lone "-" also arrives here and is taken as a file name.
            files.append(argument);
        }
    }
    // Each mode counts as 1, so any two of them together exceed the limit. The checks that follow
    // refuse options the chosen mode would not use.
    if (int(tree) + int(jsonl) + int(diff) + int(!report.isEmpty()) > 1)
        return usageError(QStringLiteral("--tree, --jsonl, --diff and --report go one at a time"));
    if (tree && !iconDir.isEmpty())
        return usageError(QStringLiteral("--icon does not go with --tree"));
    if ((jobs > 0 || !resume.isEmpty()) && !jsonl)
        return usageError(QStringLiteral("--jobs and --resume go with --jsonl"));
    if (!output.isEmpty() && report.isEmpty())
        return usageError(QStringLiteral("--output goes with --report"));
    if (!report.isEmpty() && (output.isEmpty() || files.size() != 1))
        return usageError(QStringLiteral("--report needs --output FILE and one package"));
    if (diff && files.size() != 2)
        return usageError(QStringLiteral("--diff needs two files"));
    if (files.isEmpty()) {
        std::fputs(usage, stderr);
        return 2;
    }

    // The folder is removed by the destructor, so the ways out below are returns from main();
    // std::exit() would leave the unpacked packages behind.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(stderr, "zentrope-inspect: cannot create a temporary folder: %s\n",
                     qPrintable(scratch.errorString()));
        // With --diff a status of 1 says that the two sides differ, so its errors are 2.
        return diff ? 2 : 1;
    }
    ZentropeEngine::Options options;
    options.workDir = scratch.filePath(QStringLiteral("work"));
    // Not in the usage text: for comparing the in-place reading with unpacking.
    options.alwaysUnpack = qEnvironmentVariableIntValue("ZENTROPE_ALWAYS_UNPACK") == 1;
    if (!iconDir.isEmpty()) {
        // The icon search is switched on together with its folder; without --icon both stay unset.
        options.iconsDir = QFileInfo(iconDir).absoluteFilePath();
        options.findIcon = AppIconStore::bundleIcon;
    }

    if (jsonl) {
        QStringList packages = collectPackages(files);
        std::FILE *out = stdout;
        if (!resume.isEmpty()) {
            // Comes before the file is opened for appending: a cut last line must be gone first,
            // or the first new line would be joined to it.
            const Expected<QSet<QString>> done = readDoneFiles(resume);
            if (!done) {
                std::fprintf(stderr, "zentrope-inspect: %s\n", qPrintable(done.error().message));
                return 2;
            }
            // Compared as strings, so a.ipa and ./a.ipa count as two different packages.
            packages.removeIf([&](const QString &file) { return done->contains(file); });
            out = std::fopen(QFile::encodeName(resume).constData(), "ab");
            if (!out) {
                std::fprintf(stderr, "zentrope-inspect: cannot append to %s\n", qPrintable(resume));
                return 2;
            }
        }
        const int result =
            runJsonl(packages, jobs > 0 ? jobs : std::max(1, QThread::idealThreadCount()), options, out);
        // Closing writes out what is still buffered and can fail, on a full disk for example, so
        // its result counts. Standard output is not closed here.
        if (out != stdout && std::fclose(out) != 0) {
            std::fprintf(stderr, "zentrope-inspect: cannot write %s\n", qPrintable(resume));
            return 2;
        }
        return result;
    }

    if (diff) {
        // The sides are loaded one after the other, and the first that fails ends the comparison.
        const Expected<AnalysisRecord> older = loadSide(files[0], options);
        if (!older) {
            printError(files[0], older.error().message);
            return 2;
        }
        const Expected<AnalysisRecord> newer = loadSide(files[1], options);
        if (!newer) {
            printError(files[1], newer.error().message);
            return 2;
        }
        const RecordComparison comparison = RecordDiff::compare(*older, *newer);
        QByteArray out = Json::write(RecordDiff::toJson(*older, *newer, comparison), pretty);
        out.append('\n');
        std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
        // Status 1 for a difference, as diff has it, so that scripts can test the result without
        // reading the JSON.
        return comparison.changes.isEmpty() ? 0 : 1;
    }

    if (!report.isEmpty()) {
        // The icon comes the way --icon finds it, into the scratch folder, and is read back from there.
        if (options.iconsDir.isEmpty()) {
            // A folder given with --icon takes precedence and keeps the icon; otherwise it goes
            // away with the scratch folder.
            options.iconsDir = scratch.filePath(QStringLiteral("icons"));
            options.findIcon = AppIconStore::bundleIcon;
        }
        QDir().mkpath(options.iconsDir);
        const QString &file = files.first();
        if (!QFileInfo(file).isFile()) {
            printError(file, QFileInfo::exists(file) ? QStringLiteral("not a regular file")
                                                     : QStringLiteral("no such file"));
            return 1;
        }
        const Expected<AnalysisRecord> record =
            ZentropeEngine::unzipAndInspect(QFileInfo(file).absoluteFilePath(), options);
        if (!record) {
            printError(file, record.error().message);
            return 1;
        }
        // If no file of that name was written, the image is null and is handed to the report like
        // that.
        const QImage icon(QDir(options.iconsDir).filePath(AppIconStore::fileName(record->id)));
        if (report == QLatin1String("pdf")) {
            const Expected<void> written =
                AnalysisReport::writePdf(*record, icon, output, AnalysisReport::localePageSize());
            if (!written) {
                printError(output, written.error().message);
                return 1;
            }
            return 0;
        }
        QFile html(output);
        // write() may do no more than fill a buffer. Flushing here brings a write error to light
        // while it can still be reported, rather than in the destructor.
        if (!html.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            html.write(AnalysisReport::html(*record, icon)) < 0 || !html.flush()) {
            printError(output, html.errorString());
            return 1;
        }
        return 0;
    }

    QList<AnalysisRecord> records;
    QByteArray trees;
    // The writer is opened and closed in both modes to keep the loop simple; its text is used with
    // --tree alone.
    TreeWriter treeJson(trees, pretty);
    treeJson.open('[');
    bool failed = false;
    for (const QString &file : files) {
        const QString path = QFileInfo(file).absoluteFilePath();
        if (!QFileInfo(path).isFile()) {
            printError(file, QFileInfo::exists(path) ? QStringLiteral("not a regular file")
                                                     : QStringLiteral("no such file"));
            failed = true;
            continue;
        }
        if (tree) {
            // The 2 stands for the array and the {"file", "root"} object around the tree, so its
            // inner lines are indented to match.
            const Expected<QByteArray> root = packageTree(path, options.workDir, pretty, 2);
            if (!root) {
                printError(file, root.error().message);
                failed = true;
                continue;
            }
            // Started after the tree is known to be good, so a package that fails leaves no
            // half-written element in the array.
            treeJson.next();
            treeJson.open('{');
            treeJson.next("file");
            treeJson.string(file);
            treeJson.next("root");
            treeJson.raw(*root);
            treeJson.close('}');
            continue;
        }
        Expected<AnalysisRecord> record = ZentropeEngine::unzipAndInspect(path, options);
        if (!record) {
            printError(file, record.error().message);
            failed = true;
            continue;
        }
        records.append(std::move(record).value());
    }

    treeJson.close(']');
    // If every package failed, the output is still a valid, empty array, and the exit status tells
    // of the failure.
    QByteArray out = tree ? trees : AnalysisRecordJson::encodeList(records, pretty);
    out.append('\n');
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    return failed ? 1 : 0;
}
