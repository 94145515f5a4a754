/*
 * Checks the JSON tree printed with --tree, first for an archive built here with known names,
 * kinds and sizes, then for the fixture packages against what zipinfo lists. collect() flattens a
 * tree into a map by id while it checks the folder totals, and zipEntries() builds a map of the
 * same shape from the archive, so the two can be compared key by key. runTool() starts the tool as
 * well as zipinfo and unzip; inspect() adds the tool's path and a temporary folder of its own.
 */
#include "engine/ZipBundle.h"
#include "formats/PlistWriter.h"
#include "platform/ChildProcess.h"

#include "TestSupport.h"
#include "ZipWriter.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <tuple>

namespace {

// What the tree and the archive listing are compared on. The size counts for files only, since a
// folder's size has a different meaning in each source.
struct Entry {
    qint64 size = 0;
    bool directory = false;
};

// Every node below the root by id, from the tool's tree; checks that each folder's totals add up.
void collect(const QJsonObject &node, QMap<QString, Entry> &entries, qint64 &files)
{
    const bool directory = node.value("directory").toBool();
    // The root has an empty id and stays out of the map, but its totals are checked like those of
    // any folder.
    if (!node.value("id").toString().isEmpty())
        entries.insert(node.value("id").toString(), {node.value("size").toInteger(), directory});
    if (!directory) {
        // The count is added to the caller's, not set, so siblings sum up in the one variable
        // their folder passes down.
        ++files;
        // A failed check returns from this call alone. The test is marked as failed, but the
        // callers carry on with what has been collected so far.
        QVERIFY(!node.contains("children") && !node.contains("fileCount"));
        return;
    }
    QCOMPARE(node.value("kind").toString(), QStringLiteral("folder"));
    qint64 size = 0;
    // Starts at zero for each folder, so it can be compared with that folder's own fileCount
    // before it is added to the parent's. A folder with two files and a subfolder of three gets 1
    // + 1 + 3 = 5; the subfolder itself is not counted.
    qint64 below = 0;
    for (const QJsonValue child : node.value("children").toArray()) {
        size += child.toObject().value("size").toInteger();
        collect(child.toObject(), entries, below);
    }
    QCOMPARE(node.value("size").toInteger(), size);
    QCOMPARE(node.value("fileCount").toInteger(), below);
    files += below;
}

ChildProcess::Result runTool(const QString &program, const QStringList &arguments, const QString &tmp = {})
{
    ChildProcess::Options options;
    options.program = program;
    options.arguments = arguments;
    options.deadlineMs = 120000;
    // Without a tmp folder no environment is set in the options, as for the zipinfo and unzip
    // runs.
    if (!tmp.isEmpty())
        options.environment = {{"TMPDIR", tmp}};
    const auto result = ChildProcess::run(options);
    return result.has_value() ? *result : ChildProcess::Result{};
}

// The package's entries as the zip tool lists them (an independent reader of the archive): files and links
// with their sizes, and the folders the archive names (unzip also makes the folders above each entry; a
// folder's size in the tree is the total below it).
QMap<QString, Entry> zipEntries(const QString &package)
{
    // Matches a line such as "-rw-r--r-- 2.0 unx 12 tx stor 26-Dec-01 09:30 Payload/a b.txt":
    // group 2 is the size 12 and group 3 the name. The name takes the rest of the line, so spaces
    // in it survive.
    static const QRegularExpression line(
        QStringLiteral(R"(^(\S+)\s+\d+\.\d+\s+\S+\s+(\d+)\s+\S+\s+\S+\s+\S+\s+\S+\s(.+)$)"));
    QMap<QString, Entry> entries;
    const ChildProcess::Result listing = runTool(QStringLiteral("zipinfo"), {QStringLiteral("-s"), package});
    for (const QString &text : QString::fromUtf8(listing.standardOutput).split(u'\n')) {
        const QRegularExpressionMatch match = line.match(text);
        // The heading and the totals line of the listing do not have this form and are passed
        // over.
        if (!match.hasMatch())
            continue;
        QString name = match.captured(3);
        // An archive marks a folder by a trailing slash. It is cut off because ids in the tree
        // have none: "Payload/Tree.app/" becomes "Payload/Tree.app".
        const bool directory = name.endsWith(u'/');
        if (directory)
            name.chop(1);
        entries.insert(name, {match.captured(2).toLongLong(), directory});
    }
    return entries;
}

} // namespace

