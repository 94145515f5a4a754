/*
 * Runs the catalog tool as a child process and checks its exit code, standard output and standard
 * error for `--info`, `--export`, `--groups` and `--help`. Tests go through run(), or through
 * groupsOf() where the parsed groups matter. The input is fixture catalogs, a catalog built by
 * SyntheticCatalog, and paths that hold no catalog. One test also reads the fixtures with
 * CarReader in this process and compares both results. The tests share a temporary folder but need
 * no order among themselves.
 */
#include "car/CarReader.h"
#include "formats/Json.h"
#include "platform/ChildProcess.h"
#include "platform/SafeFile.h"

#include "SyntheticCatalog.h"
#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest/QtTest>

// Files in the shared folder need a name of their own per test (notes.car, Grouped.car,
// plain.car). Two tests count on missing.car not existing, so no test may create it.
class TestAssetutilCli : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // When ChildProcess::run() gives no value, the caller gets a default-constructed Result, so
    // tests read the fields directly.
    static ChildProcess::Result run(const QStringList &arguments)
    {
        ChildProcess::Options options;
        options.program = QStringLiteral(ZENTROPE_ASSETUTIL_EXE);
        options.arguments = arguments;
        options.deadlineMs = 120000;
        const auto result = ChildProcess::run(options);
        return result.has_value() ? *result : ChildProcess::Result{};
    }

    // What --groups printed, or nothing when it failed.
    static QJsonArray groupsOf(const QString &path)
    {
        const ChildProcess::Result result = run({QStringLiteral("--groups"), path});
        if (result.exitCode != 0)
            return {};
        // Output that is no JSON, or JSON that is no array, also ends as an empty array; callers
        // notice it when they compare the size.
        const std::optional<QJsonValue> json = Json::parse(result.standardOutput);
        return json && json->isArray() ? json->toArray() : QJsonArray();
    }

