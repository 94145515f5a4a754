/*
 * Checks the property list reader on its three encodings: binary, XML and the old text form. Small
 * builders make inputs byte by byte, which allows broken offsets, cycles and extreme nesting that
 * no ordinary writer would produce. Each encoding has a table of expected values and a table of
 * inputs to refuse; then come the shared depth limit, the choice of encoding in PlistReader::parse
 * and a set of fixture files. The XML tests also hold a quick reader to the results of the full
 * one. A refused input is an empty optional, never a partial value.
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

// Writes a byte-order mark and then two bytes for each UTF-16 unit. QString already stores
// surrogate pairs as two units, so characters beyond U+FFFF need no special case.
QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray out = bigEndian ? QByteArray("\xFE\xFF") : QByteArray("\xFF\xFE");
    for (QChar c : text) {
        const char high = char(c.unicode() >> 8);
        const char low = char(c.unicode() & 0xFF);
        // The empty QByteArray comes first so that + joins bytes; `high + low` alone would add two
        // numbers.
        out += bigEndian ? QByteArray() + high + low : QByteArray() + low + high;
    }
    return out;
}

// Wraps one encoded object as a whole file in which it has index 0 and is the top object, so
// arrayObject({0}) inside it refers to itself.
QByteArray singleObject(const QByteArray &object)
{
    BinaryPlist plist;
    plist.add(object);
    return plist.build();
}

// Arrays nested `depth` deep around one scalar, in each encoding.
QByteArray nestedBinary(int depth)
{
    BinaryPlist plist;
    // Four-byte references, because 100,000 levels need more indexes than two bytes can hold. The
    // width given to arrayObject() has to be the same one.
    plist.refSize = 4;
    // Object i refers to object i + 1, so the file stays flat and only the references nest.
    for (int i = 0; i < depth; ++i)
        plist.add(arrayObject({quint64(i + 1)}, 4));
    // 0x09 is the marker for true, the scalar that ends the chain.
    plist.add(QByteArray(1, '\x09'));
    return plist.build();
}

// The scalar does not count as a level: `depth` is the number of arrays, as in the other two
// builders.
QByteArray nestedXml(int depth)
{
    return "<plist>" + QByteArray("<array>").repeated(depth) + "<true/>" +
           QByteArray("</array>").repeated(depth) + "</plist>";
}

QByteArray nestedText(int depth)
{
    return QByteArray("(").repeated(depth) + "a" + QByteArray(")").repeated(depth);
}

} // namespace

class TestPlistReader : public QObject {
    Q_OBJECT

private slots:
    void binaryScalars_data();
    void binaryScalars();
    void binaryContainers_data();
    void binaryContainers();
    void binaryRejects_data();
    void binaryRejects();
    void sharedReadingKeepsReferencesShared();

    void xmlValues_data();
    void xmlValues();
    void xmlRejects_data();
    void xmlRejects();
    void xmlQuickReader_data();
    void xmlQuickReader();

    void textValues_data();
    void textValues();
    void textRejects_data();
    void textRejects();

    void depthLimit_data();
    void depthLimit();
    void dispatch_data();
    void dispatch();
    void fixtures_data();
    void fixtures();
};

// Rows hold only the bytes of one object; binaryScalars() wraps them in a file. The high four bits
// of the marker give the type and the low four a size or count.
void TestPlistReader::binaryScalars_data()
{
    QTest::addColumn<QByteArray>("object");
    QTest::addColumn<PlistValue>("expected");

    const QByteArray zero8(8, '\0');
    QTest::newRow("false") << QByteArray("\x08") << PlistValue(false);
    QTest::newRow("true") << QByteArray("\x09") << PlistValue(true);
    // The low bits give the width as a power of two: 0x10 is one byte, 0x13 is eight, 0x14
    // sixteen. Widths of 1, 2 and 4 bytes are unsigned, so 0xFF is 255 and not -1.
    QTest::newRow("int 1 byte is unsigned") << QByteArray("\x10\xFF") << PlistValue(255);
    // The length is passed because the literal holds a zero byte, where the plain constructor
    // would stop.
    QTest::newRow("int 2 bytes") << QByteArray("\x11\x01\x00", 3) << PlistValue(256);
    QTest::newRow("int 4 bytes is unsigned")
        << QByteArray("\x12\xFF\xFF\xFF\xFF") << PlistValue(std::int64_t(0xFFFFFFFF));
    QTest::newRow("int 8 bytes is signed")
        << QByteArray("\x13\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE") << PlistValue(std::int64_t(-2));
    // The upper eight bytes are zero and the lower all ones, which is 2^64 - 1: too large for
    // int64, so it is kept as an unsigned integer.
    QTest::newRow("int 16 bytes above int64")
        << ("\x14" + zero8 + QByteArray(8, '\xFF')) << unsignedInteger(std::numeric_limits<quint64>::max());
    // A value that fits int64 comes out as an ordinary integer, however wide its encoding was.
    QTest::newRow("int 16 bytes small") << ("\x14" + zero8 + bigEndian(5, 8)) << PlistValue(5);
    QTest::newRow("real 4 bytes") << QByteArray("\x22\x3F\xC0\x00\x00", 5) << PlistValue(1.5);
    QTest::newRow("real 8 bytes") << ("\x23" + bigEndian(std::bit_cast<quint64>(-0.25), 8))
                                  << PlistValue(-0.25);
    QTest::newRow("real infinity") << ("\x23" + bigEndian(0x7FF0000000000000, 8))
                                   << PlistValue(std::numeric_limits<double>::infinity());
    // Dates are stored as a double that counts seconds from the start of 2001 in UTC.
    QTest::newRow("date at epoch") << ("\x33" + zero8) << PlistValue(utc(2001, 1, 1));
    // -1.5 seconds from the epoch is 23:59:58.500 on the last day of 2000.
    QTest::newRow("date before epoch keeps milliseconds")
        << ("\x33" + bigEndian(std::bit_cast<quint64>(-1.5), 8))
        << PlistValue(utc(2000, 12, 31, 23, 59, 58, 500));
    // 0.0009996 s is 0.9996 ms. Truncation would give 0, rounding gives 1.
    QTest::newRow("date rounds to the nearest millisecond")
        << ("\x33" + bigEndian(std::bit_cast<quint64>(0.0009996), 8))
        << PlistValue(utc(2001, 1, 1, 0, 0, 0, 1));
    QTest::newRow("data") << QByteArray("\x43\x00\x01\xFF", 4) << PlistValue(QByteArray("\x00\x01\xFF", 3));
    QTest::newRow("empty data") << QByteArray("\x40") << PlistValue(QByteArray());
    // 0xE9 is not ASCII, but it is read as é instead of failing the file.
    QTest::newRow("ascii string is latin-1")
        << QByteArray::fromHex("54636166e9") << PlistValue(QStringLiteral("café"));
    // The count is in UTF-16 units, not characters or bytes: 3 covers the A and the two halves of
    // the pair.
    QTest::newRow("utf-16 string with surrogate pair")
        << QByteArray("\x63\x00\x41\xD8\x3D\xDE\x00", 7) << PlistValue(QStringLiteral("A😀"));
    // A count of 300 does not fit the four low bits of the marker. The value 15 there says that
    // the count follows as an integer object.
    QTest::newRow("extended count") << asciiObject(QByteArray(300, 'x')) << PlistValue(QString(300, u'x'));
    // A UID has no value type of its own and is read as a dictionary with the single key CF$UID.
    QTest::newRow("uid") << QByteArray("\x80\x07") << PlistValue(Dict{{"CF$UID", 7}});
    // The low bits hold the byte count less one, so 0x81 is followed by two bytes, here 0x0100.
    QTest::newRow("uid 2 bytes") << QByteArray("\x81\x01\x00", 3) << PlistValue(Dict{{"CF$UID", 256}});
    QTest::newRow("empty array") << QByteArray("\xA0") << PlistValue(Array{});
    QTest::newRow("empty dictionary") << QByteArray("\xD0") << PlistValue(Dict{});
}

void TestPlistReader::binaryScalars()
{
    QFETCH(QByteArray, object);
    QFETCH(PlistValue, expected);
    PLIST_COMPARE(PlistReader::parseBinary(singleObject(object)), expected);
}

void TestPlistReader::binaryContainers_data()
{
    QTest::addColumn<int>("refSize");
    QTest::addColumn<int>("offsetSize");
    QTest::newRow("1-byte refs") << 1 << 0;
    QTest::newRow("2-byte refs, 8-byte offsets") << 2 << 8;
    // Widths need not be powers of two, so offsets and references have to be put together byte by
    // byte.
    QTest::newRow("8-byte refs, 3-byte offsets") << 8 << 3;
}

void TestPlistReader::binaryContainers()
{
    QFETCH(int, refSize);
    QFETCH(int, offsetSize);
    BinaryPlist plist;
    plist.refSize = refSize;
    plist.offsetSize = offsetSize;
    // The placeholder is added first to claim index 0. Its content needs the indexes of the
    // objects below, which exist only after they are added.
    const quint64 top = plist.add({}); // filled in below, once the indexes are known
    const quint64 keyA = plist.add(asciiObject("a"));
    const quint64 keyB = plist.add(asciiObject("b"));
    const quint64 keyC = plist.add(QByteArray("\x61\x00\x63", 3)); // "c" as UTF-16
    const quint64 shared = plist.add(asciiObject("shared"));
    const quint64 pair = plist.add(arrayObject({shared, shared}, refSize));
    // 0xC2 marks a set of two members. A set is read as an array, in stored order.
    const quint64 set = plist.add(QByteArray(1, '\xC2') + refs({shared, keyA}, refSize));
    const quint64 one = plist.add(intObject(1));
    const quint64 two = plist.add(intObject(2));
    // "a" twice: the later value wins, the key keeps its first place. `pair` is shared by two entries.
    plist.objects[int(top)] =
        dictObject({keyA, keyB, keyC, keyA, keyB}, {one, pair, set, two, pair}, refSize);

    // The keys run a, b, c, a, b with the values 1, pair, set, 2, pair. So a ends as 2 in first
    // place, b is the pair both times, and the UTF-16 key "c" holds the set.
    const PlistValue sharedPair(Array{"shared", "shared"});
    PLIST_COMPARE(PlistReader::parseBinary(plist.build(top)),
                  PlistValue(Dict{{"a", 2}, {"b", sharedPair}, {"c", Array{"shared", "a"}}}));
}

void TestPlistReader::binaryRejects_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // The base for the rows below that change one field: an array with the integer 7 in it.
    BinaryPlist two;
    two.add(arrayObject({1}));
    two.add(intObject(7));
    const QByteArray valid = two.build();
    // If the base itself were refused, the rows derived from it would pass for the wrong reason.
    QVERIFY(PlistReader::parseBinary(valid));

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("header only") << QByteArray("bplist00");
    QTest::newRow("other version") << QByteArray(valid).replace(0, 8, "bplist01");
    // The trailer is found by counting 32 bytes back from the end, so one missing byte shifts all
    // its fields.
    QTest::newRow("truncated") << valid.chopped(1);
    QTest::newRow("offset size 0") << withTrailer(valid, OffsetSize, 0);
    QTest::newRow("ref size 9") << withTrailer(valid, RefSize, 9);
    QTest::newRow("no objects") << withTrailer(valid, ObjectCount, 0);
    // Two objects have the indexes 0 and 1, so 2 is the first one out of range.
    QTest::newRow("top object out of range") << withTrailer(valid, TopObject, 2);
    QTest::newRow("offset table in the header") << withTrailer(valid, TableOffset, 4);
    QTest::newRow("offset table past the end") << withTrailer(valid, TableOffset, quint64(valid.size()));
    // The value is 2^64 - 4. Adding the table and trailer sizes to it wraps round to a small
    // number that would look like a position inside the file.
    QTest::newRow("offset table offset near 2^64") << withTrailer(valid, TableOffset, ~quint64(0) - 3);
    // 2^61 entries of 8 bytes wrap around to 0 in 64-bit arithmetic.
    QTest::newRow("object count overflows the table size")
        << withTrailer(withTrailer(valid, OffsetSize, 8), ObjectCount, quint64(1) << 61);
    // The table has two entries; a third would be read out of the trailer.
    QTest::newRow("object count beyond the table") << withTrailer(valid, ObjectCount, 3);

    QByteArray offsetIntoHeader = valid;
    offsetIntoHeader[valid.size() - 32 - 2] = 0; // first offset -> 0, the "bplist00" bytes
    QTest::newRow("object offset before the objects") << offsetIntoHeader;
    // The second offset now points at the start of the table itself, 34 bytes before the end: a
    // 32-byte trailer and two one-byte entries.
    QByteArray offsetIntoTable = valid;
    offsetIntoTable[valid.size() - 32 - 1] = char(valid.size() - 34);
    QTest::newRow("object offset inside the table") << offsetIntoTable;

    QTest::newRow("reference out of range") << singleObject(arrayObject({1}));
    // Null and fill are markers the format knows, but neither stands for a value a property list
    // can hold.
    QTest::newRow("null") << singleObject(QByteArray(1, '\0'));
    QTest::newRow("fill") << singleObject("\x0F");
    for (const char *m : {"\x70", "\x90", "\xB0", "\xE0", "\xF0", "\x0C"})
        QTest::addRow("unknown marker %02x", quint8(*m)) << singleObject(m);
    QTest::newRow("int of 32 bytes") << singleObject("\x15" + QByteArray(32, '\1'));
    // The upper eight bytes are not zero here, unlike in the 16-byte integers that
    // binaryScalars_data() expects to be read.
    QTest::newRow("16-byte int beyond uint64") << singleObject("\x14" + QByteArray(16, '\xFF'));
    QTest::newRow("real of 2 bytes") << singleObject("\x21\x3C\x00");
    QTest::newRow("date of 4 bytes") << singleObject("\x32\x00\x00\x00\x01");
    QTest::newRow("date is NaN") << singleObject("\x33" + bigEndian(0x7FF8000000000000, 8));
    // Converting a double this large to an integer is undefined in C++, so the range has to be
    // checked first.
    QTest::newRow("date far beyond any calendar")
        << singleObject("\x33" + bigEndian(std::bit_cast<quint64>(1e300), 8));
    // Only two of eight bytes are there. The offset table and trailer that follow would supply the
    // rest, so an object must be bounded by the start of the table, not by the end of the file.
    QTest::newRow("int cut short") << singleObject("\x13\x01\x02");
    QTest::newRow("string longer than the file") << singleObject(marker(0x5, 40) + "short");
    QTest::newRow("utf-16 string longer than the file") << singleObject(marker(0x6, 4) + "abcdef");
    // Such a count has to be checked against the bytes that are left before memory is reserved for
    // it.
    QTest::newRow("array count 2^62") << singleObject(marker(0xA, quint64(1) << 62) + "\x00");
    QTest::newRow("data count 2^62") << singleObject(marker(0x4, quint64(1) << 62) + "\x00");
    QTest::newRow("dict count 2^62") << singleObject(marker(0xD, quint64(1) << 62) + "\x00");
    // 0xAF takes its count from the next integer, here an eight-byte -1. Taken as unsigned, it
    // would be 2^64 - 1.
    QTest::newRow("negative count") << singleObject("\xAF\x13" + QByteArray(8, '\xFF'));
    QTest::newRow("count not an integer") << singleObject("\x5F\x22\x3F\x80\x00\x00"
                                                          "a");

    // One entry whose key and value both refer to object 1, an integer. Only the key use is at
    // fault.
    BinaryPlist intKey;
    intKey.add(dictObject({1}, {1}));
    intKey.add(intObject(1));
    QTest::newRow("dictionary key not a string") << intKey.build();

    QTest::newRow("array containing itself") << singleObject(arrayObject({0}));
    // Object 0 is an array holding object 1, a dictionary whose value is object 0 again. Object 2
    // is only its key.
    BinaryPlist loop;
    loop.add(arrayObject({1}));
    loop.add(dictObject({2}, {0}));
    loop.add(asciiObject("k"));
    QTest::newRow("cycle through a dictionary") << loop.build();

    // The depth has to be bounded while descending, or recursion this deep could use up the stack.
    QTest::newRow("100k-deep nesting") << nestedBinary(100'000);

    // Each level references the one below twice: 2^64 values from 65 objects.
    BinaryPlist doubling;
    doubling.add(intObject(1));
    // Object i is an array holding object i - 1 twice, so object 1 stands for two leaves, object 2
    // for four and object 64 for 2^64. The nesting is only 64 deep:
    // sharedReadingKeepsReferencesShared() reads the same bytes in full, so it is the number of
    // values that is refused here.
    for (quint64 i = 1; i <= 64; ++i)
        doubling.add(arrayObject({i - 1, i - 1}));
    // The objects were added from the leaf up, so the last one, 64, is named as the top.
    QTest::newRow("doubling DAG") << doubling.build(64);

    // An object decoded once near the top must still count its depth when reused near the bottom.
    BinaryPlist deepReuse;
    deepReuse.refSize = 2;
    const int chain = PlistReader::maxDepth - 2;
    // Counting arrays from 1 at the top, `shared` is first met at depth 2 and ends at 3. Through
    // the chain it is met again at maxDepth, and the array inside it is at maxDepth + 1. A result
    // kept from the first visit must therefore bring its height along, or the second visit would
    // slip past the limit.
    const quint64 shared = quint64(chain) + 1;
    deepReuse.add(arrayObject({shared, 1}, 2));
    for (int i = 1; i < chain; ++i)
        deepReuse.add(arrayObject({quint64(i + 1)}, 2));
    deepReuse.add(arrayObject({shared}, 2));     // at depth `chain`
    deepReuse.add(arrayObject({shared + 1}, 2)); // shared: two levels deep
    deepReuse.add(arrayObject({shared + 2}, 2));
    deepReuse.add(intObject(0));
    QTest::newRow("shared subtree reused too deep") << deepReuse.build();
}

void TestPlistReader::binaryRejects()
{
    QFETCH(QByteArray, bytes);
    const auto value = PlistReader::parseBinary(bytes);
    // On failure the message describes the value that was read, as there should have been none.
    QVERIFY2(!value, qPrintable(describe(value)));
}

void TestPlistReader::sharedReadingKeepsReferencesShared()
{
    // 2^64 values from 65 objects: refused when every reference counts, read in full when shared.
    BinaryPlist doubling;
    doubling.add(intObject(1));
    for (quint64 i = 1; i <= 64; ++i)
        doubling.add(arrayObject({i - 1, i - 1}));
    const QByteArray bytes = doubling.build(64);
    QVERIFY(!PlistReader::parseBinary(bytes));
    const std::optional<PlistValue> shared = PlistReader::parseShared(bytes);
    QVERIFY(shared);
    // Follows the first element down one path only; visiting all of them would take 2^64 steps.
    const PlistValue *level = &*shared;
    for (int depth = 0; depth < 64; ++depth) {
        QVERIFY(level->isArray());
        QCOMPARE(level->toArray().size(), 2);
        level = &level->toArray().first();
    }
    // After 64 steps the pointer is at object 0, the integer 1, so no level was lost or cut off.
    QCOMPARE(level->toInteger().value, 1);

    // Sharing never lets a cycle or a reuse past the depth limit through.
    BinaryPlist loop;
    // Two arrays that refer to each other, the shortest cycle through more than one object.
    loop.add(arrayObject({1}));
    loop.add(arrayObject({0}));
    QVERIFY(!PlistReader::parseShared(loop.build()));
    QVERIFY(!PlistReader::parseShared(nestedBinary(100'000)));

    // Other encodings read as ever.
    QCOMPARE(PlistReader::parseShared("<plist><true/></plist>"), PlistValue(true));
}

void TestPlistReader::xmlValues_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<PlistValue>("expected");

    const QByteArray header =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
        "\"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    // The line breaks around the value are part of each wrapped row, so white space next to the
    // top value has to be ignored.
    auto wrap = [&](const QByteArray &inner) {
        return header + "<plist version=\"1.0\">\n" + inner + "\n</plist>\n";
    };

    // Inside a string white space is content: the leading space and the final line break are kept.
    QTest::newRow("string verbatim with entities") << wrap("<string> a &amp; &lt;b&gt; &#x1F600;\n</string>")
                                                   << PlistValue(QStringLiteral(" a & <b> 😀\n"));
    // Text, CDATA and the text after the comment are joined into one string, and the comment adds
    // nothing.
    QTest::newRow("string with CDATA and comment")
        << wrap("<string>x<![CDATA[<y>]]><!-- c -->z</string>") << PlistValue("x<y>z");
    QTest::newRow("empty string") << wrap("<string/>") << PlistValue("");
    // Unlike in strings, spaces around a number are dropped.
    QTest::newRow("integer with sign and spaces") << wrap("<integer> -42 </integer>") << PlistValue(-42);
    QTest::newRow("integer hex") << wrap("<integer>0x1F</integer>") << PlistValue(31);
    // The magnitude 2^63 does not fit int64, so reading the digits first and negating afterwards
    // needs a wider or unsigned type.
    QTest::newRow("integer int64 min") << wrap("<integer>-9223372036854775808</integer>")
                                       << PlistValue(std::numeric_limits<std::int64_t>::min());
    // One more than the int64 maximum, where the unsigned form takes over.
    QTest::newRow("integer 2^63 is unsigned")
        << wrap("<integer>9223372036854775808</integer>") << unsignedInteger(quint64(1) << 63);
    QTest::newRow("integer uint64 max") << wrap("<integer>18446744073709551615</integer>")
                                        << unsignedInteger(std::numeric_limits<quint64>::max());
    QTest::newRow("real") << wrap("<real>3.25</real>") << PlistValue(3.25);
    QTest::newRow("real exponent") << wrap("<real>-1.5e-3</real>") << PlistValue(-0.0015);
    // The element decides the type: this stays a real although the text is a whole number.
    QTest::newRow("real integral") << wrap("<real>+7</real>") << PlistValue(7.0);
    QTest::newRow("real nan") << wrap("<real>NaN</real>")
                              << PlistValue(std::numeric_limits<double>::quiet_NaN());
    QTest::newRow("real inf") << wrap("<real>inf</real>")
                              << PlistValue(std::numeric_limits<double>::infinity());
    QTest::newRow("real -INFINITY") << wrap("<real>-INFINITY</real>")
                                    << PlistValue(-std::numeric_limits<double>::infinity());
    QTest::newRow("real +Infinity") << wrap("<real>+Infinity</real>")
                                    << PlistValue(std::numeric_limits<double>::infinity());
    QTest::newRow("true") << wrap("<true/>") << PlistValue(true);
    QTest::newRow("false") << wrap("<false></false>") << PlistValue(false);
    QTest::newRow("date") << wrap("<date>2011-11-28T09:21:30Z</date>")
                          << PlistValue(utc(2011, 11, 28, 9, 21, 30));
    QTest::newRow("data with whitespace")
        << wrap("<data>\n\tAAEC\n\tAw==\n\t</data>") << PlistValue(QByteArray("\x00\x01\x02\x03", 4));
    // Six characters carry 36 bits: four whole bytes and four spare bits, so the missing "=="
    // loses nothing.
    QTest::newRow("data without padding")
        << wrap("<data>AAECAw</data>") << PlistValue(QByteArray("\x00\x01\x02\x03", 4));
    QTest::newRow("empty data") << wrap("<data></data>") << PlistValue(QByteArray());
    // An empty key is a valid key, and `&amp;` is decoded in keys as it is in strings.
    QTest::newRow("nested containers")
        << wrap("<dict><key>list</key><array><integer>1</integer><dict/><array/></array>"
                "<key>k&amp;</key><dict><key></key><string>e</string></dict></dict>")
        << PlistValue(Dict{{"list", Array{1, Dict{}, Array{}}}, {"k&", Dict{{"", "e"}}}});
    QTest::newRow("duplicate key: later value, first position")
        << wrap("<dict><key>a</key><integer>1</integer><key>b</key><true/><key>a</key><integer>2</integer></"
                "dict>")
        << PlistValue(Dict{{"a", 2}, {"b", true}});
    QTest::newRow("value without plist element")
        << QByteArray("<dict><key>a</key><string>b</string></dict>") << PlistValue(Dict{{"a", "b"}});
    QTest::newRow("comments and instructions around")
        << QByteArray("<?xml version=\"1.0\"?><!-- a --><plist><?pi x?><true/><!-- b --></plist><!-- c -->\n")
        << PlistValue(true);
    // Entities from the internal subset are expanded. The quick reader leaves such documents
    // alone, as xmlQuickReader_data() states.
    QTest::newRow("entity declared in the document")
        << QByteArray("<!DOCTYPE plist [<!ENTITY who \"world\">]><plist><string>hello &who;</string></plist>")
        << PlistValue("hello world");
    QTest::newRow("utf-16 with declaration")
        << utf16(QStringLiteral(
                     "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><string>é✅</string></plist>"),
                 true)
        << PlistValue(QStringLiteral("é✅"));
}

void TestPlistReader::xmlValues()
{
    QFETCH(QByteArray, xml);
    QFETCH(PlistValue, expected);
    PLIST_COMPARE(PlistReader::parseXml(xml), expected);
    // Both readers behind parseXml: the quick one, where it takes the document, reads it alike.
    PLIST_COMPARE(PlistReader::Internal::parseXmlFully(xml), expected);
    // An empty result means that the quick reader declined the document, which is no failure here;
    // it may not give a different value.
    if (const std::optional<PlistValue> quick = PlistReader::Internal::parseXmlQuickly(xml))
        PLIST_COMPARE(quick, expected);
}

// `wrap` makes the document around the value valid, so a wrapped row can fail only for what it
// puts inside.
void TestPlistReader::xmlRejects_data()
{
    QTest::addColumn<QByteArray>("xml");

    auto wrap = [](const QByteArray &inner) {
        return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + inner + "</plist>";
    };
    QTest::newRow("empty document") << QByteArray();
    QTest::newRow("not xml") << QByteArray("hello");
    // A document holds exactly one value: none is refused here and two in the next row.
    QTest::newRow("empty plist") << wrap("");
    QTest::newRow("two top values") << wrap("<true/><false/>");
    QTest::newRow("second root") << QByteArray("<plist><true/></plist><plist><true/></plist>");
    QTest::newRow("unknown element") << wrap("<foo/>");
    QTest::newRow("nested plist") << wrap("<array><plist/></array>");
    QTest::newRow("key outside a dictionary") << wrap("<key>a</key>");
    QTest::newRow("key without value") << wrap("<dict><key>a</key></dict>");
    QTest::newRow("key followed by key") << wrap("<dict><key>a</key><key>b</key><true/></dict>");
    QTest::newRow("value without key") << wrap("<dict><string>a</string></dict>");
    QTest::newRow("text between values") << wrap("<array>x<true/></array>");
    QTest::newRow("element inside string") << wrap("<string>a<b/></string>");
    QTest::newRow("content in true") << wrap("<true>yes</true>");
    // This is 2^64, one more than the largest unsigned value.
    QTest::newRow("integer above uint64") << wrap("<integer>18446744073709551616</integer>");
    QTest::newRow("integer below int64") << wrap("<integer>-9223372036854775809</integer>");
    QTest::newRow("integer with junk") << wrap("<integer>12a</integer>");
    QTest::newRow("integer empty") << wrap("<integer></integer>");
    QTest::newRow("integer bare 0x") << wrap("<integer>0x</integer>");
    // A reader that strips the plus and hands the rest to a conversion that takes signs would read
    // -1.
    QTest::newRow("integer two signs") << wrap("<integer>+-1</integer>");
    QTest::newRow("real with comma") << wrap("<real>1,5</real>");
    QTest::newRow("real two signs") << wrap("<real>+-1</real>");
    QTest::newRow("real empty") << wrap("<real/>");
    // The text overflows to infinity, and infinity is accepted only when it is spelled out.
    QTest::newRow("real out of range") << wrap("<real>1e999</real>");
    QTest::newRow("date with fraction") << wrap("<date>2011-11-28T09:21:30.5Z</date>");
    QTest::newRow("date without zone") << wrap("<date>2011-11-28T09:21:30</date>");
    // The digits have the right form, so the calendar itself has to be checked.
    QTest::newRow("date that does not exist") << wrap("<date>2011-02-30T09:21:30Z</date>");
    QTest::newRow("data not base64") << wrap("<data>AA*=</data>");
    // One character carries six bits, less than a byte.
    QTest::newRow("data of one character") << wrap("<data>A</data>");
    QTest::newRow("unclosed") << QByteArray("<plist><dict>");
    QTest::newRow("mismatched tags") << wrap("<array></dict>");
    QTest::newRow("undeclared entity") << wrap("<string>&nope;</string>");
    // Each of four entities repeats the one before it sixteen times, and the string repeats the
    // last one sixteen times again: 16^5, or 1,048,576 copies of `a` from a few hundred bytes.
    QTest::newRow("entity expansion bomb")
        << QByteArray("<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
                      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
                      "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
                      "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
                      "]><plist><string>&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;</string></plist>");
    // The document is refused as a whole. Dropping the reference and returning an empty string
    // would hide that something was left out.
    QTest::newRow("external entity is not fetched")
        << QByteArray("<!DOCTYPE plist [<!ENTITY x SYSTEM "
                      "\"http://example.invalid/entity.txt\">]><plist><string>&x;</string></plist>");
}

void TestPlistReader::xmlRejects()
{
    QFETCH(QByteArray, xml);
    const auto value = PlistReader::parseXml(xml);
    QVERIFY2(!value, qPrintable(describe(value)));
    // The quick reader is asked directly too: if it took a bad document, the outcome would depend
    // on which reader ran.
    const auto quick = PlistReader::Internal::parseXmlQuickly(xml);
    QVERIFY2(!quick, qPrintable(describe(quick)));
}

// Plain documents, as tools write them, are taken by the quick reader; anything else is left to the full
// reader, which reads it.
void TestPlistReader::xmlQuickReader_data()
{
    QTest::addColumn<QByteArray>("xml");
    // Whether the quick reader takes the document. With false it must decline, although the
    // document is valid.
    QTest::addColumn<bool>("quick");

    const QByteArray header =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC "
        "\"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    const QByteArray body =
        "<plist version=\"1.0\">\n<dict>\n\t<key>CFBundleName</key>\n\t<string>Demo "
        "&amp; Co &#x2014; caf\xc3\xa9</string>\n\t<key>Count</key>\n\t<integer>3</integer>\n"
        "\t<key>List</key>\n\t<array>\n\t\t<true/>\n\t\t<real>1.5</real>\n\t\t<data>AAEC</data>"
        "\n\t\t<date>2011-11-28T09:21:30Z</date>\n\t\t<dict/>\n\t</array>\n</dict>\n</plist>\n";
    QTest::newRow("as written by tools") << header + body << true;
    // Ties the writer to the quick reader: a change in the writer's layout that pushes its output
    // onto the full reader makes this row fail.
    QTest::newRow("as the writer here writes it")
        << PlistWriter::toXml(PlistValue(Dict{{"a", Array{1, 2.5, true, QByteArray("xyz")}}, {"b <&>", "c"}}))
        << true;
    QTest::newRow("no declaration, no doctype") << QByteArray("<plist><true/></plist>") << true;
    QTest::newRow("single quotes, lower-case encoding, standalone")
        << "<?xml version='1.0' encoding='utf-8' standalone='yes'?><!DOCTYPE plist SYSTEM 'x.dtd'>" + body
        << true;
    // U+FEFF is a byte-order mark only at the start of a document. Decoding each piece of text as
    // if it were a document could strip it, so it stands at the start of a key, of a string and of
    // the text after an entity.
    QTest::newRow("zero-width no-break spaces at the start of texts")
        << QByteArray("<plist><dict><key>\xef\xbb\xbfk</key><string>\xef\xbb\xbf&amp;\xef\xbb\xbf&#xFEFF;</"
                      "string></dict>"
                      "</plist>")
        << true;
    // XML allows white space before the closing bracket of an end tag.
    QTest::newRow("spaces in the end tags")
        << QByteArray("<plist ><array ><string>a</string ></array ></plist>") << true;

    QTest::newRow("comment") << header + "<!-- c -->" + body << false;
    QTest::newRow("CDATA") << QByteArray("<plist><string><![CDATA[<a>]]></string></plist>") << false;
    // XML turns CR LF into LF, so copying the bytes as they stand would give another string.
    QTest::newRow("carriage returns") << QByteArray(header + body).replace("\n", "\r\n") << false;
    // A carriage return written as a reference is not turned into a line feed, unlike a raw one.
    // Both cases are left to the full reader.
    QTest::newRow("character reference to a carriage return")
        << QByteArray("<plist><string>a&#13;b</string></plist>") << false;
    QTest::newRow("byte-order mark") << "\xef\xbb\xbf" + header + body << false;
    QTest::newRow("internal subset")
        << QByteArray("<!DOCTYPE plist [<!ENTITY w \"x\">]><plist><string>&w;</string></plist>") << false;
    QTest::newRow("attribute on a value")
        << QByteArray("<plist><string id=\"x\">a</string></plist>") << false;
    QTest::newRow("other encoding declared")
        << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><true/></plist>") << false;
    // Valid only because there is no XML declaration, which would have to be the very first thing
    // in the document.
    QTest::newRow("space before the root") << QByteArray("\n<plist><true/></plist>") << false;
    QTest::newRow("instruction inside") << QByteArray("<plist><?pi x?><true/></plist>") << false;
}

void TestPlistReader::xmlQuickReader()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, quick);
    // The full reader must read all rows, and its result is the measure for the other two calls,
    // so the table needs no expected values.
    const std::optional<PlistValue> full = PlistReader::Internal::parseXmlFully(xml);
    QVERIFY(full);
    const std::optional<PlistValue> quickly = PlistReader::Internal::parseXmlQuickly(xml);
    QCOMPARE(bool(quickly), quick);
    if (quickly)
        PLIST_COMPARE(quickly, *full);
    PLIST_COMPARE(PlistReader::parseXml(xml), *full);
}

void TestPlistReader::textValues_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<PlistValue>("expected");

    QTest::newRow("quoted with escapes") << QByteArray(R"("a\"b\\c\'d\n\t\a\b\f\r\v")")
                                         << PlistValue(QStringLiteral("a\"b\\c'd\n\t\a\b\f\r\v"));
    // An octal escape takes up to three digits: \101 is A, \0 ends at the next backslash, and \377
    // is 255, read as ÿ. The length 4 is given because the expected string holds a NUL.
    QTest::newRow("octal escapes") << QByteArray(R"("\101\0\377x")")
                                   << PlistValue(QStringView(u"A\0ÿx", 4).toString());
    // The two halves of a surrogate pair come from separate escapes and have to end up side by
    // side as one character.
    QTest::newRow("unicode escapes") << QByteArray(R"("\U00e9\u20AC\uD83D\uDE00")")
                                     << PlistValue(QStringLiteral("é€😀"));
    // The escape stops at the first character that is not a hex digit: 41 gives A, and z stays
    // text.
    QTest::newRow("short unicode escape") << QByteArray(R"("\u41z")") << PlistValue("Az");
    QTest::newRow("other escaped character") << QByteArray(R"("\q")") << PlistValue("q");
    QTest::newRow("single quotes") << QByteArray(R"('say "hi"')") << PlistValue("say \"hi\"");
    QTest::newRow("line break inside quotes") << QByteArray("\"a\nb\"") << PlistValue("a\nb");
    QTest::newRow("unquoted") << QByteArray("ab_$+/:.-9") << PlistValue("ab_$+/:.-9");
    // White space may stand between bytes but not inside one; "<0 f>" is refused in
    // textRejects_data().
    QTest::newRow("data") << QByteArray("<0fbd 77\n 00>") << PlistValue(QByteArray("\x0F\xBD\x77\x00", 4));
    QTest::newRow("empty data") << QByteArray("< >") << PlistValue(QByteArray());
    QTest::newRow("array with trailing comma") << QByteArray("( a, \"b\" , )") << PlistValue(Array{"a", "b"});
    QTest::newRow("empty array") << QByteArray("()") << PlistValue(Array{});
    // This form has no number type, so the bare 1 is the string "1".
    QTest::newRow("nested") << QByteArray("{ a = (1, { b = <00>; }); \"c d\" = {}; }")
                            << PlistValue(Dict{{"a", Array{"1", Dict{{"b", QByteArray(1, '\0')}}}},
                                               {"c d", Dict{}}});
    QTest::newRow("comments everywhere")
        << QByteArray("/* x */ { // y\n a /* z */ = b; // w\n } // end") << PlistValue(Dict{{"a", "b"}});
    QTest::newRow("comment markers inside quotes")
        << QByteArray(R"("/* not // a comment */")") << PlistValue("/* not // a comment */");
    // A key without "=" stands for itself as the value.
    QTest::newRow("shorthand inside braces") << QByteArray("{ a; }") << PlistValue(Dict{{"a", "a"}});
    QTest::newRow("duplicate key: later value, first position")
        << QByteArray("{ a = 1; b = 2; a = 3; }") << PlistValue(Dict{{"a", "3"}, {"b", "2"}});

    {
        // Large enough that duplicates are found through the key index rather than a scan.
        QByteArray text = "{";
        Dict expected;
        // Entry i is key k<i>, so a key's number is also its position in `expected`.
        for (int i = 0; i < 40; ++i) {
            text += QStringLiteral(" k%1 = %1;").arg(i).toLatin1();
            expected.append({QStringLiteral("k%1").arg(i), PlistValue(QString::number(i))});
        }
        // k3 and k39 replace an early entry and the last one in place, while k40 is new and has to
        // be appended, not matched to k4.
        text += " k3 = x; k39 = y; k40 = z; }";
        expected[3].second = "x";
        expected[39].second = "y";
        expected.append({QStringLiteral("k40"), PlistValue("z")});
        QTest::newRow("duplicate keys in a large dictionary") << text << PlistValue(expected);
    }

    // Pairs without outer braces form a dictionary, which is how .strings files are written.
    QTest::newRow("strings file") << QByteArray("/* c */\n\"k1\" = \"v1\";\n\"k2\" = \"v2\";\n")
                                  << PlistValue(Dict{{"k1", "v1"}, {"k2", "v2"}});
    QTest::newRow("strings file shorthand") << QByteArray("\"k\";") << PlistValue(Dict{{"k", "k"}});
    QTest::newRow("strings file unquoted keys")
        << QByteArray("A = B; C = \"D\";") << PlistValue(Dict{{"A", "B"}, {"C", "D"}});
    QTest::newRow("strings file with containers")
        << QByteArray("a = (x); b = { c = d; };")
        << PlistValue(Dict{{"a", Array{"x"}}, {"b", Dict{{"c", "d"}}}});
    // An empty text document is an empty dictionary, while empty input to the binary and XML
    // readers is refused.
    QTest::newRow("empty document") << QByteArray() << PlistValue(Dict{});
    QTest::newRow("only comments") << QByteArray(" // x\n/* y */\n") << PlistValue(Dict{});
    QTest::newRow("single string") << QByteArray(" \"just text\" ") << PlistValue("just text");

    const QString sample = QStringLiteral("\"é\" = \"😀\";");
    const PlistValue sampleValue(Dict{{QStringLiteral("é"), QStringLiteral("😀")}});
    QTest::newRow("utf-8 with BOM") << ("\xEF\xBB\xBF" + sample.toUtf8()) << sampleValue;
    QTest::newRow("utf-16le with BOM") << utf16(sample, false) << sampleValue;
    QTest::newRow("utf-16be with BOM") << utf16(sample, true) << sampleValue;
    // toUcs4() joins surrogate pairs, so the emoji becomes one four-byte unit, as UTF-32 demands.
    QByteArray utf32("\x00\x00\xFE\xFF", 4);
    for (char32_t c : sample.toUcs4())
        utf32 += bigEndian(c, 4);
    QTest::newRow("utf-32be with BOM") << utf32 << sampleValue;
    // The fallback works byte by byte, not for the whole text: E2 82 AC is valid and stays €,
    // while E9, C0 and AF are read as Latin-1.
    QTest::newRow("invalid utf-8 bytes read as latin-1")
        << QByteArray("\"caf\xE9 \xE2\x82\xAC \xC0\xAF\"") << PlistValue(QStringLiteral("café € À¯"));
}