class TestInspectTree : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    ChildProcess::Result inspect(const QStringList &arguments)
    {
        QDir().mkpath(m_dir.filePath("tmp"));
        return runTool(QStringLiteral(ZENTROPE_INSPECT_EXE), arguments, m_dir.filePath("tmp"));
    }

private slots:
    void packageBuiltHere()
    {
        // Name, content and the kind the tool must report, in the order it must list them.
        const QList<std::tuple<QString, QByteArray, QString>> files = {
            {"anim.json", R"({"v":"5","fr":30,"ip":0,"op":9,"layers":[]})", "lottie"},
            {"Assets.car", "car", "assetCatalog"},
            {"data", "[1, 2, 3]", "json"},
            {"Icon2.png", "png", "image"},
            {"Icon10.png", "png", "image"},
            {"Info.plist", PlistWriter::toXml(PlistValue(PlistValue::Dictionary{{"CFBundleName", "Tree"}})),
             "plist"},
            {"Tree", QByteArray::fromHex("cffaedfe0c000001") + QByteArray(56, '\0'), "binary"},
        };
        ZipWriter zip;
        // The folder comes before the files although it is added to the archive last. Its size is
        // 0 because nothing lies below it.
        QStringList expected{"Empty.bundle folder 0"};
        // Each expected line is name, kind and size, so "data" gives "data json 9". The lists are
        // compared in order: letter case does not count (data stands between Assets.car and
        // Icon2.png), and numbers sort by value, Icon2 before Icon10.
        for (const auto &[name, bytes, kind] : files) {
            zip.addFile("Payload/Tree.app/" + name, bytes);
            expected.append(name + u' ' + kind + u' ' + QString::number(bytes.size()));
        }
        // A link is listed with its own size; what it points to is never read.
        zip.addSymlink("Payload/Tree.app/passwd", "/etc/passwd");
        // Goes in before the last element, between Info.plist and Tree. The size 11 is the length
        // of the link's target text, /etc/passwd.
        expected.insert(expected.size() - 1, "passwd text 11");
        zip.addDirectory("Payload/Tree.app/Empty.bundle/");
        QVERIFY(zip.writeTo(m_dir.filePath("tree.ipa")));
        QVERIFY(TestSupport::writeFile(m_dir.filePath("text.ipa"), "not a package"));

        const ChildProcess::Result result =
            inspect({"--tree", m_dir.filePath("text.ipa"), m_dir.filePath("tree.ipa")});
        // The text file fails and sets exit code 1, but the package named after it is still
        // listed.
        QCOMPARE(result.exitCode, 1);
        QVERIFY2(result.standardError.startsWith(m_dir.filePath("text.ipa").toUtf8() + ": "),
                 result.standardError.constData());
        const QJsonArray packages = QJsonDocument::fromJson(result.standardOutput).array();
        QCOMPARE(packages.size(), 1);
        const QJsonObject package = packages[0].toObject();
        QCOMPARE(package["file"].toString(), m_dir.filePath("tree.ipa"));
        const QJsonObject root = package["root"].toObject();
        QCOMPARE(root["id"].toString(), QString());
        QVERIFY(root["name"].toString().startsWith("browse-"));
        QCOMPARE(root["kind"].toString(), QStringLiteral("folder"));
        // The seven files of the list and the link; the empty folder does not count.
        QCOMPARE(root["fileCount"].toInteger(), 8);

        // An empty array gives an undefined value here and so an empty object, which the
        // comparison of the app's id then catches.
        const QJsonObject payload = root["children"].toArray().first().toObject();
        const QJsonObject app = payload["children"].toArray().first().toObject();
        QCOMPARE(app["id"].toString(), QStringLiteral("Payload/Tree.app"));
        QStringList listed;
        for (const QJsonValue child : app["children"].toArray()) {
            const QJsonObject node = child.toObject();
            listed.append(node["name"].toString() + u' ' + node["kind"].toString() + u' ' +
                          QString::number(node["size"].toInteger()));
        }
        QCOMPARE(listed, expected);
        // The temporary unpack folder is gone.
        QCOMPARE(QDir(m_dir.filePath("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void fixturePackagesMatchTheArchive()
    {
        const QString dir = TestSupport::fixturePath(QStringLiteral("ipa"));
        if (dir.isEmpty())
            QSKIP("sample packages not found beside the project; skipped");
        QStringList packages;
        for (const QString &name : QDir(dir).entryList({QStringLiteral("*.ipa")}, QDir::Files, QDir::Name))
            packages.append(dir + u'/' + name);
        // A sample folder without packages fails the test; otherwise the loop below would pass
        // without comparing anything.
        QVERIFY(!packages.isEmpty());
        // One run takes all the packages, so the deadline in runTool() covers them together.
        const ChildProcess::Result result = inspect(QStringList{"--tree"} + packages);
        const QJsonArray trees = QJsonDocument::fromJson(result.standardOutput).array();
        // Keyed by the path as the tool reports it, which must be the very text passed on the
        // command line for the lookups below to succeed.
        QMap<QString, QJsonObject> byFile;
        for (const QJsonValue tree : trees)
            byFile.insert(tree.toObject()["file"].toString(), tree.toObject()["root"].toObject());

        for (const QString &package : std::as_const(packages)) {
            // Packages the reader takes are browsed from their archive; unzip's own test of the archive
            // says which of the others can be unpacked at all.
            const bool unpackable = ZipBundle::open(package) != nullptr ||
                                    runTool(QStringLiteral("unzip"), {"-qq", "-t", package}).exitCode <= 1;
            QCOMPARE(byFile.contains(package), unpackable);
            // A package that cannot be unpacked must be named in the error output instead of being
            // left out silently.
            if (!unpackable) {
                QVERIFY2(result.standardError.contains(package.toUtf8() + ": "), qPrintable(package));
                continue;
            }
            QMap<QString, Entry> tree;
            qint64 files = 0;
            collect(byFile.value(package), tree, files);
            const QMap<QString, Entry> archive = zipEntries(package);
            qint64 archiveFiles = 0;
            // First direction: each entry of the archive must be in the tree with the same type
            // and, for a file, the same size. The loop after it looks for nodes that the archive
            // does not explain.
            for (auto it = archive.cbegin(); it != archive.cend(); ++it) {
                const QString where = package + u' ' + it.key();
                QVERIFY2(tree.contains(it.key()), qPrintable(where));
                QVERIFY2(tree.value(it.key()).directory == it->directory, qPrintable(where));
                if (!it->directory)
                    QVERIFY2(tree.value(it.key()).size == it->size, qPrintable(where));
                archiveFiles += it->directory ? 0 : 1;
            }
            // Nothing else but the folders unzip makes above the entries.
            for (auto it = tree.cbegin(); it != tree.cend(); ++it)
                QVERIFY2(archive.contains(it.key()) || it->directory, qPrintable(package + u' ' + it.key()));
            QCOMPARE(files, archiveFiles);
        }
        // A single package without a tree turns the exit code to 1, whatever the number of trees
        // printed.
        QCOMPARE(result.exitCode, trees.size() == packages.size() ? 0 : 1);
    }

    void usage()
    {
        const ChildProcess::Result help = inspect({"--help"});
        QVERIFY(help.standardOutput.contains("zentrope-inspect [--pretty] --tree FILE.ipa"));
        QCOMPARE(inspect({"--tree"}).exitCode, 2);
        // --tree and --icon exclude each other. Exit code 2 instead of 1 shows that the arguments
        // were refused, not that a.ipa failed to open.
        QCOMPARE(inspect({"--tree", "--icon", "x", "a.ipa"}).exitCode, 2);
    }
};

QTEST_GUILESS_MAIN(TestInspectTree)
#include "tst_inspect_tree.moc"
