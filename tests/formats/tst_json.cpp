/*
 * Checks that JSON text is parsed strictly, scanned consistently and written in one fixed form.
 * Tables of texts fix what Json::parse takes and which error it reports, and JsonScan::scan is
 * then held to the same verdict on a longer list. The writer is compared byte for byte in its
 * compact and pretty styles, and a round trip feeds its output back to the parser. As the expected
 * output is exact, a change in spacing, key order, escaping or number format shows up here.
 */
#include "formats/Json.h"
#include "formats/JsonScan.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest/QtTest>

#include <limits>

class TestJson : public QObject {
    Q_OBJECT

private slots:
    void parseAcceptsAnyValue_data();
    void parseAcceptsAnyValue();
    void parseRejects_data();
    void parseRejects();
    void parseKeepsLargeIntegersExact();
    void scanAgreesWithParse();
    void scanSeesTopLevelKeys();
    void write_data();
    void write();
    void writeSortsKeysByCodePoint();
    void roundTrip_data();
    void roundTrip();
};

void TestJson::parseAcceptsAnyValue_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QJsonValue>("expected");

    QTest::newRow("integer") << QByteArray("42") << QJsonValue(42);
    QTest::newRow("negative real") << QByteArray("-1.5e2") << QJsonValue(-150.0);
    QTest::newRow("string") << QByteArray("\"a\\/b\\u00e9\"") << QJsonValue(QStringLiteral("a/b\u00e9"));
    QTest::newRow("null") << QByteArray("null") << QJsonValue(QJsonValue::Null);
    QTest::newRow("false") << QByteArray("false") << QJsonValue(false);
    QTest::newRow("surrounding whitespace") << QByteArray(" \r\n\t true \n") << QJsonValue(true);
    QTest::newRow("array") << QByteArray("[1,[\"x\"],{}]")
                           << QJsonValue(QJsonArray{1, QJsonArray{QStringLiteral("x")}, QJsonObject{}});
    QTest::newRow("object") << QByteArray("{\"a\":{\"b\":null}}")
                            << QJsonValue(
                                   QJsonObject{{QStringLiteral("a"),
                                                QJsonObject{{QStringLiteral("b"), QJsonValue::Null}}}});
    // Brackets inside a string are content. The same characters without the quotes are refused in
    // parseRejects_data().
    QTest::newRow("string holding brackets")
        << QByteArray("\"1],[2\"") << QJsonValue(QStringLiteral("1],[2"));
}

void TestJson::parseAcceptsAnyValue()
{
    QFETCH(QByteArray, text);
    QFETCH(QJsonValue, expected);

    QString error;
    const std::optional<QJsonValue> value = Json::parse(text, &error);
    // The parser's own message is shown on failure, and the test stops here before an empty
    // optional could be dereferenced.
    QVERIFY2(value.has_value(), qPrintable(error));
    QCOMPARE(*value, expected);
}