void TestPlistReader::textValues()
{
    QFETCH(QByteArray, text);
    QFETCH(PlistValue, expected);
    PLIST_COMPARE(PlistReader::parseText(text), expected);
}

void TestPlistReader::textRejects_data()
{
    QTest::addColumn<QByteArray>("text");

    QTest::newRow("trailing garbage") << QByteArray("(a) b");
    QTest::newRow("two strings") << QByteArray("\"a\" \"b\"");
    QTest::newRow("unterminated string") << QByteArray("\"abc");
    QTest::newRow("unterminated escape") << QByteArray("\"abc\\");
    QTest::newRow("unterminated comment") << QByteArray("{ a = b; } /* x");
    // The semicolon is needed after the last entry as well.
    QTest::newRow("missing semicolon") << QByteArray("{ a = b }");
    QTest::newRow("strings file missing semicolon") << QByteArray("a = b");
    QTest::newRow("strings file with colon") << QByteArray("\"a\" : \"b\";");
    QTest::newRow("missing value") << QByteArray("{ a = ; }");
    QTest::newRow("key not a string") << QByteArray("{ (a) = b; }");
    QTest::newRow("unclosed dictionary") << QByteArray("{ a = b;");
    QTest::newRow("unclosed array") << QByteArray("(a, b");
    // Only a trailing comma is tolerated, as textValues_data() shows.
    QTest::newRow("leading comma") << QByteArray("(, a)");
    QTest::newRow("double comma") << QByteArray("(a,,b)");
    QTest::newRow("missing comma") << QByteArray("(a b)");
    QTest::newRow("odd hex digits") << QByteArray("<0fb>");
    QTest::newRow("space inside a byte") << QByteArray("<0 f>");
    QTest::newRow("not hex") << QByteArray("<0g>");
    QTest::newRow("unclosed data") << QByteArray("<00");
    QTest::newRow("character outside unquoted set") << QByteArray("a = b#;");
    // Octal 400 is 256, one more than a byte can hold.
    QTest::newRow("octal above 255") << QByteArray(R"("\400")");
    QTest::newRow("unicode escape without digits") << QByteArray(R"("\uxyz")");
    // Three bytes follow the mark, so half a unit is left over. The literal is split because the
    // hex escape would otherwise swallow the letter a.
    QTest::newRow("utf-16 of odd length") << QByteArray("\xFF\xFE"
                                                        "a\0b",
                                                        5);
    // 0x110000 is the first value past the end of Unicode.
    QTest::newRow("utf-32 beyond U+10FFFF") << QByteArray("\x00\x00\xFE\xFF\x00\x11\x00\x00", 8);
    QTest::newRow("NUL character") << QByteArray("a\0", 2);
}

