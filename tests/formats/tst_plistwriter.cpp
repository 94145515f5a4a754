/*
 * Pins the XML property list writer down in two ways: by the exact bytes it emits and by reading
 * its output back through PlistReader. Each data function fills a table of rows, and Qt Test runs
 * the function of the same name without the suffix once per row. Exact text is compared for layout
 * and single values. The round trips compare values instead, so they hold for input that was not
 * XML to begin with.
 */
#include "PlistTestSupport.h"
#include "TestSupport.h"

#include "formats/PlistReader.h"
#include "formats/PlistWriter.h"

#include <QtTest/QtTest>

#include <limits>

using namespace PlistTest;

namespace {

using Dict = PlistValue::Dictionary;
using Array = PlistValue::Array;

// Everything expected before the root element. Expected documents are built as this prefix, the
// element, a newline and the closing plist tag, so one changed byte here fails every exact
// comparison.
const QByteArray kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                           "<plist version=\"1.0\">\n";

// Wraps a boolean in depth arrays, so the leaf is not counted: nested(2) is an array holding an
// array holding true, and nested(0) is the bare boolean.
PlistValue nested(int depth)
{
    PlistValue value(true);
    for (int i = 0; i < depth; ++i)
        value = PlistValue(Array{value});
    return value;
}

} // namespace

class TestPlistWriter : public QObject {
    Q_OBJECT

private slots:
    void layout();
    void scalarText_data();
    void scalarText();
    void roundTrip_data();
    void roundTrip();
    void fixturesRoundTrip_data();
    void fixturesRoundTrip();
};

void TestPlistWriter::layout()
{
    // The keys are deliberately not in alphabetical order, so the expected text also fixes that
    // entries come out in insertion order. The blob needs its explicit length of 4 because its
    // first byte is zero, which would end a C string.
    const PlistValue value(Dict{
        {"name", "a & <b> > c"},
        {"list", Array{1, true, Array{}, Dict{}}},
        {"k<&>", false},
        {"when", utc(2025, 3, 1, 10, 20, 30)},
        {"blob", QByteArray("\x00\x01\x02\xFF", 4)},
        {"ratio", 0.5},
    });
    // Children of the root are indented by one tab, as the plist element adds no level. Empty
    // containers collapse to a single tag, and a greater-than sign is escaped in keys and strings
    // alike.
    const QByteArray expected = kHeader + "<dict>\n"
                                          "\t<key>name</key>\n"
                                          "\t<string>a &amp; &lt;b&gt; &gt; c</string>\n"
                                          "\t<key>list</key>\n"
                                          "\t<array>\n"
                                          "\t\t<integer>1</integer>\n"
                                          "\t\t<true/>\n"
                                          "\t\t<array/>\n"
                                          "\t\t<dict/>\n"
                                          "\t</array>\n"
                                          "\t<key>k&lt;&amp;&gt;</key>\n"
                                          "\t<false/>\n"
                                          "\t<key>when</key>\n"
                                          "\t<date>2025-03-01T10:20:30Z</date>\n"
                                          "\t<key>blob</key>\n"
                                          "\t<data>AAEC/w==</data>\n"
                                          "\t<key>ratio</key>\n"
                                          "\t<real>0.5</real>\n"
                                          "</dict>\n"
                                          "</plist>\n";
    QCOMPARE(PlistWriter::toXml(value), expected);
    QCOMPARE(PlistWriter::toXml(PlistValue(Array{})), kHeader + "<array/>\n</plist>\n");
}