void TestJson::parseRejects_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("errorPart"); // empty: any non-empty message

    // A scalar followed by more text must not pass, whatever the text does to brackets.
    QTest::newRow("closing bracket after scalar")
        << QByteArray("1],[2") << QStringLiteral("unexpected text after the value at offset 1");
    QTest::newRow("two values") << QByteArray("1,2")
                                << QStringLiteral("unexpected text after the value at offset 1");
    // Offsets count bytes from 0 and point at the first extra character, not at the space before
    // it: in "1 2" that is 2.
    QTest::newRow("two scalars") << QByteArray("1 2") << QStringLiteral("after the value at offset 2");
    QTest::newRow("trailing comma") << QByteArray("1,") << QStringLiteral("after the value at offset 1");
    // The bytes are space, quote, a, backslash, quote, quote, x. The quote at 4 is escaped, the
    // one at 5 ends the string, so the extra text starts at 6.
    QTest::newRow("string then text")
        << QByteArray(" \"a\\\"\"x") << QStringLiteral("after the value at offset 6");
    QTest::newRow("value after array") << QByteArray("[1] ,2") << QStringLiteral("at offset 4");
    QTest::newRow("extra closing bracket") << QByteArray("[1]]") << QStringLiteral("at offset 3");
    QTest::newRow("stray closing bracket")
        << QByteArray(" ]") << QStringLiteral("unexpected ']' at offset 1");
    QTest::newRow("empty") << QByteArray("") << QStringLiteral("no JSON value");
    QTest::newRow("whitespace only") << QByteArray(" \n ") << QStringLiteral("no JSON value");
    QTest::newRow("unterminated array") << QByteArray("[1,2") << QStringLiteral("at the end of the text");
    QTest::newRow("unterminated string") << QByteArray("\"abc") << QStringLiteral("at the end of the text");
    // With an empty errorPart the wording is left open; parseRejects() then asks only for some
    // message.
    QTest::newRow("bad literal") << QByteArray("tru") << QString();
    QTest::newRow("NaN") << QByteArray("NaN") << QString();
    QTest::newRow("trailing comma in object") << QByteArray("{\"a\":1,}") << QString();
    // 0xC3 opens a two-byte sequence, and the closing quote is not a continuation byte.
    QTest::newRow("invalid UTF-8") << QByteArray("\"\xc3\"") << QString();
    // Leading white space is counted in the offset, so the word starts at 2.
    QTest::newRow("bare word") << QByteArray("  hello") << QStringLiteral("at offset 2");
}

void TestJson::parseRejects()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, errorPart);

    QString error;
    QVERIFY(!Json::parse(text, &error).has_value());
    QVERIFY(!error.isEmpty());
    if (!errorPart.isEmpty())
        QVERIFY2(error.contains(errorPart), qPrintable(error));
    QVERIFY(!Json::parse(text).has_value()); // no error pointer
}

// Only agreement is checked, so a new text needs no expected verdict; parseAcceptsAnyValue() and
// parseRejects() fix the verdict for many of the same texts. The last three entries nest 1,024,
// 1,025 and again 1,024 levels deep, the third with an object as its outermost level, so a nesting
// limit has to fall at the same depth in both functions and count objects like arrays.
void TestJson::scanAgreesWithParse()
{
    // Whatever the parser takes the scan takes, and nothing else: the classification relies on it.
    const QList<QByteArray> texts = {
        "42",
        "-0",
        "-1.5e2",
        "1E+3",
        "\"a\\/b\\u00e9\"",
        "null",
        " \r\n\t true \n",
        "[1,[\"x\"],{}]",
        "{\"a\":{\"b\":null}}",
        "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"",
        "\"\\ud800\"",
        "{\"a\":1,\"a\":2}",
        "1],[2",
        "1,2",
        "1 2",
        "[1]]",
        " ]",
        "",
        " \n ",
        "[1,2",
        "\"abc",
        "tru",
        "NaN",
        "{\"a\":1,}",
        "01",
        "-",
        "1.",
        "1e",
        ".5",
        "+1",
        "[1,]",
        "{\"a\" 1}",
        "{1:2}",
        "\"\\x\"",
        "\"\\u12\"",
        "\"tab\there\"",
        "\"\xc3\"",
        "\"\xc0\x80\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xff\"",
        "[\"a\" \"b\"]",
        "{\"k\":[1,{\"x\":\"]\"}]}",
        "\xef\xbb\xbf{}",
        "[1e400]",
        "\"raw\ttab\"",
        "\"\x01\"",
        "\"\\\xc3\xa9\"",
        "\"\\\xff\"",
        "[.5]",
        "[.]",
        "[x]",
        "[.e1]",
        "[1.e5]",
        "[-.5]",
        "[1.]",
        "[-]",
        "[-e5]",
        "[1e+]",
        "[1e-400]",
        "[-]",
        "[0.0000000000000000000000000000001e-300]",
        QByteArray(1024, '[') + QByteArray(1024, ']'),
        QByteArray(1025, '[') + QByteArray(1025, ']'),
        QByteArray("{\"a\":") + QByteArray(1023, '[') + QByteArray(1023, ']') + "}",
    };
    // The text is cut to 60 bytes for the message, as the nested entries run to about 2,000
    // brackets.
    for (const QByteArray &text : texts)
        QVERIFY2(JsonScan::scan(text).valid == Json::parse(text).has_value(), text.left(60).constData());
}