void TestPlistReader::textRejects()
{
    QFETCH(QByteArray, text);
    const auto value = PlistReader::parseText(text);
    QVERIFY2(!value, qPrintable(describe(value)));
}

void TestPlistReader::depthLimit_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");

    const int limit = PlistReader::maxDepth;
    // The last accepted depth, the first refused one, and a depth that would strain the stack if
    // the limit were checked too late. All three encodings share the one limit.
    for (int depth : {limit, limit + 1, 100'000}) {
        const bool accepted = depth <= limit;
        QTest::addRow("binary %d", depth) << nestedBinary(depth) << accepted;
        QTest::addRow("xml %d", depth) << nestedXml(depth) << accepted;
        QTest::addRow("text %d", depth) << nestedText(depth) << accepted;
    }
}

void TestPlistReader::depthLimit()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    const auto value = PlistReader::parse(bytes);
    QCOMPARE(bool(value), accepted);
    if (accepted) {
        // Walks down to the scalar to show that no level was dropped. Only rows at the limit
        // itself are accepted, so the count is compared with maxDepth.
        int depth = 0;
        for (const PlistValue *v = &*value; v->isArray(); v = &v->toArray().first())
            ++depth;
        QCOMPARE(depth, PlistReader::maxDepth);
    }
}

// The bytes go to PlistReader::parse(), which has to find the encoding itself. An empty `expected`
// means the input must be refused.
void TestPlistReader::dispatch_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<std::optional<PlistValue>>("expected");

    QTest::newRow("binary") << singleObject(asciiObject("bin")) << std::optional<PlistValue>("bin");
    // As text this would be the unquoted string "bplist00junk"; a binary header never falls back.
    QTest::newRow("broken binary is not retried as text")
        << QByteArray("bplist00junk") << std::optional<PlistValue>();
    QTest::newRow("xml declaration") << QByteArray("<?xml version=\"1.0\"?><plist><string>x</string></plist>")
                                     << std::optional<PlistValue>("x");
    QTest::newRow("doctype first") << QByteArray("<!DOCTYPE plist><plist><integer>3</integer></plist>")
                                   << std::optional<PlistValue>(3);
    // The mark and the white space have to be skipped before the start of the document can tell
    // XML from text.
    QTest::newRow("plist after BOM and whitespace")
        << QByteArray("\xEF\xBB\xBF \n\t<plist><true/></plist>") << std::optional<PlistValue>(true);
    QTest::newRow("utf-16le xml with BOM")
        << utf16(
               QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist><string>ü</string></plist>"),
               false)
        << std::optional<PlistValue>(QStringLiteral("ü"));
    // With no XML declaration, only the byte-order mark tells how to read the first characters.
    QTest::newRow("utf-16be plist with BOM")
        << utf16(QStringLiteral("<plist><string>ü</string></plist>"), true)
        << std::optional<PlistValue>(QStringLiteral("ü"));
    QTest::newRow("broken xml is not retried as text")
        << QByteArray("<plist><true/>") << std::optional<PlistValue>();
    QTest::newRow("text") << QByteArray("{ a = b; }") << std::optional<PlistValue>(Dict{{"a", "b"}});
    // The mark alone says nothing about XML or text; here the decoded content leads to the text
    // reader.
    QTest::newRow("utf-16 text") << utf16(QStringLiteral("\"a\" = \"b\";"), false)
                                 << std::optional<PlistValue>(Dict{{"a", "b"}});
}