// How single values are spelled: reals in their shortest round-trip form, unsigned integers above the
// signed range, dates in whole UTC seconds, and characters XML 1.0 cannot carry.
void TestPlistWriter::scalarText_data()
{
    QTest::addColumn<PlistValue>("value");
    QTest::addColumn<QByteArray>("element");

    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("real 0.1") << PlistValue(0.1) << QByteArray("<real>0.1</real>");
    QTest::newRow("real integral") << PlistValue(3.0) << QByteArray("<real>3</real>");
    QTest::newRow("real large") << PlistValue(1e21) << QByteArray("<real>1e+21</real>");
    // Needs all 17 digits: with 16 it would print as 0.3, which reads back as a different double.
    QTest::newRow("real 17 digits") << PlistValue(0.30000000000000004)
                                    << QByteArray("<real>0.30000000000000004</real>");
    QTest::newRow("real nan") << PlistValue(std::numeric_limits<double>::quiet_NaN())
                              << QByteArray("<real>nan</real>");
    QTest::newRow("real +inf") << PlistValue(inf) << QByteArray("<real>+infinity</real>");
    QTest::newRow("real -inf") << PlistValue(-inf) << QByteArray("<real>-infinity</real>");
    QTest::newRow("int64 min") << PlistValue(std::numeric_limits<std::int64_t>::min())
                               << QByteArray("<integer>-9223372036854775808</integer>");
    // Passing this through a signed 64-bit integer would print -1.
    QTest::newRow("uint64 max") << unsignedInteger(std::numeric_limits<quint64>::max())
                                << QByteArray("<integer>18446744073709551615</integer>");
    // This moment is 1 ms before the epoch. Dividing -1 by 1000 with truncation toward zero would
    // give 1970-01-01T00:00:00Z, so the fraction has to be dropped toward the earlier second.
    QTest::newRow("date drops milliseconds")
        << PlistValue(utc(1969, 12, 31, 23, 59, 59, 999)) << QByteArray("<date>1969-12-31T23:59:59Z</date>");
    // The offset is in seconds: 7200 is two hours ahead of UTC, so 12:00 becomes 10:00Z.
    QTest::newRow("date given in another zone")
        << PlistValue(QDateTime(QDate(2020, 6, 1), QTime(12, 0), Qt::OffsetFromUTC, 7200))
        << QByteArray("<date>2020-06-01T10:00:00Z</date>");
    // XML parsers normalize a literal CR LF to LF, so only a character reference brings the
    // carriage return back.
    QTest::newRow("carriage return kept as a reference")
        << PlistValue("a\r\nb") << QByteArray("<string>a&#13;\nb</string>");
    // U+D800 is a high surrogate followed by a plain letter, hence unpaired. The size is passed
    // explicitly because the array contains U+0000. Each of the four bad units becomes its own
    // U+FFFD, even the two that are adjacent.
    const QChar unrepresentable[] = {u'a', QChar(0x01),   u'b',          QChar(0),
                                     u'c', QChar(0xFFFE), QChar(0xD800), u'd'};
    const QByteArray replacement = "\xEF\xBF\xBD";
    QTest::newRow("unrepresentable characters replaced")
        << PlistValue(QString(unrepresentable, std::size(unrepresentable)))
        << "<string>a" + replacement + "b" + replacement + "c" + replacement + replacement + "d</string>";
    QTest::newRow("surrogate pair kept")
        << PlistValue(QStringLiteral("😀")) << QByteArray("<string>\xF0\x9F\x98\x80</string>");
}

void TestPlistWriter::scalarText()
{
    QFETCH(PlistValue, value);
    QFETCH(QByteArray, element);
    const QByteArray xml = PlistWriter::toXml(value);
    QCOMPARE(xml, kHeader + element + "\n</plist>\n");
    // Only checks that the output parses. Equality would fail for rows that lose information, such
    // as dropped milliseconds or replaced characters.
    QVERIFY(PlistReader::parseXml(xml));
}