private slots:
    void infoPrintsTheListing()
    {
        ZT_REQUIRE_FIXTURE(path, "car/emerge_SizeTest_Assets.car");
        const auto result = run({"--info", path});
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.standardError.isEmpty(), result.standardError.constData());
        // Pins the indented layout, which parsing would not notice: two spaces before the first
        // object, four before its first key.
        QVERIFY(result.standardOutput.startsWith("[\n  {\n    \""));
        const std::optional<QJsonValue> json = Json::parse(result.standardOutput);
        QVERIFY(json && json->isArray());
        const QJsonArray listing = json->toArray();
        QCOMPARE(listing.size(), 30); // header + 29 renditions
        const QJsonObject header = listing.first().toObject();
        QVERIFY(!header.contains("Name"));
        QCOMPARE(header.value("CoreUIVersion").toInt(), 735);
        QVERIFY(header.value("Key Format").toArray().contains("kCRThemeIdentifierName"));
        QMap<QString, int> types;
        // Entry 0 is the header, which has no "Name", so the renditions start at 1.
        for (qsizetype i = 1; i < listing.size(); ++i) {
            const QJsonObject o = listing.at(i).toObject();
            QVERIFY(o.value("Name").isString());
            QVERIFY(o.value("SizeOnDisk").isDouble());
            QVERIFY(o.value("Idiom").isString());
            ++types[o.value("AssetType").toString()];
            if (o.value("AssetType") == "Icon Image") {
                QCOMPARE(o.value("Name").toString(), QStringLiteral("AppIcon"));
                QVERIFY(o.value("PixelWidth").toInt() > 0);
                QVERIFY(o.contains("Icon Index"));
                QCOMPARE(o.value("x-inspector").toObject().value("Status").toString(),
                         QStringLiteral("decoded"));
            }
        }
        // 19 + 4 + 6 = 29, the listing without its header; a rendition of another type would add a
        // key and fail here too.
        QCOMPARE(types,
                 (QMap<QString, int>{{"Icon Image", 19}, {"MultiSized Image", 4}, {"PackedImage", 6}}));
    }

    void exportWritesPngFiles()
    {
        ZT_REQUIRE_FIXTURE(path, "car/emerge_SizeTest_Assets.car");
        const QString out = m_dir.filePath("export");
        const auto result = run({"--export", out, path});
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.standardOutput.isEmpty());
        // A successful export leaves standard output empty and writes exactly one line to standard
        // error.
        QCOMPARE(QString::fromUtf8(result.standardError).count('\n'), 1);
        const QStringList files = QDir(out).entryList(QDir::Files);
        QVERIFY(files.contains("AppIcon~marketing.png"));
        QVERIFY(files.contains("AppIcon@3x~iphone.png"));
        // Loading the file shows that it decodes as an image; a null QImage has size 0x0 and would
        // fail.
        QCOMPARE(QImage(QDir(out).filePath("AppIcon~marketing.png")).size(), QSize(1024, 1024));
    }

    void rejectsWhatIsNoCatalog()
    {
        const QString text = m_dir.filePath("notes.car");
        QVERIFY(TestSupport::writeFile(text, "plain text, not a catalog"));
        const QString link = m_dir.filePath("link.car");
        QVERIFY(QFile::link(text, link));
        // A text file, a symbolic link to it, a missing file and a folder: for each the tool exits
        // with 1 and prints a single line that starts with the path as it was given, so for the
        // link it is the link's path and not its target's.
        for (const QString &path : {text, link, m_dir.filePath("missing.car"), m_dir.path()}) {
            const auto result = run({"--info", path});
            QCOMPARE(result.exitCode, 1);
            QVERIFY(result.standardOutput.isEmpty());
            const QString error = QString::fromUtf8(result.standardError);
            QVERIFY2(error.startsWith(path + ": ") && error.count('\n') == 1, qPrintable(error));
        }
        // Exit code 2 is for a wrong command line (no arguments, an option without its file, an
        // unknown option), 1 for a path that cannot be read as a catalog.
        QCOMPARE(run({}).exitCode, 2);
        QCOMPARE(run({"--info"}).exitCode, 2);
        QCOMPARE(run({"--bogus", text}).exitCode, 2);
        QCOMPARE(run({"--help"}).exitCode, 0);
    }

    void printsGroupsInGridOrder()
    {
        // Names in the localized order, renditions by idiom then scale, a colour-only name left out, idiom
        // 9 read as universal, and `best` the largest rendition.
        const QString path = m_dir.filePath("Grouped.car");
        // The numbers are idiom, scale, width and height: {"icon10", 2, 2, 8, 8} comes back below
        // as "ipad 2 8x8". The renditions are given out of order so that the sorting shows.
        QVERIFY(TestSupport::writeFile(path, SyntheticCatalog::build({{"icon10", 2, 2, 8, 8},
                                                                      {"icon10", 1, 3, 12, 12},
                                                                      {"icon10", 1, 2, 6, 6},
                                                                      {"icon10", 0, 1, 4, 4},
                                                                      {"Icon2", 9, 1, 3, 2},
                                                                      {"a/b", 5, 1, 5, 5}},
                                                                     {"Tint"})));
        const QJsonArray groups = groupsOf(path);
        QCOMPARE(groups.size(), 3);
        QStringList names;
        for (const QJsonValue &group : groups)
            names.append(group.toObject().value("name").toString());
        // Comparing code points would put "Icon2" first. The expected order ignores case and reads
        // digits as a number, so 2 comes before 10.
        QCOMPARE(names, QStringList({"a/b", "Icon2", "icon10"}));
        const QJsonObject icon10 = groups.at(2).toObject();
        QStringList order;
        for (const QJsonValue &value : icon10.value("renditions").toArray()) {
            const QJsonObject r = value.toObject();
            order.append(QStringLiteral("%1 %2 %3x%4 %5")
                             .arg(r.value("idiom").toString())
                             .arg(r.value("scale").toDouble())
                             .arg(r.value("width").toInt())
                             .arg(r.value("height").toInt())
                             .arg(r.value("fileName").toString()));
        }
        // Idioms sort by name, not by ascending number (ipad is 2, iphone 1, universal 0), and
        // scale 2 precedes 3 although 3 was given first. The file name drops "@1x" and the
        // universal idiom.
        QCOMPARE(order, QStringList({"ipad 2 8x8 icon10@2x~ipad.png", "iphone 2 6x6 icon10@2x~iphone.png",
                                     "iphone 3 12x12 icon10@3x~iphone.png", "universal 1 4x4 icon10.png"}));
        // `best` is an index into the sorted renditions: 12x12 was given second but stands at
        // index 2.
        QCOMPARE(icon10.value("best").toInt(), 2);
        // The slash in "a/b" becomes an underscore, since the name has to serve as one file name.
        QCOMPARE(groups.at(0).toObject().value("renditions").toArray().first().toObject().value("fileName"),
                 QJsonValue("a_b~watch.png"));
        QCOMPARE(groups.at(1).toObject().value("renditions").toArray().first().toObject().value("idiom"),
                 QJsonValue("universal"));
    }

    // Makes one row per catalog in the fixture folder, so a catalog added there is tested without
    // a change here.
    void agreesWithTheReader_data()
    {
        QTest::addColumn<QString>("fixture");
        for (const QString &name :
             QDir(TestSupport::fixturesDir() + "/car").entryList({"*.car"}, QDir::Files))
            QTest::newRow(qPrintable(name)) << "car/" + name;
    }

    void agreesWithTheReader()
    {
        QFETCH(QString, fixture);
        ZT_REQUIRE_FIXTURE(path, fixture);
        const std::optional<MappedFile> file = MappedFile::map(path);
        QVERIFY(file);
        const std::optional<QList<CarImageGroup>> read = CarReader::imagesFromData(file->bytes());
        QVERIFY(read);
        // Groups and renditions are compared position by position, so the tool must keep the
        // reader's order as well as its content.
        const QJsonArray printed = groupsOf(path);
        QCOMPARE(printed.size(), read->size());
        for (qsizetype g = 0; g < read->size(); ++g) {
            const CarImageGroup &group = read->at(g);
            const QJsonObject object = printed.at(g).toObject();
            QCOMPARE(object.value("name").toString(), group.name);
            const QJsonArray renditions = object.value("renditions").toArray();
            QCOMPARE(renditions.size(), group.renditions.size());
            // The JSON gives `best` as an index while best() gives the rendition itself, so the
            // two are compared by id.
            QCOMPARE(renditions.at(object.value("best").toInt()).toObject().value("id").toInt(),
                     group.best().id);
            for (qsizetype r = 0; r < renditions.size(); ++r) {
                const QJsonObject rendition = renditions.at(r).toObject();
                const CarImage &image = group.renditions.at(r);
                QCOMPARE(rendition.value("id").toInt(), image.id);
                QCOMPARE(rendition.value("width").toInt(), image.image.width());
                QCOMPARE(rendition.value("height").toInt(), image.image.height());
                QCOMPARE(rendition.value("fileName").toString(), image.fileName());
            }
        }
    }

    void groupsFailOnWhatIsNoCatalog()
    {
        const QString text = m_dir.filePath("plain.car");
        QVERIFY(TestSupport::writeFile(text, "plain text"));
        QCOMPARE(run({"--groups", text}).exitCode, 1);
        QCOMPARE(run({"--groups", m_dir.filePath("missing.car")}).exitCode, 1);
        // The missing file argument is a usage error, hence 2 and not 1.
        QCOMPARE(run({"--groups"}).exitCode, 2);
    }
};

// No GUI application is started; QImage works without one.
QTEST_GUILESS_MAIN(TestAssetutilCli)
#include "tst_assetutil_cli.moc"
