/*
 * Exercises PreviewKinds and FileSniffer on real files in temporary directories: which kind a file
 * is given, and what text, property list or hex dump is read from it. Slots with a matching _data
 * function run once per row of its table. The other slots, and textDecoding, share one root
 * directory for the whole run, so files written by one slot are still there for the next. Several
 * limits are tested from both sides, so changing a cap or sample length means recalculating the
 * sizes used here.
 */
#include "browser/FileSniffer.h"
#include "browser/PreviewKind.h"

#include "formats/PlistWriter.h"

#include "TestSupport.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>

// Lets PreviewKind be stored in a QVariant, which the data columns and QFETCH need.
Q_DECLARE_METATYPE(PreviewKind)

namespace {

// The smallest animation the tests use. Rows below damage one part of a copy to show that each
// part is required.
const QByteArray lottieJson = R"({"v":"5.7","fr":30,"ip":0,"op":60,"w":10,"h":10,"layers":[]})";

// The offsets follow from the bytes written: 8 header bytes put the dictionary at 08, its 3 bytes
// put the key at 0b, and 2 bytes each for key and value put the value at 0d and the offset table
// at 0f. Changing an object means recalculating these. The string literals are split because a and
// b are hex digits and would be absorbed into the \x51 escape.
QByteArray binaryPlist()
{
    // {"a": "b"}: the dictionary, its key and its value, then the offset table and the trailer.
    QByteArray out = QByteArray("bplist00") + "\xd1\x01\x02" +
                     "\x51"
                     "a" +
                     "\x51"
                     "b";
    out += QByteArray::fromHex("080b0d");
    // The zeros are built by count because appending a string literal stops at its first zero
    // byte.
    out += QByteArray(6, '\0') + "\x01\x01";
    out += QByteArray::fromHex("0000000000000003"
                               "0000000000000000"
                               "000000000000000f");
    return out;
}

} // namespace

class TestFileSniffer : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;

    // Writes below the shared root. Names are reused between rows and slots, so a write has to
    // replace the earlier content.
    PackageFile write(const QString &relative, const QByteArray &bytes)
    {
        TestSupport::writeFile(m_root.filePath(relative), bytes);
        return {m_root.path(), relative};
    }

    // Passes 0 as the last argument, where detectKinds() passes the byte count. The path need not
    // exist, which the folder and missing-file checks use.
    PreviewKind detect(const QString &relative, bool isDirectory = false)
    {
        return PreviewKinds::detect(FileNode(m_root.path(), relative, isDirectory, false, 0));
    }