void TestPlistWriter::roundTrip_data()
{
    QTest::addColumn<PlistValue>("value");

    QTest::newRow("empty string") << PlistValue("");
    QTest::newRow("whitespace only") << PlistValue(" \n\t ");
    QTest::newRow("line endings") << PlistValue("a\r\nb\rc\n");
    // The text already contains an entity, so its ampersand must be escaped again; otherwise it
    // would read back as a bare ampersand.
    QTest::newRow("markup lookalikes") << PlistValue("]]> <!-- &amp; <![CDATA[ x ]]>");
    QTest::newRow("non-ASCII") << PlistValue(QStringLiteral("Ünïcødé 日本語 😀"));
    QTest::newRow("int64 max") << PlistValue(std::numeric_limits<std::int64_t>::max());
    QTest::newRow("negative") << PlistValue(-1);
    // One above the int64 maximum, the smallest value that needs the unsigned form.
    QTest::newRow("2^63 unsigned") << unsignedInteger(quint64(1) << 63);
    QTest::newRow("uint64 max") << unsignedInteger(std::numeric_limits<quint64>::max());
    // Covers the largest finite double and the smallest subnormal. 9007199254740993 is 2^53 + 1,
    // which a double cannot hold, so the row really carries 9007199254740992.
    for (double d :
         {0.1, -2.5e-300, 1.7976931348623157e308, 4.9406564584124654e-324, 9007199254740993.0, -0.0})
        QTest::addRow("real %.17g", d) << PlistValue(d);
    // NaN is unequal to itself under ==, so this row depends on PLIST_COMPARE matching two NaNs.
    QTest::newRow("nan") << PlistValue(std::numeric_limits<double>::quiet_NaN());
    QTest::newRow("-inf") << PlistValue(-std::numeric_limits<double>::infinity());
    QTest::newRow("first date") << PlistValue(utc(1, 1, 1));
    QTest::newRow("last date") << PlistValue(utc(9999, 12, 31, 23, 59, 59));
    QTest::newRow("data") << PlistValue(QByteArray("\x00\xFF\n<&", 5));
    QTest::newRow("empty data") << PlistValue(QByteArray());
    QTest::newRow("keys needing escapes")
        << PlistValue(Dict{{"", 1}, {"a&b<c>", Array{}}, {QStringLiteral("ключ"), Dict{}}, {" sp ", "x"}});
    QTest::newRow("keyed archive reference") << PlistValue(Dict{{"CF$UID", 7}});
    // Exactly maxDepth arrays around the leaf, so the reader's limit must admit this depth and the
    // writer must cope with it.
    QTest::newRow("deepest accepted nesting") << nested(PlistReader::maxDepth);
}

void TestPlistWriter::roundTrip()
{
    QFETCH(PlistValue, value);
    PLIST_COMPARE(PlistReader::parse(PlistWriter::toXml(value)), value);
}

// Every real-world document that reads must write out and read back unchanged.
void TestPlistWriter::fixturesRoundTrip_data()
{
    QTest::addColumn<QString>("file");
    // The path doubles as the row name, so a failure identifies its file.
    for (const char *file :
         {"plist/very-capable-app_Info.plist", "plist/isignTestApp_Info.plist",
          "plist/emerge_thinned_Info.plist", "plist/emerge_app-thinning.plist", "plist/isign_CodeResources",
          "plist/libplist_4.plist", "plist/libplist_data.bplist", "plist/libplist_uid.bplist",
          "plist/ddplist_issue22-emoji.plist", "plist/ddplist_infinity-binary.plist",
          "plist/ddplist_test-xml-utf-16be-bom.plist", "plist/libplist_o1.ostep", "plist/libplist_o2.ostep",
          "strings/kraftstoff_ja_Localizable.strings", "strings/frameit_translations_utf16le.strings",
          "strings/kraftstoff_de_Localizable.stringsdict"})
        QTest::newRow(file) << QString::fromLatin1(file);
}

void TestPlistWriter::fixturesRoundTrip()
{
    QFETCH(QString, file);
    ZT_REQUIRE_FIXTURE(path, file);
    const auto original = PlistReader::parse(TestSupport::readFile(path));
    // Ends the row when reading fails, before the result is dereferenced below.
    QVERIFY(original);
    // Uses parseXml, whereas the first read uses parse, because the output must be XML whatever
    // format the fixture had.
    PLIST_COMPARE(PlistReader::parseXml(PlistWriter::toXml(*original)), *original);
}

// The moc include has to follow the class, since a Q_OBJECT class defined in a source file needs
// its generated code compiled in the same unit.
QTEST_GUILESS_MAIN(TestPlistWriter)
#include "tst_plistwriter.moc"