void TestJson::scanSeesTopLevelKeys()
{
    const JsonScan::Shape shape =
        JsonScan::scan(R"({"v":"5.7","fr":30,"assets":[{"layers":1}],"lay\u0065rs":[],"n":null})");
    QVERIFY(shape.valid && shape.object);
    // Each key maps to the first character of its value, which is enough to tell its kind: 30
    // gives '3', null gives 'n', an array gives '['.
    const QHash<QString, char> expected{
        {"v", '"'}, {"fr", '3'}, {"assets", '['}, {"layers", '['}, {"n", 'n'}};
    QCOMPARE(shape.keys, expected);
    // What counts is the outermost value: an array that holds an object is not an object.
    QVERIFY(!JsonScan::scan("[{\"a\":1}]").object);
    // The second argument caps how many keys are recorded: three keys with a cap of 2 leave two.
    QCOMPARE(JsonScan::scan("{\"a\":1,\"b\":2,\"c\":3}", 2).keys.size(), 2);
}

void TestJson::parseKeepsLargeIntegersExact()
{
    // 2^53 + 1 has no double of its own.
    const std::optional<QJsonValue> value = Json::parse("9007199254740993");
    QVERIFY(value.has_value());
    // A detour through double would give 9007199254740992, one less. The next check holds the
    // writer to the same exactness.
    QCOMPARE(value->toInteger(), Q_INT64_C(9007199254740993));
    QCOMPARE(Json::write(*value, false), QByteArray("9007199254740993"));
}

void TestJson::write_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QByteArray>("compact");
    QTest::addColumn<QByteArray>("pretty");

    // The keys are given out of order on both levels, while the expected texts have them sorted on
    // both.
    const QJsonObject nested{
        {QStringLiteral("b"),
         QJsonArray{1, QJsonObject{{QStringLiteral("z"), true}, {QStringLiteral("y"), false}}}},
        {QStringLiteral("a"), QJsonObject{}},
        {QStringLiteral("c"), QJsonArray{}},
    };
    // Pretty output indents by two spaces, puts a space on each side of the colon, keeps empty
    // containers on one line and ends without a line break.
    QTest::newRow("nested") << QJsonValue(nested)
                            << QByteArray(R"({"a":{},"b":[1,{"y":false,"z":true}],"c":[]})")
                            << QByteArray("{\n"
                                          "  \"a\" : {},\n"
                                          "  \"b\" : [\n"
                                          "    1,\n"
                                          "    {\n"
                                          "      \"y\" : false,\n"
                                          "      \"z\" : true\n"
                                          "    }\n"
                                          "  ],\n"
                                          "  \"c\" : []\n"
                                          "}");
    QTest::newRow("empty array") << QJsonValue(QJsonArray{}) << QByteArray("[]") << QByteArray("[]");
    QTest::newRow("empty object") << QJsonValue(QJsonObject{}) << QByteArray("{}") << QByteArray("{}");
    QTest::newRow("array of strings") << QJsonValue(QJsonArray{QStringLiteral("x"), QStringLiteral("y")})
                                      << QByteArray(R"(["x","y"])") << QByteArray("[\n  \"x\",\n  \"y\"\n]");

    // Quote, backslash, slash and characters below 0x20 are escaped, with the short form where one
    // exists and lower-case hex otherwise. U+007F, U+2028 and the rest of Unicode go out as plain
    // UTF-8.
    const QString escapable = QStringLiteral("a/b\"c\\d\b\f\n\r\t") + QChar(0x01) + QChar(0x1f) +
                              QChar(0x7f) + QStringLiteral("\u00e9\u2028\U0001F600");
    const QByteArray escapedText =
        "\"a\\/b\\\"c\\\\d\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\xe2\x80\xa8\xf0\x9f\x98\x80\"";
    QTest::newRow("escapes") << QJsonValue(escapable) << escapedText << escapedText;
    QTest::newRow("escaped key") << QJsonValue(QJsonObject{{QStringLiteral("a/b"), 1}})
                                 << QByteArray(R"({"a\/b":1})") << QByteArray("{\n  \"a\\/b\" : 1\n}");

    // Both styles must give the same text for a scalar, so one expected value fills both columns.
    const auto number = [](const char *name, const QJsonValue &value, const QByteArray &text) {
        QTest::newRow(name) << value << text << text;
    };
    number("zero", QJsonValue(0), "0");
    number("negative integer", QJsonValue(-5), "-5");
    number("integral double", QJsonValue(3.0), "3");
    // The sign of a negative zero is lost on writing, and an integral double carries no ".0".
    number("negative zero", QJsonValue(-0.0), "0");
    // This is 2^52 + 1, which a double holds exactly, so all sixteen digits have to be written.
    number("large integral double", QJsonValue(4503599627370497.0), "4503599627370497");
    number("qint64 max", QJsonValue(std::numeric_limits<qint64>::max()), "9223372036854775807");
    number("qint64 min", QJsonValue(std::numeric_limits<qint64>::min()), "-9223372036854775808");
    // 1e21 is past the qint64 range of about 9.22e18, so it cannot be written through an integer
    // and takes the exponent form.
    number("beyond qint64", QJsonValue(1e21), "1e+21");
    number("one tenth", QJsonValue(0.1), "0.1");
    // Sixteen digits are enough to read the same double back; more would only add noise.
    number("shortest form", QJsonValue(1.0 / 3.0), "0.3333333333333333");
    number("small", QJsonValue(1e-7), "1e-07");
    number("fraction", QJsonValue(-123456.789), "-123456.789");
    // JSON has no notation for infinity, so it becomes null and does not come back as a number.
    number("not finite", QJsonValue(std::numeric_limits<double>::infinity()), "null");
    number("null", QJsonValue(QJsonValue::Null), "null");
}

