/*
 * Checks ZipArchive against archives built in memory: what it lists, what it agrees to read, and
 * how it reports damaged or misleading input. Well-formed samples come from ZipWriter, while the
 * helpers at the top assemble or patch raw ZIP records to get states such as a false size, a wrong
 * CRC or a second name. Reading is tested under a cap per call, a budget for the whole archive and
 * a limit on entries. Later tests compare reads before and after layoutProblem has run, and
 * compare fromMemory with plainFromMemory.
 */
#include "formats/ZipArchive.h"
#include "platform/SafeFile.h"

#include "TestSupport.h"
#include "ZipRecords.h"
#include "ZipWriter.h"

#include <QTemporaryDir>
#include <QtTest/QtTest>

namespace {

// One stamp goes into both the local and the central header of a hand-built archive, so the two
// records agree in these fields and a test sees just the difference it patches in.
constexpr ZipRecords::Stamp stamp{(3u << 8) | 20, 20, 0x0800, 0, 0x21};

// Overwrites four bytes in place, lowest byte first as ZIP stores its numbers: 0xDEADBEEF becomes
// EF BE AD DE. The array keeps its length, so other offsets stay valid; `at + 3` must lie inside
// it.
void patch32(QByteArray &bytes, qsizetype at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

// A one-entry archive whose entry is deflated and claims `declaredSize` bytes once inflated.
QByteArray deflatedArchive(const QByteArray &name, const QByteArray &data, std::uint32_t declaredSize)
{
    const QByteArray zlib = qCompress(data, 9);
    // Ten bytes go in total, six in front and four at the end, because a ZIP entry holds the bare
    // deflate stream.
    const QByteArray raw = zlib.mid(4 + 2, zlib.size() - 4 - 2 - 4); // drop Qt's length, zlib header, Adler
    // Both headers are built from the compressed bytes, which leaves the compressed size right.
    // The method, the CRC and the inflated size have to describe `data` instead, so they are
    // patched below.
    QByteArray local = ZipRecords::localHeader(name, raw, stamp);
    QByteArray central = ZipRecords::centralHeader(name, raw, 0100644, 0, stamp);
    // The central record has one more two-byte field near its start, so each field patched here
    // sits two bytes further on than in the local header: 8 and 10, 14 and 16, 22 and 24.
    local[8] = 8; // method: deflate
    central[10] = 8;
    patch32(local, 14, ZipRecords::crc32(data));
    patch32(central, 16, ZipRecords::crc32(data));
    // The claimed size goes into both records. They agree with each other even when the claim is
    // false, so a lie shows up only once the data is inflated.
    patch32(local, 22, declaredSize);
    patch32(central, 24, declaredSize);
    const QByteArray body = local + raw;
    // The directory follows the body directly, so the body's size is also the directory's offset.
    return body + central +
           ZipRecords::endRecord(1, std::uint32_t(central.size()), std::uint32_t(body.size()));
}

// An archive of one stored file whose directory record gives it a second name in an Info-ZIP Unicode
// path field.
QByteArray withUnicodeName(const QByteArray &name, const QByteArray &data, const QByteArray &unicodeName)
{
    QByteArray field;
    ZipRecords::put16(field, 0x7075);
    // The length counts what follows it: one version byte, four CRC bytes and the name. For
    // "b.txt" that is 10, and the whole field takes 14 bytes.
    ZipRecords::put16(field, std::uint32_t(5 + unicodeName.size()));
    field.append(char(1));
    // The CRC is taken over the ordinary name, which ties the field to it. Readers that know the
    // field ignore it when this CRC does not match the header's name.
    ZipRecords::put32(field, ZipRecords::crc32(name));
    field += unicodeName;
    const QByteArray local = ZipRecords::localHeader(name, data, stamp) + data;
    QByteArray central = ZipRecords::centralHeader(name, data, 0100644, 0, stamp);
    // This sets the low byte of the extra field's length, so the field has to stay below 256
    // bytes. The length must be set for the appended bytes to belong to this record.
    central[30] = char(field.size());
    central += field;
    return local + central +
           ZipRecords::endRecord(1, std::uint32_t(central.size()), std::uint32_t(local.size()));
}

// Tests depend on the order and sizes here: images/a.png is at index 2 with 100 bytes, the
// manifest has 17 bytes, and there are six entries in total. The last two names point outside an
// unpacking folder on purpose.
QByteArray sampleArchive()
{
    ZipWriter zip;
    zip.addFile(QStringLiteral("manifest.json"), "{\"animations\":[]}");
    zip.addDirectory(QStringLiteral("images"));
    zip.addFile(QStringLiteral("images/a.png"), QByteArray(100, 'x'));
    zip.addSymlink(QStringLiteral("images/link.png"), QStringLiteral("/etc/passwd"));
    zip.addFile(QStringLiteral("../escape.json"), "{}");
    zip.addFile(QStringLiteral("/absolute.json"), "{}");
    return zip.bytes();
}

} // namespace

class TestZipArchive : public QObject {
    Q_OBJECT

private slots:
    void listsEntriesWithTheirKinds_data()
    {
        QTest::addColumn<bool>("fromDescriptor");
        QTest::newRow("memory") << false;
        QTest::newRow("descriptor") << true;
    }

