// Packages read in place and unpacked must give the same records, and hostile packages must end in a
// record or a clear error quickly, without writing outside the work folder or leaving files behind.

#include "browser/IPAExtractor.h"
#include "browser/PackageArchive.h"
#include "engine/AppIconStore.h"
#include "engine/FolderBundle.h"
#include "engine/ZentropeEngine.h"
#include "engine/ZipBundle.h"
#include "platform/ChildProcess.h"

#include "MachOBuilder.h"
#include "TestSupport.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>
#include <zlib.h>

namespace {

// One entry as it goes into an archive: `data` is what is stored (already deflated for method 8).
struct ZipEntry {
    QByteArray name;
    QByteArray data;
    std::uint64_t size = 0; // declared size once inflated
    std::uint32_t crc = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0x0800; // names in UTF-8
    std::uint32_t mode = 0100644; // Unix mode; 0: made on MS-DOS, no mode
    bool zip64 = false;
    bool descriptor = false;        // sizes and CRC in a data descriptor after the data
    bool descriptorMissing = false; // the flag announces a descriptor that is not written
};

std::uint32_t crcOf(const QByteArray &bytes)
{
    return std::uint32_t(
        ::crc32_z(0, reinterpret_cast<const Bytef *>(bytes.constData()), size_t(bytes.size())));
}

// Raw deflate, flushed with `flush` (Z_FINISH for a complete stream).
QByteArray deflateRaw(const QByteArray &bytes, int flush = Z_FINISH)
{
    z_stream s{};
    deflateInit2(&s, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&s, uLong(bytes.size()))) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    s.avail_in = uInt(bytes.size());
    s.next_out = reinterpret_cast<Bytef *>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, flush);
    out.truncate(qsizetype(s.total_out));
    deflateEnd(&s);
    return out;
}

ZipEntry stored(const QByteArray &name, const QByteArray &data, std::uint32_t mode = 0100644)
{
    return {name, data, std::uint64_t(data.size()), crcOf(data), 0, 0x0800, mode};
}

ZipEntry deflated(const QByteArray &name, const QByteArray &data)
{
    return {name, deflateRaw(data), std::uint64_t(data.size()), crcOf(data), 8, 0x0800, 0100644};
}

ZipEntry folder(const QByteArray &name)
{
    return stored(name.endsWith('/') ? name : name + '/', {}, 040755);
}

ZipEntry linkEntry(const QByteArray &name, const QByteArray &target)
{
    return stored(name, target, 0120777);
}