void TestPlistReader::dispatch()
{
    QFETCH(QByteArray, bytes);
    QFETCH(std::optional<PlistValue>, expected);
    if (expected) {
        PLIST_COMPARE(PlistReader::parse(bytes), *expected);
    } else {
        const auto value = PlistReader::parse(bytes);
        QVERIFY2(!value, qPrintable(describe(value)));
    }
}

void TestPlistReader::fixtures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("keyPath");                // empty: the whole document
    QTest::addColumn<std::optional<PlistValue>>("expected"); // nullopt: the file must be refused

    using V = std::optional<PlistValue>;
    // The file name is also the row name, so a failure names the file.
    auto row = [](const char *file, const QStringList &keyPath, const V &expected) {
        QTest::newRow(file) << QString::fromLatin1(file) << keyPath << expected;
    };
    // Binary
    row("plist/very-capable-app_Info.plist", {"CFBundleIdentifier"}, V("org.fastlane.very-capable-app"));
    row("plist/isignTestApp_Info.plist", {"CFBundleName"}, V("isignTestApp"));
    row("plist/storyboardc_Info.plist", {"UIStoryboardVersion"}, V(1));
    row("plist/libplist_off8bytes.bplist", {"A"}, V("B"));
    row("plist/ddplist_issue22-emoji.plist", {"emojiString"}, V(QStringLiteral("Test Test, 😰❔👍👎🔥")));
    row("plist/ddplist_infinity-binary.plist", {"b"}, V(-std::numeric_limits<double>::infinity()));
    row("plist/libplist_uid.bplist", {}, V(Dict{{"CF$UID", 7}}));
    // An empty dictionary is a successful read; the bare V() in the rows below means that the file
    // must be refused.
    row("strings/yolo_InfoPlist_binary.strings", {}, V(Dict{}));
    row("plist/libplist_recursion.bplist", {}, V());
    row("plist/libplist_malformed_dict.bplist", {}, V());
    // XML
    row("plist/emerge_thinned_Info.plist", {"MinimumOSVersion"}, V("15.0"));
    row("plist/emerge_app-thinning.plist",
        {"variants", "Apps/SizeTest-0BF6FD52-4C9B-4220-8A5E-6599C672793D.ipa", "sizeUncompressedApp"},
        V(268759));
    row("plist/isign_CodeResources", {"files", "Info.plist"},
        V(QByteArray::fromHex("c8183e96be3c818183bfb8ab833f02a3dd44d9cf")));
    row("plist/libplist_4.plist", {"Some Date"}, V(utc(2009, 2, 12, 22, 23)));
    row("plist/ddplist_test-xml-utf-16be-bom.plist", {"array"}, V(Array{true, false, 87, 3.14159}));
    row("strings/kraftstoff_de_Localizable.stringsdict",
        {"Imported %d car(s) with %d fuel event(s).", "cars", "one"}, V("Ein Fahrzeug"));
    // Text
    row("plist/libplist_o1.ostep", {"test"}, V(Array{"1", "1"}));
    row("plist/libplist_o2.ostep", {"Some String with Unicode entity"},
        V(QStringLiteral("Yeah check this: \u1234 !!!")));
    row("strings/libplist_test.strings", {"BAR"}, V("Foo"));
    row("strings/frameit_translations_utf8.strings", {"Multiple words working"},
        V("einlangesdeutshceswort mit Abstand"));
    row("strings/frameit_translations_utf16le.strings", {"Cancel"}, V("Abbrechen"));
    row("strings/frameit_translations_utf32be.strings", {"Cancel"}, V("Abbrechen"));
    row("strings/snapshot_de_Main.strings", {"acW-dT-cKf.title"}, V("Erster"));
    row("strings/kraftstoff_ja_Localizable.strings", {"Cancel"}, V(QStringLiteral("キャンセル")));
    row("strings/kraftstoff_fr_MainStoryboard.strings", {"6xE-Uc-v14.title"}, V(QStringLiteral("Véhicules")));
    row("strings/kraftstoff_ja_LaunchScreen.strings", {}, V(Dict{}));
    row("strings/ZLPhotoBrowser_ru_text.strings", {"cancel"}, V(QStringLiteral("Отмена")));
    row("strings/DKImagePickerController_ja_text.strings", {"permission.camera.title"},
        V(QStringLiteral("カメラへのアクセスを許可してください")));
    row("strings/rn_AccessibilityResources_Localizable_text.strings", {"unchecked"}, V("not checked"));
    row("strings/frameit_translations.bad_utf16be.strings", {}, V());
    row("plist/ddplist_github-issue73-4.plist", {}, V());
}

void TestPlistReader::fixtures()
{
    QFETCH(QString, file);
    QFETCH(QStringList, keyPath);
    QFETCH(std::optional<PlistValue>, expected);
    ZT_REQUIRE_FIXTURE(path, file);
    // `path` is declared by the macro above.
    const auto value = PlistReader::parse(TestSupport::readFile(path));
    if (!expected) {
        QVERIFY2(!value, qPrintable(describe(value)));
        // Needed, as `value` is empty on this branch and is dereferenced below.
        return;
    }
    QVERIFY(value);
    // Goes one dictionary deeper for each key and points into `value`, which has to stay alive and
    // unchanged. With an empty path it still points at the whole document.
    const PlistValue *found = &*value;
    for (const QString &key : keyPath) {
        found = found->find(key);
        // A missing key fails under its own name, before the null pointer could be used in the
        // next step.
        QVERIFY2(found, qPrintable(key));
    }
    PLIST_COMPARE(*found, *expected);
}

QTEST_GUILESS_MAIN(TestPlistReader)
#include "tst_plistreader.moc"