    void listsEntriesWithTheirKinds()
    {
        QFETCH(bool, fromDescriptor);
        const QByteArray bytes = sampleArchive();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("a.zip"));
        QVERIFY(TestSupport::writeFile(path, bytes));
        SafeFile::Handle handle = SafeFile::openRegular(path);
        auto archive = fromDescriptor ? ZipArchive::open(handle) : ZipArchive::fromMemory(bytes);
        // The message is empty on success, so error() is not asked of a result that holds an
        // archive.
        QVERIFY2(archive.has_value(), qPrintable(archive ? QString() : archive.error().message));
        handle = SafeFile::Handle(); // the archive keeps its own descriptor

        using Kind = ZipArchive::EntryKind;
        // Listing does not filter: the link and the two escaping names show up with their kinds,
        // and refusing them is left to read(). The folder was added as "images" but is listed with
        // a trailing slash.
        const QList<std::pair<QString, Kind>> expected = {
            {"manifest.json", Kind::file},  {"images/", Kind::directory},
            {"images/a.png", Kind::file},   {"images/link.png", Kind::symlink},
            {"../escape.json", Kind::file}, {"/absolute.json", Kind::file}};
        // A different count ends the test here, which keeps the indexing in the loop within range.
        QCOMPARE(archive->entries().size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QCOMPARE(archive->entries()[i].name, expected[i].first);
            QCOMPARE(archive->entries()[i].kind, expected[i].second);
        }
        QCOMPARE(archive->entries()[2].size, 100);
        QCOMPARE(archive->find(u"images/a.png"), std::optional<qsizetype>(2));
        QCOMPARE(archive->find(u"missing"), std::nullopt);

        const auto manifest = archive->read(u"manifest.json", 1024);
        QVERIFY(manifest.has_value());
        QCOMPARE(*manifest, QByteArray("{\"animations\":[]}"));
    }