void put(QByteArray &out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

struct ArchiveOptions {
    bool zip64End = false;
    QByteArray before;        // bytes ahead of the archive (offsets not adjusted)
    QList<int> repeatCentral; // entries whose directory record appears twice
};

ArchiveOptions repeating(int entry)
{
    ArchiveOptions options;
    options.repeatCentral = {entry};
    return options;
}

ArchiveOptions zip64End()
{
    ArchiveOptions options;
    options.zip64End = true;
    return options;
}

ArchiveOptions prefixed(const QByteArray &before)
{
    ArchiveOptions options;
    options.before = before;
    return options;
}

QByteArray archive(const QList<ZipEntry> &entries, const ArchiveOptions &options = {})
{
    QByteArray out;
    QList<std::uint64_t> offsets;
    for (const ZipEntry &e : entries) {
        offsets.append(std::uint64_t(out.size()));
        const bool dd = e.descriptor || e.descriptorMissing;
        put(out, 0x04034b50, 4);
        put(out, e.zip64 ? 45 : 20, 2);
        put(out, e.flags | (dd ? 0x08 : 0), 2);
        put(out, e.method, 2);
        put(out, 0, 2);
        put(out, 0x21, 2);
        put(out, dd ? 0 : e.crc, 4);
        put(out, e.zip64 ? 0xFFFFFFFF : dd ? 0 : std::uint64_t(e.data.size()), 4);
        put(out, e.zip64 ? 0xFFFFFFFF : dd ? 0 : e.size, 4);
        put(out, std::uint64_t(e.name.size()), 2);
        put(out, e.zip64 ? 20 : 0, 2);
        out += e.name;
        if (e.zip64) {
            put(out, 1, 2);
            put(out, 16, 2);
            put(out, dd ? 0 : e.size, 8);
            put(out, dd ? 0 : std::uint64_t(e.data.size()), 8);
        }
        out += e.data;
        if (e.descriptor) {
            put(out, 0x08074b50, 4);
            put(out, e.crc, 4);
            put(out, std::uint64_t(e.data.size()), e.zip64 ? 8 : 4);
            put(out, e.size, e.zip64 ? 8 : 4);
        }
    }
    const auto directoryOffset = std::uint64_t(out.size());
    qsizetype records = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        for (int copy = 0; copy < (options.repeatCentral.contains(int(i)) ? 2 : 1); ++copy) {
            const ZipEntry &e = entries[i];
            put(out, 0x02014b50, 4);
            put(out, e.mode ? (3u << 8) | 45 : 45, 2);
            put(out, e.zip64 ? 45 : 20, 2);
            put(out, e.flags | (e.descriptor || e.descriptorMissing ? 0x08 : 0), 2);
            put(out, e.method, 2);
            put(out, 0, 2);
            put(out, 0x21, 2);
            put(out, e.crc, 4);
            put(out, e.zip64 ? 0xFFFFFFFF : std::uint64_t(e.data.size()), 4);
            put(out, e.zip64 ? 0xFFFFFFFF : e.size, 4);
            put(out, std::uint64_t(e.name.size()), 2);
            put(out, e.zip64 ? 28 : 0, 2);
            put(out, 0, 2);
            put(out, 0, 2);
            put(out, 0, 2);
            put(out, std::uint64_t(e.mode) << 16, 4);
            put(out, e.zip64 ? 0xFFFFFFFF : offsets[i], 4);
            out += e.name;
            if (e.zip64) {
                put(out, 1, 2);
                put(out, 24, 2);
                put(out, e.size, 8);
                put(out, std::uint64_t(e.data.size()), 8);
                put(out, offsets[i], 8);
            }
            ++records;
        }
    }
    const std::uint64_t directorySize = std::uint64_t(out.size()) - directoryOffset;
    const bool zip64 = options.zip64End || records > 0xFFFE;
    if (zip64) {
        const auto end64 = std::uint64_t(out.size());
        put(out, 0x06064b50, 4);
        put(out, 44, 8);
        put(out, (3u << 8) | 45, 2);
        put(out, 45, 2);
        put(out, 0, 4);
        put(out, 0, 4);
        put(out, std::uint64_t(records), 8);
        put(out, std::uint64_t(records), 8);
        put(out, directorySize, 8);
        put(out, directoryOffset, 8);
        put(out, 0x07064b50, 4);
        put(out, 0, 4);
        put(out, end64, 8);
        put(out, 1, 4);
    }
    put(out, 0x06054b50, 4);
    put(out, 0, 4);
    put(out, zip64 ? 0xFFFF : std::uint64_t(records), 2);
    put(out, zip64 ? 0xFFFF : std::uint64_t(records), 2);
    put(out, zip64 ? 0xFFFFFFFF : directorySize, 4);
    put(out, zip64 ? 0xFFFFFFFF : directoryOffset, 4);
    put(out, 0, 2);
    return options.before + out;
}

QByteArray infoPlist(const QByteArray &name)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleName</key><string>" +
           name + "</string><key>CFBundleIdentifier</key><string>com.example." + name.toLower() +
           "</string><key>CFBundleShortVersionString</key><string>1.2</string>"
           "<key>NSCameraUsageDescription</key><string>x</string></dict></plist>\n";
}