private slots:
    void detectKinds_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<PreviewKind>("kind");
        // Shared by two rows: a Mach-O signature decides when there is no extension, while a
        // .swift name outranks the same bytes.
        const QByteArray machO = QByteArray::fromHex("cffaedfe0c000001") + QByteArray(64, '\0');
        const QByteArray xmlPlist = PlistWriter::toXml(PlistValue(PlistValue::Dictionary{{"k", "v"}}));

        // The content is no image, so the extension alone has to decide, whatever its case.
        QTest::newRow("upper-case image") << "Icon.PNG" << QByteArray("x") << PreviewKind::image;
        QTest::newRow("upper-case catalog") << "Assets.CAR" << QByteArray() << PreviewKind::assetCatalog;
        QTest::newRow("dotLottie") << "a.lottie" << QByteArray("PK") << PreviewKind::lottie;
        QTest::newRow("pdf") << "doc.pdf" << QByteArray() << PreviewKind::pdf;
        QTest::newRow("media") << "clip.m4v" << QByteArray() << PreviewKind::media;
        QTest::newRow("font") << "face.otc" << QByteArray() << PreviewKind::font;
        QTest::newRow("plist extension") << "x.xcprivacy" << QByteArray("junk") << PreviewKind::plist;
        QTest::newRow("lottie json") << "anim.json" << lottieJson << PreviewKind::lottie;
        // replace() edits in place, so it works on a copy of the constant. With layers no longer
        // an array the file is still valid JSON, but not an animation.
        QTest::newRow("layers an object")
            << "anim.json" << QByteArray(lottieJson).replace("[]", "{}") << PreviewKind::json;
        QTest::newRow("no op key") << "anim.json" << QByteArray(lottieJson).replace("\"op\"", "\"oq\"")
                                   << PreviewKind::json;
        // With a JSON extension even incomplete content stays JSON; without one, the content has
        // to parse, as the next rows show.
        QTest::newRow("json extension, not json") << "broken.geojson" << QByteArray("{") << PreviewKind::json;
        QTest::newRow("array without extension") << "data" << QByteArray(" \n[1, 2]") << PreviewKind::json;
        QTest::newRow("lottie without extension") << "anim" << lottieJson << PreviewKind::lottie;
        QTest::newRow("json after a byte-order mark")
            << "data" << QByteArray("\xef\xbb\xbf{\"a\":1}") << PreviewKind::json;
        // Opens like an array but does not parse, so the first character alone must not decide.
        QTest::newRow("bracket, not json") << "notes" << QByteArray("[draft] notes") << PreviewKind::text;
        // 42 is valid JSON by itself, yet only an object or array counts when the name says
        // nothing.
        QTest::newRow("bare scalar stays text") << "answer" << QByteArray("42") << PreviewKind::text;
        QTest::newRow("binary plist") << "settings" << binaryPlist() << PreviewKind::plist;
        // The tag ends at byte 407, inside the first 512; in the next row it starts at 600,
        // outside them.
        QTest::newRow("plist tag within 512")
            << "embedded" << QByteArray(400, ' ') + "<plist>" << PreviewKind::plist;
        QTest::newRow("plist tag past 512")
            << "late" << QByteArray(600, ' ') + "<plist>" << PreviewKind::text;
        QTest::newRow("old-text strings")
            << "a.strings" << QByteArray("\"k\" = \"v\";") << PreviewKind::plist;
        QTest::newRow("binary strings") << "InfoPlist.strings" << binaryPlist() << PreviewKind::plist;
        // The extension alone does not make a property list: the value is missing, so the file
        // falls back to text.
        QTest::newRow("unparseable strings") << "b.strings" << QByteArray("\"k\" = ") << PreviewKind::text;
        QTest::newRow("text extension") << "lib.swift" << machO << PreviewKind::text;
        QTest::newRow("Mach-O") << "Demo" << machO << PreviewKind::binary;
        QTest::newRow("universal") << "Fat" << QByteArray::fromHex("cafebabe00000002") << PreviewKind::binary;
        QTest::newRow("xml plist without extension") << "Profile" << xmlPlist << PreviewKind::plist;
        QTest::newRow("utf-8 without extension")
            << "README" << QString("naïve 日本").toUtf8() << PreviewKind::text;
        // The explicit length is needed because the constructor would otherwise stop at the zero
        // byte and store only "ab".
        QTest::newRow("zero byte") << "blob" << QByteArray("ab\0cd", 5) << PreviewKind::binary;
        // The literal is split so that c and d are not read as part of the \xfe escape.
        QTest::newRow("invalid utf-8") << "blob2"
                                       << QByteArray("ab\xff\xfe"
                                                     "cd")
                                       << PreviewKind::binary;
        QTest::newRow("empty") << "empty" << QByteArray() << PreviewKind::text;
        // Past a megabyte a strings file is judged by its start; JSON is checked whole by a scan that
        // builds nothing, so an animation's layers may follow megabytes of embedded images.
        QTest::newRow("large strings table")
            << "Localizable.strings" << QByteArray("/* note */\n\"key\" = \"value\";\n").repeated(40000)
            << PreviewKind::plist;
        // Both strings rows exceed a megabyte (1,048,576 bytes): 28 * 40000 = 1,120,000 above and
        // 18 * 80000 = 1,440,000 here.
        QTest::newRow("large strings, no table")
            << "Notes.strings" << QByteArray("# a line of notes\n").repeated(80000) << PreviewKind::text;
        // 3 << 20 puts 3,145,728 characters before the layers key, so a check limited to the start
        // of the file would miss it.
        QTest::newRow("large animation, layers last")
            << "anim.json"
            << "{\"v\":\"5.7\",\"fr\":30,\"ip\":0,\"op\":60,\"assets\":[{\"p\":\"" +
                   QByteArray(3 << 20, 'A') + "\"}],\"layers\":[]}"
            << PreviewKind::lottie;
        // The only error is the comma before the closing bracket, after two megabytes of valid
        // input, so only a scan to the end can reject it.
        QTest::newRow("large json, broken at the end")
            << "feed"
            << "[" + QByteArray("1,").repeated(1 << 20) + "]" << PreviewKind::text;
    }

    void detectKinds()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(PreviewKind, kind);
        // A fresh directory per row, since several rows use the same file name.
        QTemporaryDir dir;
        TestSupport::writeFile(dir.filePath(name), bytes);
        const PreviewKind found =
            PreviewKinds::detect(FileNode(dir.path(), name, false, false, bytes.size()));
        // Compares case names rather than enum values, so a failure prints readable kinds.
        QCOMPARE(PreviewKinds::caseName(found), PreviewKinds::caseName(kind));
    }

    // Documents beyond the structured cap are classified by their name and first bytes alone: a sparse
    // 2 GB file is never read whole.
    void largeDocumentsAreNotParsedToClassify_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<PreviewKind>("kind");
        // The start has the keys of an animation and would pass for one if it were examined; at
        // this size the extension settles it as plain JSON.
        QTest::newRow("JSON, not checked for an animation")
            << "anim.json" << QByteArray("{\"v\":\"5\",\"fr\":30,\"ip\":0,\"op\":1,\"layers\":[")
            << PreviewKind::json;
        QTest::newRow("strings file, judged by its start")
            << "Localizable.strings" << QByteArray("\"a\" = \"b\";\n") << PreviewKind::plist;
        QTest::newRow("strings file that is no table")
            << "Notes.strings" << QByteArray("# notes\n") << PreviewKind::text;
        // 10 * 500 = 5000 bytes, which keeps the zero-filled remainder beyond the first 4096
        // bytes, the sample length used in cutCharacterAtTheSampleEnd(). A zero byte inside the
        // sample would suggest binary content instead of text.
        QTest::newRow("JSON without a name")
            << "feed" << QByteArray("[1, 2, 3, ").repeated(500) << PreviewKind::text;
    }

    void largeDocumentsAreNotParsedToClassify()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, head);
        QFETCH(PreviewKind, kind);
        QTemporaryDir dir;
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(head), head.size());
        QVERIFY(file.resize(std::int64_t(2) << 30)); // sparse: takes no room
        file.close();
        // The node carries the same size as the file on disk, so a size check sees 2 GB from
        // either source.
        const FileNode node(dir.path(), name, false, false, std::int64_t(2) << 30);
        QCOMPARE(PreviewKinds::caseName(PreviewKinds::detect(node)), PreviewKinds::caseName(kind));
        // Holds for the strings row too: a file may be classified as a property list and still be
        // too large to parse, so callers must handle an empty result.
        QCOMPARE(FileSniffer::parsePlist(node.file()), std::nullopt);
    }

    void labels()
    {
        QCOMPARE(PreviewKinds::label(PreviewKind::plist), QStringLiteral("Property list"));
        QCOMPARE(PreviewKinds::label(PreviewKind::lottie), QStringLiteral("Lottie animation"));
        QCOMPARE(PreviewKinds::caseName(PreviewKind::assetCatalog), QStringLiteral("assetCatalog"));
        // The directory flag takes precedence over the .png extension; no such folder is created
        // on disk.
        QCOMPARE(detect(QStringLiteral("folder.png"), true), PreviewKind::folder);
    }

    // The registry is the one table of kinds: a row per case in enum order, no token twice, and no
    // extension claimed by two kinds (the first claimant would silently win).
    void registryRowsAreWhole()
    {
        const QList<PreviewKindRow> &rows = PreviewKinds::rows();
        // Works as a count only while binary is the last enum case. The index check in the loop
        // then ties each row to its case, so a kind added without a row, or out of order, fails
        // here.
        QCOMPARE(rows.size(), int(PreviewKind::binary) + 1);
        QSet<QString> tokens;
        QHash<QString, QString> claimedBy;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            QCOMPARE(int(rows[i].kind), int(i));
            QVERIFY(!rows[i].label.isEmpty());
            QVERIFY2(!tokens.contains(rows[i].token), qPrintable(rows[i].token));
            tokens.insert(rows[i].token);
            for (const QString &extension : rows[i].extensions) {
                // The message names the extension and the kind that claimed it first.
                QVERIFY2(!claimedBy.contains(extension),
                         qPrintable(extension + QStringLiteral(" in ") + claimedBy.value(extension)));
                claimedBy.insert(extension, rows[i].token);
            }
        }
        QCOMPARE(PreviewKinds::byName(QStringLiteral("car")), PreviewKind::assetCatalog);
        // A text name decides only after the content checks, so the name alone settles nothing.
        QCOMPARE(PreviewKinds::byName(QStringLiteral("strings")), std::nullopt);
        QCOMPARE(PreviewKinds::byName(QStringLiteral("unknown")), std::nullopt);
    }

    // Entries that lead out of the package, block or do not exist must give empty results, while a
    // link that stays inside is still followed.
    void hostileEntriesReadAsUnreadable()
    {
        QTemporaryDir outside;
        TestSupport::writeFile(outside.filePath(QStringLiteral("secret")), "secret text");
        QVERIFY(
            QFile::link(outside.filePath(QStringLiteral("secret")), m_root.filePath(QStringLiteral("out"))));
        // The target does lie inside the root, but the path leaves through ".." and comes back. It
        // is refused all the same, so where a link ends up is not the only criterion.
        QVERIFY(QFile::link(QStringLiteral("../") + QFileInfo(m_root.path()).fileName() +
                                QStringLiteral("/in.txt"),
                            m_root.filePath(QStringLiteral("climbing"))));
        const PackageFile inside = write(QStringLiteral("in.txt"), "inside");
        QVERIFY(QFile::link(QStringLiteral("in.txt"), m_root.filePath(QStringLiteral("alias"))));
        // Opening a pipe for reading normally blocks until a writer appears, so a reader that does
        // not check the file type first would hang the test.
        QCOMPARE(::mkfifo(QFile::encodeName(m_root.filePath(QStringLiteral("fifo"))).constData(), 0600), 0);

        QCOMPARE(FileSniffer::head(inside, 100), QByteArray("inside"));
        // The counterpart to the refusals below: being a symbolic link is not in itself a reason
        // to refuse.
        QCOMPARE(FileSniffer::head({m_root.path(), QStringLiteral("alias")}, 100), QByteArray("inside"));
        // Each entry goes through every reader, since they all have to apply the same refusal.
        for (const char *name : {"out", "climbing", "fifo", "missing"}) {
            const PackageFile file{m_root.path(), QString::fromLatin1(name)};
            QVERIFY2(FileSniffer::head(file, 100).isEmpty(), name);
            QVERIFY(!FileSniffer::map(file));
            QCOMPARE(FileSniffer::text(file), FileSniffer::Text{});
            QCOMPARE(FileSniffer::hexDump(file), QString());
            // Unreadable and without a telling extension: text, and no hang on the pipe.
            QCOMPARE(detect(QString::fromLatin1(name)), PreviewKind::text);
        }
    }

    void provisioningProfile()
    {
        const QByteArray xml = PlistWriter::toXml(PlistValue(PlistValue::Dictionary{{"TeamName", "Team"}}));
        // Surrounds the XML with other bytes, as a signed profile does. The "<?xmi" in front is a
        // near miss of an XML declaration, so the search has to continue past a partial match. The
        // trailer starts with a zero byte and therefore needs its length, 2 + 7 = 9.
        const PackageFile file =
            write(QStringLiteral("embedded.mobileprovision"),
                  QByteArray("0\x82\x01\x02signed<?xmi") + xml + QByteArray("\x00\xa0trailer", 9));
        const std::optional<PlistValue> value = FileSniffer::parsePlist(file);
        QVERIFY(value);
        QCOMPARE(value->find(u"TeamName")->toString(), QStringLiteral("Team"));
        // Neither the extension nor the opening tag is enough: XML that breaks off yields no
        // value.
        QVERIFY(!FileSniffer::parsePlist(write(QStringLiteral("x.plist"), "<plist><dict>")));
    }

    // Tests both sides of the limit: a file of exactly textCap bytes is whole, one byte more is
    // truncated. The extra byte is a b, so the comparison shows that the tail was dropped.
    void textCaps()
    {
        const QByteArray exact(FileSniffer::textCap, 'a');
        FileSniffer::Text text = FileSniffer::text(write(QStringLiteral("exact.txt"), exact));
        QVERIFY(!text.truncated);
        QCOMPARE(text.text.size(), FileSniffer::textCap);

        text = FileSniffer::text(write(QStringLiteral("longer.txt"), exact + 'b'));
        QVERIFY(text.truncated);
        QCOMPARE(text.text, QString(FileSniffer::textCap, u'a'));
    }

    void textDecoding_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        const QString sample = QStringLiteral("Grüße, 世界");
        // WriteBom puts a byte-order mark in front of the encoded text. The expected string has
        // none, so decoding must consume it as well as pick the byte order.
        QStringEncoder le(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
        QStringEncoder be(QStringEncoder::Utf16BE, QStringEncoder::Flag::WriteBom);
        QTest::newRow("utf-8") << sample.toUtf8() << sample;
        QTest::newRow("utf-16le") << QByteArray(le(sample)) << sample;
        QTest::newRow("utf-16be") << QByteArray(be(sample)) << sample;
        QTest::newRow("invalid utf-8") << QByteArray("a\xff"
                                                     "b")
                                       << QStringLiteral("a\ufffdb");
    }

    void textDecoding()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        const FileSniffer::Text decoded = FileSniffer::text(write(QStringLiteral("t"), bytes));
        QCOMPARE(decoded.text, text);
        QVERIFY(!decoded.truncated);
        // A replacement character in the expected text marks the row whose bytes are invalid, and
        // only that one must not look like text. The UTF-16 rows contain zero bytes, G being 47 00
        // in little-endian order, and still have to pass.
        QVERIFY(FileSniffer::looksLikeText(write(QStringLiteral("t"), bytes)) == !text.contains(u'\ufffd'));
    }

    // A sample cut from a longer file may end inside a multi-byte character; that alone is no sign of
    // binary content. An incomplete character at the true end of a file, or a bad byte anywhere else, is.
    void cutCharacterAtTheSampleEnd()
    {
        const QByteArray cjk =
            QStringLiteral("漢字かな交じり文").repeated(400).toUtf8(); // 3 bytes a character
        // 8 characters * 400 * 3 bytes = 9600 bytes, so the file is longer than the sample. As
        // 4096 = 3 * 1365 + 1, the sample ends one byte into a character; the next check guards
        // that condition.
        QVERIFY(cjk.size() > 4096);
        QVERIFY(4096 % 3 != 0);
        QVERIFY(FileSniffer::looksLikeText(write(QStringLiteral("cjk.txt"), cjk)));
        QCOMPARE(detect(QStringLiteral("cjk.txt")), PreviewKind::text);
        // Not only a name check: this call creates the file without an extension that the next
        // line classifies by content.
        QCOMPARE(write(QStringLiteral("cjk"), cjk).name(), QStringLiteral("cjk"));
        QCOMPARE(detect(QStringLiteral("cjk")), PreviewKind::text);

        QByteArray damaged = cjk;
        // Byte 100 is the second byte of a character (3 * 33 + 1), far from the sample's end, so
        // it cannot be excused as a cut.
        damaged[100] = '\xff';
        QVERIFY(!FileSniffer::looksLikeText(write(QStringLiteral("damaged"), damaged)));
        // 100 bytes also end one byte into a character, but here that is the whole file.
        QVERIFY(!FileSniffer::looksLikeText(write(QStringLiteral("short"), cjk.left(100))));
        // The same bytes with both flags: true says they are the complete content, making the cut
        // character an error; false says more follows.
        QVERIFY(!FileSniffer::looksLikeText(cjk.left(4096), true));
        QVERIFY(FileSniffer::looksLikeText(cjk.left(4096), false));

        // The same holds for the 2 MB text sample: the cut character is left out, not replaced.
        const QByteArray big = QStringLiteral("字").repeated(FileSniffer::textCap / 3 + 1).toUtf8();
        // The file holds one character more than fits whole into textCap, so it is over the cap
        // whatever the remainder. The result must have textCap / 3 whole characters and no
        // replacement character at the end.
        const FileSniffer::Text text = FileSniffer::text(write(QStringLiteral("big"), big));
        QVERIFY(text.truncated);
        QCOMPARE(text.text, QStringLiteral("字").repeated(FileSniffer::textCap / 3));
    }

    void hexDump()
    {
        // The hex column is padded to 49 characters. Five bytes take 5 * 3 - 1 = 14, leaving 35
        // spaces. 01 and 7f are not printable and show as dots, while ~ (7e) is the last character
        // shown as itself.
        QCOMPARE(FileSniffer::hexDump(QByteArrayView("ab\x01\x7f~")),
                 QStringLiteral("00000000  61 62 01 7f 7e") + QString(49 - 14, u' ') +
                     QStringLiteral("  |ab..~|"));
        QCOMPARE(FileSniffer::hexDump(QByteArrayView("01234567")),
                 QStringLiteral("00000000  30 31 32 33 34 35 36 37") + QString(49 - 23, u' ') +
                     QStringLiteral("  |01234567|"));
        // The ninth byte follows a double space that splits the row into two groups: 23 + 2 + 2 =
        // 27 characters.
        QCOMPARE(FileSniffer::hexDump(QByteArrayView("012345678")),
                 QStringLiteral("00000000  30 31 32 33 34 35 36 37  38") + QString(49 - 27, u' ') +
                     QStringLiteral("  |012345678|"));

        // The first 16 bytes only fill row one, so the second row shows the offset 00000010 and
        // all control values from 0 to 15.
        QByteArray bytes(16, '\xee');
        for (char i = 0; i < 16; ++i)
            bytes.append(i);
        const QStringList lines = FileSniffer::hexDump(bytes).split(u'\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[1],
                 QStringLiteral(
                     "00000010  00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f   |................|"));
        // 8 offset digits + 2 spaces + 49 for the hex column + 2 spaces + 18 for the text with its
        // bars = 79.
        QCOMPARE(lines[1].size(), 79);

        const QString dump =
            FileSniffer::hexDump(write(QStringLiteral("big.bin"), QByteArray(100 * 1024, 'q')));
        // Of the 102,400 bytes written, 4096 rows * 16 = 65,536 are shown, which makes fff0 the
        // last offset. Rows are joined by newlines with none at the end, hence the + 1.
        QCOMPARE(dump.count(u'\n') + 1, 4096);
        QVERIFY(!dump.endsWith(u'\n'));
        QVERIFY(dump.endsWith(QStringLiteral("0000fff0  71 71 71 71 71 71 71 71  71 71 71 71 71 71 71 71   "
                                             "|qqqqqqqqqqqqqqqq|")));
        QCOMPARE(FileSniffer::hexDump(QByteArrayView()), QString());
    }

    // Accepts each signature in both byte orders, thin and universal. Three bytes are too few to
    // match, and the last value is the ELF signature, an executable format that must not be taken
    // for Mach-O.
    void machOSignatures()
    {
        for (const char *hex : {"feedface", "feedfacf", "cefaedfe", "cffaedfe", "cafebabe", "bebafeca"})
            QVERIFY2(FileSniffer::isMachO(QByteArray::fromHex(hex)), hex);
        QVERIFY(!FileSniffer::isMachO(QByteArray::fromHex("cafeba")));
        QVERIFY(!FileSniffer::isMachO(QByteArray::fromHex("7f454c46")));
    }
};

// Runs without a GUI application, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestFileSniffer)
#include "tst_filesniffer.moc"