void TestJson::write()
{
    QFETCH(QJsonValue, value);
    QFETCH(QByteArray, compact);
    QFETCH(QByteArray, pretty);

    QCOMPARE(Json::write(value, false), compact);
    QCOMPARE(Json::write(value, true), pretty);
}

void TestJson::writeSortsKeysByCodePoint()
{
    // UTF-16 order would put U+1F600 (a surrogate pair starting 0xD83D) before U+FF61; code points do not.
    // Upper-case letters come before lower-case ones.
    const QJsonObject object{{QStringLiteral("\U0001F600"), 1},
                             {QStringLiteral("\uFF61"), 2},
                             {QStringLiteral("b"), 3},
                             {QStringLiteral("B"), 4},
                             {QStringLiteral("a"), 5}};
    // EF BD A1 is U+FF61 and F0 9F 98 80 is U+1F600. UTF-8 bytes sort in code point order, so the
    // expected text can be checked by eye.
    QCOMPARE(Json::write(object, false),
             QByteArray("{\"B\":4,\"a\":5,\"b\":3,\"\xef\xbd\xa1\":2,\"\xf0\x9f\x98\x80\":1}"));
}

void TestJson::roundTrip_data()
{
    QTest::addColumn<bool>("pretty");
    QTest::newRow("compact") << false;
    QTest::newRow("pretty") << true;
}

void TestJson::roundTrip()
{
    QFETCH(bool, pretty);

    // All 32 control characters go into one string, NUL included. QString counts its length, so
    // the NUL does not cut the string short.
    QString controls;
    for (char16_t c = 0; c < 0x20; ++c)
        controls.append(QChar(c));
    const QJsonValue value(QJsonArray{
        QJsonObject{
            {QStringLiteral("controls"), controls},
            {QStringLiteral("path"), QStringLiteral("/var/\"x\"\\y")},
            {QStringLiteral("list"), QJsonArray{1.25, -7, QJsonValue::Null, QJsonArray{}, QJsonObject{}}}},
        QStringLiteral("\u00fc\U0001F600"),
        false,
    });
    // Values are compared, not texts, so the white space of the pretty style must leave no trace
    // in what is read back.
    const std::optional<QJsonValue> back = Json::parse(Json::write(value, pretty));
    QVERIFY(back.has_value());
    QCOMPARE(*back, value);
}

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