// A small plain bundle: identity, an executable, a framework, a resource with a URL.
QList<ZipEntry> plainBundle(const QByteArray &app = "Demo")
{
    const QByteArray base = "Payload/" + app + ".app/";
    return {
        deflated(base + "Info.plist", infoPlist(app)),
        deflated(base + app, MachOBuilder::arm64({MachOBuilder::dylib("@rpath/Kit.framework/Kit")})),
        stored(base + "Frameworks/Kit.framework/Kit", MachOBuilder::arm64({})),
        deflated(base + "config.json", "{\"api\": \"https://api.example.org/v1\"}"),
    };
}

// `mebibytes` MiB of zeros deflated to about a thousandth of that: flushed pieces of 1 MiB each stand
// alone, so one compressed piece repeats; the CRC is combined arithmetically.
ZipEntry zeros(const QByteArray &name, int mebibytes)
{
    const QByteArray mebibyte(1 << 20, '\0');
    const QByteArray piece = deflateRaw(mebibyte, Z_FULL_FLUSH);
    ZipEntry e;
    e.name = name;
    e.data = piece.repeated(mebibytes) + deflateRaw({}, Z_FINISH);
    e.size = std::uint64_t(mebibytes) << 20;
    const uLong one =
        ::crc32_z(0, reinterpret_cast<const Bytef *>(mebibyte.constData()), size_t(mebibyte.size()));
    uLong crc = 0;
    for (int i = 0; i < mebibytes; ++i)
        crc = ::crc32_combine(crc, one, 1 << 20);
    e.crc = std::uint32_t(crc);
    e.method = 8;
    e.zip64 = e.size > 0xFFFFFFFE;
    return e;
}

// A tree as text: every node's id, kind, size and file count, in the tree's order.
QStringList treeText(const FileNode &root)
{
    QStringList lines;
    QList<std::pair<const FileNode *, int>> pending{{&root, 0}};
    while (!pending.isEmpty()) {
        const auto [node, depth] = pending.takeLast();
        lines.append(QStringLiteral("%1%2 %3 %4 %5")
                         .arg(QString(depth, u' '), node->id(),
                              node->isDirectory()
                                  ? QStringLiteral("folder")
                                  : (node->isSymlink() ? QStringLiteral("link") : QStringLiteral("file")))
                         .arg(node->size())
                         .arg(node->fileCount()));
        const QList<FileNodePtr> &children = node->children();
        for (auto it = children.crbegin(); it != children.crend(); ++it)
            pending.append({it->get(), depth + 1});
    }
    return lines;
}

// Debian's unzip, as the package's reference unpacker; true when it unpacked without a word.
bool unzipInto(const QString &ipa, const QString &folder)
{
    QDir().mkpath(folder);
    ChildProcess::Options unzip;
    unzip.program = ZentropeEngine::unzipPath;
    unzip.arguments = {"-qq", "-o", ipa, "-d", folder};
    const auto ran = ChildProcess::run(unzip);
    return ran && ran->exitedNormally() && ran->exitCode == 0;
}

struct Outcome {
    std::optional<AnalysisRecord> record;
    AppError error;
    QByteArray icon;
};

// Everything below `root`, as relative paths, for "nothing was left behind" checks.
QStringList contents(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(root).relativeFilePath(it.next()));
    found.sort();
    return found;
}

} // namespace

class TestHostilePackages : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_scratch;
    QString m_absoluteVictim;

    QString work() const { return m_scratch->filePath("work"); }

    Outcome analyse(const QString &ipa, bool alwaysUnpack)
    {
        const QString icons = m_scratch->filePath(alwaysUnpack ? "icons-unpacked" : "icons-inplace");
        ZentropeEngine::Options options;
        options.workDir = work();
        options.iconsDir = icons;
        options.findIcon = AppIconStore::bundleIcon;
        options.alwaysUnpack = alwaysUnpack;
        options.guard.freeBytes = 8'000'000'000;
        Expected<AnalysisRecord> result = ZentropeEngine::unzipAndInspect(ipa, options);
        Outcome outcome;
        if (result) {
            outcome.record = std::move(result).value();
            outcome.icon = TestSupport::readFile(icons + '/' + AppIconStore::fileName(outcome.record->id));
        } else {
            outcome.error = result.error();
        }
        QDir(icons).removeRecursively();
        return outcome;
    }

    // The two ways agree: the same record (apart from its identity and time), icon and error.
    static void compareOutcomes(Outcome inPlace, const Outcome &unpacked)
    {
        QCOMPARE(inPlace.record.has_value(), unpacked.record.has_value());
        if (!inPlace.record) {
            QCOMPARE(inPlace.error, unpacked.error);
            return;
        }
        inPlace.record->id = unpacked.record->id;
        inPlace.record->createdAt = unpacked.record->createdAt;
        QCOMPARE(AnalysisRecordJson::encode(*inPlace.record), AnalysisRecordJson::encode(*unpacked.record));
        QCOMPARE(inPlace.icon, unpacked.icon);
    }

