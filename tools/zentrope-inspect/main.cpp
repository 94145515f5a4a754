// zentrope-inspect: analyses IPA files with the application's engine and prints the records as JSON, or
// lists the files of each package with their preview kinds.

#include "browser/IPAExtractor.h"
#include "browser/PreviewKind.h"
#include "engine/AnalysisRecord.h"
#include "engine/AppIconStore.h"
#include "engine/ZentropeEngine.h"
#include "formats/Json.h"
#include "platform/Parallel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

const char usage[] =
    "Usage: zentrope-inspect [--pretty] [--icon DIR] FILE.ipa...\n"
    "       zentrope-inspect [--pretty] --tree FILE.ipa...\n"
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
    "  --pretty     indent the JSON, one member per line\n"
    "  --icon DIR   write each record's app icon into DIR as <record id>.png (the asset\n"
    "               catalog's icon, else the largest icon file of the bundle)\n"
    "  --help       show this text\n";

void printError(const QString &file, const QString &message)
{
    QString text = message;
    while (text.endsWith(QLatin1Char('\n')) || text.endsWith(QLatin1Char('\r')))
        text.chop(1);
    std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(text));
}

// The preview kind of every node. Classifying reads every file, so it runs on a few threads.
QHash<const FileNode *, PreviewKind> classify(const FileNode &root)
{
    std::vector<const FileNode *> nodes;
    std::vector<const FileNode *> pending{&root};
    while (!pending.empty()) {
        const FileNode *node = pending.back();
        pending.pop_back();
        nodes.push_back(node);
        for (const FileNodePtr &child : node->children())
            pending.push_back(child.get());
    }
    std::vector<PreviewKind> kinds(nodes.size());
    Parallel::forSlices(qsizetype(nodes.size()), 64, [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            kinds[size_t(i)] = PreviewKinds::detect(*nodes[size_t(i)]);
    });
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

    void open(char bracket)
    {
        m_out.append(bracket);
        ++m_depth;
        m_first = true;
    }
    void close(char bracket)
    {
        --m_depth;
        if (m_pretty && !m_first)
            newline();
        m_out.append(bracket);
        m_first = false;
    }
    // Starts the next member of an object (with `key`) or element of an array (without).
    void next(const char *key = nullptr)
    {
        if (!m_first)
            m_out.append(',');
        m_first = false;
        if (m_pretty)
            newline();
        if (key) {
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
    void newline()
    {
        m_out.append('\n');
        m_out.append(QByteArray(m_depth * 2, ' '));
    }

    QByteArray &m_out;
    bool m_pretty;
    int m_depth;
    bool m_first = true;
};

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
    AnalysisRecord package;
    package.id = QUuid::createUuid();
    package.ipaPath = path;
    const Expected<FileNodePtr> root = IPAExtractor::buildTree(package, workDir);
    if (!root)
        return root.error();
    QByteArray out;
    TreeWriter json(out, pretty, depth);
    writeNode(json, **root, classify(**root));
    IPAExtractor::remove(package, workDir);
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    // Without TZ the C library looks at /etc/localtime again for every local time it converts, and the
    // ZIP library converts one for each entry of a package: naming the same file once spares thousands of
    // those looks.
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments().mid(1);

    bool pretty = false;
    bool tree = false;
    QString iconDir;
    QStringList files;
    bool optionsEnded = false;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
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
        } else if (!optionsEnded && argument == QLatin1String("--icon")) {
            if (i + 1 >= arguments.size()) {
                std::fprintf(stderr, "zentrope-inspect: --icon needs a folder\n\n%s", usage);
                return 2;
            }
            iconDir = arguments[++i];
        } else if (!optionsEnded && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            std::fprintf(stderr, "zentrope-inspect: unknown option %s\n\n%s", qPrintable(argument), usage);
            return 2;
        } else {
            files.append(argument);
        }
    }
    if (tree && !iconDir.isEmpty()) {
        std::fprintf(stderr, "zentrope-inspect: --icon does not go with --tree\n\n%s", usage);
        return 2;
    }
    if (files.isEmpty()) {
        std::fputs(usage, stderr);
        return 2;
    }

    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::fprintf(stderr, "zentrope-inspect: cannot create a temporary folder: %s\n",
                     qPrintable(scratch.errorString()));
        return 1;
    }
    ZentropeEngine::Options options;
    options.workDir = scratch.filePath(QStringLiteral("work"));
    // Not in the usage text: for comparing the in-place reading with unpacking.
    options.alwaysUnpack = qEnvironmentVariableIntValue("ZENTROPE_ALWAYS_UNPACK") == 1;
    if (!iconDir.isEmpty()) {
        options.iconsDir = QFileInfo(iconDir).absoluteFilePath();
        options.findIcon = AppIconStore::bundleIcon;
    }

    QList<AnalysisRecord> records;
    QByteArray trees;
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
            const Expected<QByteArray> root = packageTree(path, options.workDir, pretty, 2);
            if (!root) {
                printError(file, root.error().message);
                failed = true;
                continue;
            }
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
    QByteArray out = tree ? trees : AnalysisRecordJson::encodeList(records, pretty);
    out.append('\n');
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    return failed ? 1 : 0;
}