    void refusesWhatCouldLeaveTheArchive_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("cap");
        QTest::addColumn<bool>("readable");
        // The cap is inclusive: an entry of 100 bytes is read with a cap of 100 and refused with
        // 99.
        QTest::newRow("plain file") << "images/a.png" << qint64(100) << true;
        QTest::newRow("over the cap") << "images/a.png" << qint64(99) << false;
        // From here on the cap of 1 MiB is far above the sizes involved, so a refusal comes from
        // the entry's kind or name, or from its absence.
        QTest::newRow("symbolic link") << "images/link.png" << qint64(1 << 20) << false;
        QTest::newRow("folder") << "images/" << qint64(1 << 20) << false;
        QTest::newRow("dot-dot") << "../escape.json" << qint64(1 << 20) << false;
        QTest::newRow("absolute") << "/absolute.json" << qint64(1 << 20) << false;
        QTest::newRow("absent") << "nothing" << qint64(1 << 20) << false;
    }

    void refusesWhatCouldLeaveTheArchive()
    {
        QFETCH(QString, name);
        QFETCH(qint64, cap);
        QFETCH(bool, readable);
        const QByteArray bytes = sampleArchive();
        auto archive = ZipArchive::fromMemory(bytes);
        QVERIFY(archive.has_value());
        QCOMPARE(archive->read(name, cap).has_value(), readable);
    }

    void totalBudgetAndEntryCountAreCapped()
    {
        const QByteArray bytes = sampleArchive();
        auto budgeted = ZipArchive::fromMemory(bytes, {.maxEntries = 100, .maxTotalBytes = 150});
        QVERIFY(budgeted.has_value());
        QVERIFY(budgeted->read(u"images/a.png", 1000).has_value());
        QCOMPARE(budgeted->bytesRead(), 100);
        QVERIFY(!budgeted->read(u"images/a.png", 1000).has_value()); // 200 would pass the budget
        // The refused read must not have used up budget: 100 bytes plus the manifest's 17 make
        // 117, which still fits in 150.
        QVERIFY(budgeted->read(u"manifest.json", 1000).has_value());

        // Six entries against a limit of five make the opening itself fail, before any read is
        // tried.
        QVERIFY(!ZipArchive::fromMemory(bytes, {.maxEntries = 5, .maxTotalBytes = 1 << 20}).has_value());
    }

    void deflatedEntries()
    {
        const QByteArray text = QByteArray("Lottie ").repeated(1000);
        const QByteArray honest = deflatedArchive("a.json", text, std::uint32_t(text.size()));
        auto archive = ZipArchive::fromMemory(honest);
        QVERIFY(archive.has_value());
        const auto read = archive->read(u"a.json", 1 << 20);
        QVERIFY(read.has_value());
        QCOMPARE(*read, text);

        // A small stream that inflates past what its entry declares is cut off, never trusted.
        const QByteArray lying = deflatedArchive("a.json", text, 100);
        auto liar = ZipArchive::fromMemory(lying);
        QVERIFY(liar.has_value());
        QCOMPARE(liar->entries().first().size, 100);
        QVERIFY(!liar->read(u"a.json", 1 << 20).has_value());

        // A bomb that declares its real size is refused by the cap before anything is inflated.
        const QByteArray zeros(64 << 20, '\0');
        const QByteArray bomb = deflatedArchive("zeros", zeros, std::uint32_t(zeros.size()));
        // 64 MiB of zeros must pack into less than 671,089 bytes; otherwise the sample would not
        // be much of a bomb.
        QVERIFY(bomb.size() < zeros.size() / 100);
        auto bombArchive = ZipArchive::fromMemory(bomb);
        QVERIFY(bombArchive.has_value());
        QVERIFY(!bombArchive->read(u"zeros", 1 << 20).has_value());
    }

    void garbageIsAnErrorNotACrash_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("not a zip at all");
        // The end record sits at the very end of an archive, so cutting after 200 bytes loses it
        // together with the directory.
        QTest::newRow("truncated") << sampleArchive().left(200);
        QByteArray badDirectory = sampleArchive();
        badDirectory.chop(6); // the end record's central-directory offset and comment length
        // Stored lowest byte first, the new offset is 0x7FFFFFFF, far past the end of this small
        // archive. The comment length stays zero, so the end record is still found and the offset
        // is what fails.
        badDirectory += QByteArray("\xff\xff\xff\x7f\0\0", 6);
        QTest::newRow("directory offset past the end") << badDirectory;
    }

    void garbageIsAnErrorNotACrash()
    {
        QFETCH(QByteArray, bytes);
        const auto archive = ZipArchive::fromMemory(bytes);
        QVERIFY(!archive.has_value());
        QVERIFY(!archive.error().message.isEmpty());
        // A default-made handle holds no open file; opening it must give an error as well.
        QVERIFY(!ZipArchive::open(SafeFile::Handle()).has_value());
    }

    void realDotLottieArchive()
    {
        ZT_REQUIRE_FIXTURE(path, QStringLiteral("lottie/multiple_animations.lottie"));
        const SafeFile::Handle handle = SafeFile::openRegular(path);
        auto archive = ZipArchive::open(handle);
        QVERIFY(archive.has_value());
        QVERIFY(archive->find(u"animations/2.json").has_value());
        const auto animation = archive->read(u"animations/1.json", 1 << 20);
        QVERIFY(animation.has_value());
        // The size belongs to this particular fixture and has to change along with it.
        QCOMPARE(animation->size(), 19801);
        QVERIFY(animation->startsWith('{'));
    }

    void safeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("safe");
        QTest::newRow("plain") << "images/img_0.png" << true;
        // Only a whole path segment equal to ".." is dangerous. "..b" and "c..json" merely contain
        // dots and must stay allowed.
        QTest::newRow("dots in a name") << "a/..b/c..json" << true;
        QTest::newRow("folder") << "animations/" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("absolute") << "/etc/passwd" << false;
        // Backslashes count as separators too, so this name is absolute, and the "a\\..\\x" row
        // below climbs out just as its slash form does.
        QTest::newRow("backslash absolute") << "\\windows" << false;
        QTest::newRow("drive letter") << "C:/x" << false;
        QTest::newRow("leading dot-dot") << "../x" << false;
        QTest::newRow("inner dot-dot") << "a/../../x" << false;
        QTest::newRow("trailing dot-dot") << "a/.." << false;
        QTest::newRow("backslash dot-dot") << "a\\..\\x" << false;
        // The name is joined from parts because a plain C string would end at the NUL, and the row
        // would then test just "a".
        QTest::newRow("NUL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b") << false;
    }

    void safeNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, safe);
        QCOMPARE(ZipArchive::isSafeName(name), safe);
    }

    // Reads go through libzip until the layout check has vouched for the local headers, then straight to
    // the bytes; both ways behave alike.
    void headsAndWholeReads_data()
    {
        QTest::addColumn<bool>("checkedLayout");
        QTest::newRow("through libzip") << false;
        QTest::newRow("direct") << true;
    }

    void headsAndWholeReads()
    {
        QFETCH(bool, checkedLayout);
        // A head of a bomb inflates only as far as asked, and only the head counts against the budget.
        const QByteArray zeros(64 << 20, '\0');
        const QByteArray bomb = deflatedArchive("zeros", zeros, std::uint32_t(zeros.size()));
        auto bombArchive = ZipArchive::fromMemory(bomb);
        QVERIFY(bombArchive.has_value());
        // This call stands outside the `checkedLayout` condition, so the bomb part reads directly
        // in both rows.
        QCOMPARE(bombArchive->layoutProblem(), std::nullopt);
        QCOMPARE(bombArchive->readHead(0, 16).value(), QByteArray(16, '\0'));
        QCOMPARE(bombArchive->bytesRead(), 16);
        // The few first bytes the layout check keeps of every entry count alike.
        QCOMPARE(bombArchive->readHead(0, 4).value(), QByteArray(4, '\0'));
        // 16 bytes from the first head plus 4 from this one: repeated bytes are charged again,
        // even though they were read before.
        QCOMPARE(bombArchive->bytesRead(), 20);

        // Short heads of stored and deflated entries and of entries shorter than a head agree with the
        // data, as do whole reads of those.
        ZipWriter stored;
        stored.addFile(QStringLiteral("program"), "\xcf\xfa\xed\xfe stored data");
        stored.addFile(QStringLiteral("tiny"), "ab");
        const QByteArray storedBytes = stored.bytes();
        auto storedArchive = ZipArchive::fromMemory(storedBytes);
        QVERIFY(storedArchive.has_value());
        const QByteArray tinyText("ab");
        const QByteArray tinyBytes = deflatedArchive("tiny", tinyText, 2);
        auto tinyArchive = ZipArchive::fromMemory(tinyBytes);
        QVERIFY(tinyArchive.has_value());
        // Calling layoutProblem() is what switches later reads to the direct way. The "through
        // libzip" row must therefore not call it, not even as an extra check.
        if (checkedLayout) {
            QCOMPARE(storedArchive->layoutProblem(), std::nullopt);
            QCOMPARE(tinyArchive->layoutProblem(), std::nullopt);
        }
        QCOMPARE(storedArchive->readHead(0, 4).value(), QByteArray("\xcf\xfa\xed\xfe"));
        // Four binary bytes and the seven of " stored" make eleven, so this head is longer than
        // the four-byte one above it and still ends inside the entry.
        QCOMPARE(storedArchive->readHead(0, 11).value(), QByteArray("\xcf\xfa\xed\xfe stored"));
        // The entry has just two bytes. A head that asks for more gives what there is, without
        // padding and without an error.
        QCOMPARE(storedArchive->readHead(1, 4).value(), QByteArray("ab"));
        QCOMPARE(storedArchive->readHead(1, 1).value(), QByteArray("a"));
        QCOMPARE(tinyArchive->readHead(0, 4).value(), QByteArray("ab"));
        QCOMPARE(tinyArchive->readHead(0, 1).value(), QByteArray("a"));

        // A wrong CRC fails a whole read; a head is not checked. Data that inflates past its declared size
        // fails a whole read too.
        const QByteArray text = QByteArray("https://example.org ").repeated(200);
        QByteArray badCrc = deflatedArchive("a.json", text, std::uint32_t(text.size()));
        // The local and the central CRC get the same wrong value. The records still agree, so the
        // layout check finds nothing and only a read of the whole data can notice.
        patch32(badCrc, 14, 0xDEADBEEF);
        const qsizetype central = badCrc.indexOf(QByteArray("PK\x01\x02", 4));
        patch32(badCrc, central + 16, 0xDEADBEEF);
        auto archive = ZipArchive::fromMemory(badCrc);
        QVERIFY(archive.has_value());
        if (checkedLayout)
            QCOMPARE(archive->layoutProblem(), std::nullopt);
        QVERIFY(!archive->read(0, 1 << 20).has_value());
        // A head longer than the entry's 4000 bytes amounts to a whole read, so here the CRC is
        // checked and the call fails.
        QVERIFY(!archive->readHead(0, 1 << 20).has_value());
        QCOMPARE(archive->readHead(0, 5).value(), QByteArray("https"));
        QCOMPARE(archive->readHead(0, 64).value(), text.left(64));

        const QByteArray lying = deflatedArchive("a.json", text, 100);
        auto liar = ZipArchive::fromMemory(lying);
        QVERIFY(liar.has_value());
        if (checkedLayout)
            QCOMPARE(liar->layoutProblem(), std::nullopt);
        // 50 bytes lie within the declared 100, so the lie is not noticed. Asking for 1000 goes
        // past the declared size, turns into a whole read and fails on the extra data.
        QCOMPARE(liar->readHead(0, 50).value(), text.left(50));
        QVERIFY(!liar->readHead(0, 1000).has_value());

        ZipWriter links;
        links.addSymlink(QStringLiteral("link"), QStringLiteral("../target"));
        const QByteArray linkBytes = links.bytes();
        auto linkArchive = ZipArchive::fromMemory(linkBytes);
        QVERIFY(linkArchive.has_value());
        if (checkedLayout)
            QCOMPARE(linkArchive->layoutProblem(), std::nullopt);
        // The target is handed back as plain text, even though it climbs out of the folder. The
        // ordinary way of reading stays closed to links, also for a head long enough to cover the
        // nine bytes.
        QCOMPARE(linkArchive->linkTarget(0).value(), QByteArray("../target"));
        QVERIFY(!linkArchive->readHead(0, 10).has_value());
    }

    void layoutProblems_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("problem"); // part of it; empty for none
        ZipWriter writer;
        writer.addFile(QStringLiteral("a.txt"), "alpha");
        writer.addFile(QStringLiteral("b.txt"), "bravo");
        const QByteArray plain = writer.bytes();
        // The search starts at 1 to skip the first local header at offset 0.
        const qsizetype second = plain.indexOf(QByteArray("PK\x03\x04", 4), 1);
        const qsizetype central = plain.indexOf(QByteArray("PK\x01\x02", 4));
        QTest::newRow("plain") << plain << "";

        QByteArray before = QByteArray("#!/bin/sh\n") + plain;
        QTest::newRow("bytes before") << before << "";
        QByteArray shifted = before;
        // The end record's last six bytes are the directory offset and the comment length. The
        // offset is corrected for the ten bytes in front, but the directory's records are not: the
        // first still points at 0, where the script line now stands.
        patch32(shifted, shifted.size() - 6, std::uint32_t(central + 10)); // directory found, offsets stale
        QTest::newRow("bytes before, directory moved") << shifted << "local header";

        QByteArray renamed = plain;
        // The fixed part of a local header is 30 bytes long and the name follows it. The directory
        // still says "a.txt" while the local header now says "x.txt".
        renamed[30] = 'x'; // the first local header's name
        QTest::newRow("local name differs") << renamed << "disagrees";
        QByteArray resized = plain;
        patch32(resized, 22, 4); // the first local header's size
        QTest::newRow("local size differs") << resized << "disagrees";
        QByteArray encrypted = plain;
        // The lowest flag bit marks an entry as encrypted. It is set in both records so that
        // encryption is reported and not a disagreement; the method below is changed in both for
        // the same reason.
        encrypted[6] = 1;
        encrypted[central + 8] = 1;
        QTest::newRow("encrypted") << encrypted << "encrypted";
        QByteArray method = plain;
        method[8] = 12;
        method[central + 10] = 12;
        QTest::newRow("bzip2") << method << "method 12";
        QByteArray overlap = plain;
        const qsizetype secondCentral = plain.indexOf(QByteArray("PK\x01\x02", 4), central + 1);
        // Offset 42 of a central record holds the position of its local header.
        patch32(overlap, secondCentral + 42, 0); // both records point at the first entry
        QTest::newRow("overlap") << overlap << "";
        // The cut falls ten bytes into the second local header, so no directory is left at all.
        QTest::newRow("truncated") << plain.left(second + 10) << "";

        // Names that readers read differently: bytes outside printable ASCII, a second, Unicode name.
        ZipWriter latin1;
        latin1.addFile(QStringLiteral("caf\u00e9.txt"), "x");
        QByteArray cp437 = latin1.bytes();
        // Two bytes replace two bytes, so lengths and offsets stay right, and replace() changes
        // the local and the central name alike. Only the characters of the name are left to object
        // to.
        cp437.replace(QByteArray("caf\xc3\xa9.txt"), QByteArray("caf\x82\x82.txt"));
        QTest::newRow("non-ASCII name") << cp437 << "ASCII";
        QTest::newRow("Unicode name field") << withUnicodeName("a.txt", "alpha", "b.txt") << "second name";
    }

    void layoutProblems()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, problem);
        // Opened without libzip, the archive is refused for the same problem.
        auto plainArchive = ZipArchive::plainFromMemory(bytes, {});
        auto archive = ZipArchive::fromMemory(bytes);
        // The row's tag decides, not an empty `problem`: "bytes before", "overlap" and "truncated"
        // have an empty text too but must be refused. For them, any message passes the contains()
        // check.
        if (QByteArray(QTest::currentDataTag()) == "plain") {
            QVERIFY(archive && plainArchive);
            QCOMPARE(archive->layoutProblem(), std::nullopt);
            QCOMPARE(plainArchive->entries(), archive->entries());
            QCOMPARE(plainArchive->read(1, 100).value(), QByteArray("bravo"));
            return;
        }
        QVERIFY2(!plainArchive, QTest::currentDataTag());
        QVERIFY2(plainArchive.error().message.contains(problem), qPrintable(plainArchive.error().message));
        if (!archive)
            return; // libzip refuses it already; that sends it to an unpacker as well
        // plainFromMemory checks the layout while opening, whereas fromMemory leaves it to this
        // call. When both object, the wording has to be the same.
        if (const std::optional<QString> found = archive->layoutProblem()) {
            QVERIFY2(found->contains(problem), qPrintable(*found));
            QCOMPARE(*found, plainArchive.error().message);
        } else {
            // Only the names' rule is the plain reading's own.
            QVERIFY2(problem == "ASCII" || problem == "second name", QTest::currentDataTag());
        }
    }
};

QTEST_GUILESS_MAIN(TestZipArchive)
#include "tst_ziparchive.moc"