private slots:
    void init()
    {
        m_scratch = std::make_unique<QTemporaryDir>();
        QVERIFY(m_scratch->isValid());
    }

    void cleanup()
    {
        // No unpack folder, temporary or browse, is left in the work folder.
        QCOMPARE(contents(work()), QStringList());
        m_scratch.reset();
    }

    // Every sample package: the record (or error) read in place is the one unpacking gives. Packages
    // that are not plain ZIPs go to unzip. Two samples set the data-descriptor flag and write no
    // descriptor (unzip refuses them as overlapping); the reader takes them.
    void samplePackagesGiveTheSameRecordBothWays_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("inPlace");
        const QString dir = TestSupport::fixturePath("ipa");
        if (dir.isEmpty())
            QSKIP("sample packages not found beside the project");
        const QStringList unpacked = {"fastlane_not-an-ipa.ipa"};
        for (const QString &name : QDir(dir).entryList({"*.ipa"}, QDir::Files, QDir::Name))
            QTest::newRow(qPrintable(name)) << dir + '/' + name << !unpacked.contains(name);
    }

    void samplePackagesGiveTheSameRecordBothWays()
    {
        QFETCH(QString, path);
        QFETCH(bool, inPlace);
        ZentropeEngine::Options options;
        options.workDir = work();
        QCOMPARE(ZentropeEngine::inspectInPlace(path, options).has_value(), inPlace);
        compareOutcomes(analyse(path, false), analyse(path, true));

        // The browser's tree, read from the archive, is the tree of what unzip unpacks (where it does).
        AnalysisRecord record;
        record.id = QUuid::createUuid();
        record.ipaPath = path;
        const Expected<FileNodePtr> tree = IPAExtractor::buildTree(record, work());
        QCOMPARE(tree.has_value(), inPlace);
        const QString unzipped = m_scratch->filePath("unzipped");
        if (tree && unzipInto(path, unzipped)) {
            auto fromUnzip = std::make_shared<FileNode>(unzipped, QString(), true, false, 0);
            IPAExtractor::fill(*fromUnzip);
            QCOMPARE(treeText(*fromUnzip), treeText(**tree));
        }
        QDir(unzipped).removeRecursively();
        IPAExtractor::remove(record, work());
    }

    // The in-place bundle lists and reads what the unpacked folder holds, links and odd paths included.
    void inPlaceBundleReadsLikeTheUnpackedFolder()
    {
        const QByteArray base = "Payload/Links.app/";
        QList<ZipEntry> entries = plainBundle("Links");
        entries.first().name = base + "Real.plist";
        entries += {
            linkEntry(base + "Info.plist", "Real.plist"), // inside: reads as its target
            linkEntry(base + "Up.json",
                      "../../Payload/Links.app/config.json"), // climbs out and back: missing
            linkEntry(base + "Passwd", "/etc/passwd"),        // absolute: missing
            linkEntry(base + "Zero", "/dev/zero"),            // device: missing
            linkEntry(base + "Res/Chain", "../Res/Hop"),      // a chain inside
            linkEntry(base + "Res/Hop", "../config.json"),
            linkEntry(base + "Res/Loop", "Loop"),       // a loop: missing
            linkEntry(base + "Res/Dir", "."),           // a folder: not a file
            stored(base + ".hidden/secret.json", "{}"), // hidden folder: not listed
            stored(base + "Res/.DS_Store", "x"),
            stored(base + "Res/Z/deep/a.txt", "https://deep.example.com"), // folders implied
            folder(base + "Empty"),
            stored(base + "Res/empty.txt", {}),
        };
        const QString ipa = m_scratch->filePath("links.ipa");
        QVERIFY(TestSupport::writeFile(ipa, archive(entries)));

        QString why;
        const std::unique_ptr<ZipBundle> zip = ZipBundle::open(ipa, &why);
        QVERIFY2(zip, qPrintable(why));
        QCOMPARE(zip->appPath().value_or(QString()), QStringLiteral("Payload/Links.app"));

        const QString unpacked = m_scratch->filePath("unpacked");
        QVERIFY(unzipInto(ipa, unpacked));
        const FolderBundle folder(unpacked + "/Payload/Links.app");
        QCOMPARE(zip->list(), folder.list());
        QCOMPARE(zip->topLevelNames(), folder.topLevelNames());
        QStringList paths = folder.list() + folder.topLevelNames();
        paths += {"Res/Chain/", "Res/../config.json", "./Info.plist",        "../Links.app/Info.plist",
                  "Missing",    "Res/Dir/Hop",        ".hidden/secret.json", "Info.plist/"};
        for (const QString &path : paths) {
            QCOMPARE(zip->fileSize(path), folder.fileSize(path));
            QCOMPARE(zip->read(path), folder.read(path));
            QCOMPARE(zip->read(path, 3), folder.read(path, 3));
        }
        QCOMPARE(zip->read("Res/Chain"), QByteArray("{\"api\": \"https://api.example.org/v1\"}"));
        QVERIFY(!zip->needsUnpacking());
        QDir(unpacked).removeRecursively();
        compareOutcomes(analyse(ipa, false), analyse(ipa, true));
    }

    // The browser hands a reader that needs a descriptor an entry of its own: in memory, or for a large
    // one an unnamed file in the work folder that is gone once closed.
    void browserOpensEntriesAsDescriptors()
    {
        const QString ipa = m_scratch->filePath("descriptors.ipa");
        QVERIFY(TestSupport::writeFile(
            ipa, archive(plainBundle() + QList<ZipEntry>{zeros("Payload/Demo.app/big", 65),
                                                         linkEntry("Payload/Demo.app/Out", "/etc/passwd")})));
        const std::shared_ptr<PackageArchive> package =
            PackageArchive::open(ipa, work() + QStringLiteral("/browse-test"));
        QVERIFY(package);
        const SafeFile::Handle small = package->open(QStringLiteral("Payload/Demo.app/config.json"));
        QVERIFY(small.isOpen());
        QCOMPARE(SafeFile::readAll(small).value_or(QByteArray()),
                 QByteArray("{\"api\": \"https://api.example.org/v1\"}"));
        {
            const SafeFile::Handle big = package->open(QStringLiteral("Payload/Demo.app/big"));
            QVERIFY(big.isOpen());
            QCOMPARE(big.size(), std::int64_t(65) << 20);
            struct stat st {};
            QCOMPARE(::fstat(big.fd(), &st), 0);
            QCOMPARE(st.st_nlink, nlink_t(0)); // no name anywhere
            QCOMPARE(SafeFile::readAll(big, 16).value_or(QByteArray()), QByteArray(16, '\0'));
        }
        QVERIFY(!package->open(QStringLiteral("Payload/Demo.app/Out")).isOpen()); // leads out
        QVERIFY(!package->open(QStringLiteral("Payload/Demo.app")).isOpen());     // a folder
        QCOMPARE(package->head(QStringLiteral("Payload/Demo.app/Info.plist"), 5), QByteArray("<?xml"));
    }

    // A read too large to inflate into memory is left to unpacking, which maps the file instead; its head
    // is still read in place.
    void largeReadsAreLeftToUnpacking()
    {
        const QString ipa = m_scratch->filePath("large.ipa");
        QVERIFY(TestSupport::writeFile(
            ipa, archive(plainBundle() + QList<ZipEntry>{zeros("Payload/Demo.app/big", 600)})));
        const std::unique_ptr<ZipBundle> zip = ZipBundle::open(ipa);
        QVERIFY(zip);
        QCOMPARE(zip->read("big", 4), QByteArray(4, '\0'));
        QVERIFY(!zip->needsUnpacking());
        QCOMPARE(zip->fileSize("big"), std::int64_t(600) << 20);
        QCOMPARE(zip->read("big"), std::nullopt);
        QVERIFY(zip->needsUnpacking());
    }

    // Folders stored with mode 0600 and no file-type bits (as scripting tools write them) give the record
    // and the tree that 0755 folders give, read in place.
    void storedFolderModesChangeNothing()
    {
        const auto package = [](std::uint32_t folderMode) {
            QList<ZipEntry> entries = plainBundle();
            for (const char *name : {"Payload/", "Payload/Demo.app/", "Payload/Demo.app/Frameworks/",
                                     "Payload/Demo.app/Frameworks/Kit.framework/"})
                entries.prepend(stored(name, {}, folderMode));
            return archive(entries);
        };
        std::optional<Outcome> first;
        QStringList firstTree;
        for (const std::uint32_t mode : {std::uint32_t(040755), std::uint32_t(0600)}) {
            const QString ipa = m_scratch->filePath(QStringLiteral("modes-%1.ipa").arg(mode, 0, 8));
            QVERIFY(TestSupport::writeFile(ipa, package(mode)));
            ZentropeEngine::Options options;
            options.workDir = work();
            QVERIFY(ZentropeEngine::inspectInPlace(ipa, options).has_value());
            Outcome outcome = analyse(ipa, false);
            QVERIFY(outcome.record);
            outcome.record->ipaPath.clear();
            AnalysisRecord record;
            record.id = QUuid::createUuid();
            record.ipaPath = ipa;
            const Expected<FileNodePtr> tree = IPAExtractor::buildTree(record, work());
            QVERIFY(tree);
            const QStringList text = treeText(**tree);
            if (!first) {
                first = outcome;
                firstTree = text;
                continue;
            }
            compareOutcomes(outcome, *first);
            QCOMPARE(text, firstTree);
        }
    }

    // unzip limits each file it writes; the total of many entries that each inflate to far more than
    // they declare is held to the room the guard measured.
    void totalWrittenIsBounded()
    {
        QList<ZipEntry> entries = plainBundle() + QList<ZipEntry>{zeros("Payload/Demo.app/honest.bin", 2)};
        for (int i = 0; i < 50; ++i) {
            ZipEntry liar =
                deflated("Payload/Demo.app/liar" + QByteArray::number(i), QByteArray(2 << 20, 'a'));
            liar.size = 1;
            entries.append(liar);
        }
        const QString ipa = m_scratch->filePath("liars.ipa");
        QVERIFY(TestSupport::writeFile(ipa, archive(entries)));
        AnalysisRecord record;
        record.id = QUuid::createUuid();
        record.ipaPath = ipa;
        UnpackGuard::Limits limits;
        limits.freeBytes = limits.reserveBytes + 20'000'000;
        const Expected<QString> unpacked = IPAExtractor::extract(record, work(), {}, limits);
        QVERIFY(!unpacked);
        QCOMPARE(unpacked.error().code, UnpackGuard::tooLargeCode);
        QVERIFY2(unpacked.error().message.contains("held in reserve"), qPrintable(unpacked.error().message));
    }

    // Each package ends in a record or a clear error, read in place or unpacked, analysed or browsed;
    // nothing is written outside the work folder and nothing stays behind.
    void hostilePackages_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("inPlace");          // the in-place reading answers
        QTest::addColumn<QString>("unpackedError"); // part of the error unpacking gives, "" for a record
        QTest::addColumn<bool>("browsable");        // the browser shows its tree
        QTest::addColumn<bool>("unpackable");       // the browser can put it on disk

        const QByteArray base = "Payload/Demo.app/";
        m_absoluteVictim =
            QDir::tempPath() + "/zentrope-hostile-" + QString::number(QCoreApplication::applicationPid());

        QTest::newRow("plain") << archive(plainBundle()) << true << "" << true << true;
        QTest::newRow("zip bomb: 10 GiB of zeros")
            << archive(plainBundle() + QList<ZipEntry>{zeros(base + "zeros.bin", 10240)}) << true
            << "would unpack to 10.74 GB, more than the 8 GB free" << true << false;
        {
            // Declares 1,000 bytes, inflates to 4 MB: the analysis reads it whole and finds out.
            ZipEntry liar = deflated(base + "liar.json", QByteArray(4'000'000, 'a'));
            liar.size = 1000;
            QTest::newRow("entry lying about its size")
                << archive(plainBundle() + QList<ZipEntry>{liar}) << false << "holds more than it declares"
                << true << false;
        }
        QTest::newRow("dot-dot name")
            << archive(plainBundle() + QList<ZipEntry>{stored("../../escaped.txt", "x"),
                                                       stored(base + "../../../escaped2.txt", "x")})
            << false << "" << true << true;
        QTest::newRow("absolute name")
            << archive(plainBundle() + QList<ZipEntry>{stored(m_absoluteVictim.toUtf8(), "x")}) << false
            << "stripped absolute path" << true << true;
        QTest::newRow("links in, out and to a device")
            << archive(plainBundle() + QList<ZipEntry>{linkEntry(base + "In.json", "config.json"),
                                                       linkEntry(base + "Out.json", "../../../../etc/passwd"),
                                                       linkEntry(base + "Zero.json", "/dev/zero"),
                                                       linkEntry(base + "Abs.plist", "/etc/passwd")})
            << true << "" << true << true;
        QTest::newRow("duplicate names")
            << archive(plainBundle() +
                       QList<ZipEntry>{stored(base + "config.json", "{\"b\": \"http://b.org\"}")})
            << false << "" << true << true;
        {
            QList<ZipEntry> many = plainBundle();
            for (int i = 0; i < 100'000; ++i)
                many.append(stored(base + "many/f" + QByteArray::number(i), {}));
            QTest::newRow("100,000 entries")
                << archive(many) << true << "holds 100,004 entries" << true << false;
        }
        {
            QByteArray deep = base;
            for (int i = 0; i < 1000; ++i)
                deep += "d/";
            QTest::newRow("1,000 nested folders")
                << archive(plainBundle() + QList<ZipEntry>{stored(deep + "leaf.txt", "x")}) << true << ""
                << true << true;
        }
        QTest::newRow("overlapping entries")
            << archive(plainBundle(), repeating(3)) << false << "overlapped components" << false << false;
        {
            QList<ZipEntry> wide = plainBundle();
            for (ZipEntry &e : wide)
                e.zip64 = true;
            QTest::newRow("zip64") << archive(wide, zip64End()) << true << "" << true << true;
        }
        {
            QList<ZipEntry> described = plainBundle();
            for (ZipEntry &e : described)
                e.descriptor = true;
            QTest::newRow("data descriptors") << archive(described) << true << "" << true << true;
        }
        {
            ZipEntry latin = stored(base + "caf\xe9.json", "{\"u\": \"https://latin.example.net\"}");
            latin.flags = 0;
            QTest::newRow("name not in UTF-8")
                << archive(plainBundle() + QList<ZipEntry>{latin}) << false << "" << true << true;
        }
        {
            // Stored behind its 12-byte encryption header.
            ZipEntry locked = stored(base + "secret.json", QByteArray(12, 'h') + "secret");
            locked.size = 6;
            locked.flags |= 0x01;
            QTest::newRow("encrypted entry") << archive(plainBundle() + QList<ZipEntry>{locked}) << false
                                             << "unable to get password" << false << false;
        }
        const QByteArray whole = archive(plainBundle());
        QTest::newRow("truncated archive")
            << whole.left(whole.size() - 40) << false << "End-of-central-directory signature not found"
            << false << false;
        QTest::newRow("bytes before the archive") << archive(plainBundle(), prefixed(QByteArray(1000, 'z')))
                                                  << false << "extra bytes at beginning" << true << true;
        {
            // Some writers set the descriptor flag and write none: the next header follows the data.
            QList<ZipEntry> undescribed = plainBundle();
            for (ZipEntry &e : undescribed)
                e.descriptorMissing = true;
            QTest::newRow("descriptor flag without a descriptor")
                << archive(undescribed) << true << "" << true << true;
        }
        {
            // Written by scripting tools: folders with mode 0600 and no file-type bits, files without
            // the read bit. Stored modes never decide what is seen.
            QList<ZipEntry> modes = plainBundle();
            modes.prepend(stored("Payload/Demo.app/", {}, 0600));
            modes.prepend(stored("Payload/", {}, 0600));
            modes.append(stored("Payload/Demo.app/Locked.txt", "https://locked.example.com", 0100000));
            QTest::newRow("folders without type bits") << archive(modes) << true << "" << true << true;
        }
    }

    void hostilePackages()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, inPlace);
        QFETCH(QString, unpackedError);
        QFETCH(bool, browsable);
        QFETCH(bool, unpackable);

        const QString ipa = m_scratch->filePath("hostile.ipa");
        QVERIFY(TestSupport::writeFile(ipa, bytes));
        QDir().mkpath(work());
        const QStringList before = contents(m_scratch->path());

        ZentropeEngine::Options options;
        options.workDir = work();
        QCOMPARE(ZentropeEngine::inspectInPlace(ipa, options).has_value(), inPlace);
        const Outcome chosen = analyse(ipa, false);
        const Outcome unpacked = analyse(ipa, true);
        if (unpackedError.isEmpty()) {
            QVERIFY2(unpacked.record, qPrintable(unpacked.error.message));
        } else {
            QVERIFY(!unpacked.record);
            QVERIFY2(unpacked.error.message.contains(unpackedError), qPrintable(unpacked.error.message));
        }
        if (chosen.record && unpacked.record)
            compareOutcomes(chosen, unpacked);
        else if (!inPlace)
            compareOutcomes(chosen, unpacked); // it was unpacked: the very same error
        else
            QVERIFY(chosen.record); // read in place where unpacking is refused

        AnalysisRecord record;
        record.id = QUuid::createUuid();
        record.ipaPath = ipa;
        UnpackGuard::Limits limits;
        limits.freeBytes = 8'000'000'000;
        const Expected<FileNodePtr> tree = IPAExtractor::buildTree(record, work(), {}, limits);
        QVERIFY2(tree.has_value() == browsable, qPrintable(tree ? QString() : tree.error().message));
        if (!tree)
            QVERIFY(!tree.error().message.isEmpty());
        // The whole package on disk, as the desktop needs it: written in process where the reader takes
        // the archive, within the space the guard allows.
        const Expected<QString> onDisk = IPAExtractor::extract(record, work(), {}, limits);
        QVERIFY2(onDisk.has_value() == unpackable, qPrintable(onDisk ? QString() : onDisk.error().message));
        if (onDisk && tree) {
            // The tree read from the archive is the one the unpacked folder gives.
            auto fromDisk = std::make_shared<FileNode>(*onDisk, QString(), true, false, 0);
            IPAExtractor::fill(*fromDisk);
            QCOMPARE(treeText(*fromDisk), treeText(**tree));
        }
        IPAExtractor::remove(record, work());

        QCOMPARE(contents(m_scratch->path()), before);
        QVERIFY(!QFileInfo::exists(m_absoluteVictim));
        QVERIFY(!QFileInfo::exists(QDir::tempPath() + "/escaped.txt"));
    }
};

QTEST_GUILESS_MAIN(TestHostilePackages)
#include "tst_hostilepackages.moc"
