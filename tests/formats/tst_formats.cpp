/*
 * Checks three conversions between values and text: byte counts to display strings, date-times to
 * and from one strict ISO 8601 form, and UUIDs to and from hyphenated hex. Qt Test runs a slot
 * once for each row that the slot's `_data` partner adds, and QFETCH picks the columns up by name,
 * so names and types must agree between the two. The accept and reject tables together draw the
 * border of what the parsers take. The tests share no state, so none depends on another having
 * run.
 */
#include "platform/ByteCount.h"
#include "platform/Iso8601.h"
#include "platform/UuidText.h"

#include <QtTest/QtTest>

#include <limits>

class TestFormats : public QObject {
    Q_OBJECT

private slots:
    void byteCount_data();
    void byteCount();
    void isoFormat_data();
    void isoFormat();
    void isoParseAccepts_data();
    void isoParseAccepts();
    void isoParseRejects_data();
    void isoParseRejects();
    void isoNowIsWholeSecondsUtc();
    void uuidCanonical();
    void uuidParseAccepts_data();
    void uuidParseAccepts();
    void uuidParseRejects_data();
    void uuidParseRejects();
};

void TestFormats::byteCount_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("expected");

    // The count itself becomes the row name, so a failing row shows its input at once.
    const auto row = [](qint64 bytes, const char *expected) {
        QTest::addRow("%lld", static_cast<long long>(bytes)) << bytes << QString::fromUtf8(expected);
    };
    row(0, "Zero KB");
    row(1, "1 byte");
    row(2, "2 bytes");
    // 999 is the last count shown in bytes. Units step by 1,000, not 1,024, which is why the next
    // row already reads 1 KB.
    row(999, "999 bytes");
    row(1'000, "1 KB");
    row(1'499, "1 KB");
    row(1'500, "2 KB"); // half rounds up
    row(2'048, "2 KB");
    row(12'345, "12 KB");
    row(999'499, "999 KB");
    row(999'500, "1 MB"); // rounds to 1,000 KB: shown in the next unit
    row(999'999, "1 MB");
    row(1'000'000, "1 MB");
    // MB keeps one decimal: 1,049,999 is 1.049999, which rounds to 1.0 and loses its zero, while
    // one byte more is 1.05 and rounds up to 1.1.
    row(1'049'999, "1 MB");
    row(1'050'000, "1.1 MB");
    row(1'500'000, "1.5 MB");
    row(999'949'999, "999.9 MB");
    // 999.95 MB would round to 1,000.0 MB, so the unit has to be chosen after rounding.
    row(999'950'000, "1 GB");
    row(1'004'999'999, "1 GB");
    // From GB on there are two decimals. The double nearest to 1.005 lies just below it, so
    // rounding a floating-point quotient would print 1 GB here.
    row(1'005'000'000, "1.01 GB");
    row(1'100'000'000, "1.1 GB"); // trailing zero dropped
    row(1'234'567'890, "1.23 GB");
    row(999'995'000'000, "1 TB");
    row(2'500'000'000'000, "2.5 TB");
    row(1'234'000'000'000'000, "1.23 PB");
    row(1'000'000'000'000'000'000, "1 EB");
    row(std::numeric_limits<qint64>::max(), "9.22 EB");
    // Negative counts: the magnitude with a minus sign.
    row(-1, "-1 byte");
    row(-999, "-999 bytes");
    row(-2'048, "-2 KB");
    row(-1'500'000, "-1.5 MB");
    // The minimum has no positive counterpart in qint64, so its magnitude cannot be had by
    // negating it in that type.
    row(std::numeric_limits<qint64>::min(), "-9.22 EB");
}

void TestFormats::byteCount()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, expected);
    QCOMPARE(ByteCount::format(bytes), expected);
}

void TestFormats::isoFormat_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QString>("expected");

    QTest::newRow("utc") << QDateTime(QDate(2025, 3, 1), QTime(10, 20, 30), Qt::UTC)
                         << QStringLiteral("2025-03-01T10:20:30Z");
    // Rounding .999 up would carry through every field and print 2026-01-01T00:00:00Z.
    QTest::newRow("fraction dropped, not rounded")
        << QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59, 999), Qt::UTC)
        << QStringLiteral("2025-12-31T23:59:59Z");
    // 00:30 at one hour east of UTC is 23:30 the day before, so the conversion changes the year as
    // well.
    QTest::newRow("offset converted to UTC")
        << QDateTime(QDate(2025, 1, 1), QTime(0, 30), Qt::OffsetFromUTC, 3600)
        << QStringLiteral("2024-12-31T23:30:00Z");
    QTest::newRow("year padded") << QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC)
                                 << QStringLiteral("0001-01-01T00:00:00Z");
    // An invalid date-time gives an empty string. QString() equals any empty string, so this does
    // not tell null from empty.
    QTest::newRow("invalid") << QDateTime() << QString();
}

void TestFormats::isoFormat()
{
    QFETCH(QDateTime, when);
    QFETCH(QString, expected);
    QCOMPARE(Iso8601::format(when), expected);
}

void TestFormats::isoParseAccepts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");

    QTest::newRow("plain") << QStringLiteral("2025-03-01T10:20:30Z")
                           << QDateTime(QDate(2025, 3, 1), QTime(10, 20, 30), Qt::UTC);
    QTest::newRow("leap day") << QStringLiteral("2024-02-29T23:59:59Z")
                              << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59), Qt::UTC);
    QTest::newRow("first year") << QStringLiteral("0001-01-01T00:00:00Z")
                                << QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("last year") << QStringLiteral("9999-12-31T23:59:59Z")
                               << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59), Qt::UTC);
}

void TestFormats::isoParseAccepts()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);

    const std::optional<QDateTime> parsed = Iso8601::parseStrict(text);
    QVERIFY(parsed.has_value());
    QCOMPARE(*parsed, expected);
    // QDateTime compares instants, so a local-time result for the same moment would pass the
    // comparison above; the time spec needs its own check.
    QCOMPARE(parsed->timeSpec(), Qt::UTC);
    QCOMPARE(Iso8601::format(*parsed), text);
}

void TestFormats::isoParseRejects_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << QString();
    QTest::newRow("fraction") << QStringLiteral("2025-03-01T10:20:30.250Z");
    QTest::newRow("offset") << QStringLiteral("2025-03-01T10:20:30+00:00");
    QTest::newRow("no zone") << QStringLiteral("2025-03-01T10:20:30");
    QTest::newRow("lower-case t") << QStringLiteral("2025-03-01t10:20:30Z");
    QTest::newRow("lower-case z") << QStringLiteral("2025-03-01T10:20:30z");
    QTest::newRow("space for T") << QStringLiteral("2025-03-01 10:20:30Z");
    QTest::newRow("leading space") << QStringLiteral(" 2025-03-01T10:20:30Z");
    QTest::newRow("trailing space") << QStringLiteral("2025-03-01T10:20:30Z ");
    QTest::newRow("short month") << QStringLiteral("2025-3-01T10:20:30Z");
    // The sign takes the place of a digit, so the length is still right, and a number conversion
    // that allows signs would read the year 25.
    QTest::newRow("signed year") << QStringLiteral("+025-03-01T10:20:30Z");
    QTest::newRow("no seconds") << QStringLiteral("2025-03-01T10:20Z");
    QTest::newRow("not a leap year") << QStringLiteral("2023-02-29T10:20:30Z");
    QTest::newRow("month 13") << QStringLiteral("2025-13-01T10:20:30Z");
    QTest::newRow("month 0") << QStringLiteral("2025-00-01T10:20:30Z");
    QTest::newRow("day 0") << QStringLiteral("2025-03-00T10:20:30Z");
    QTest::newRow("April 31") << QStringLiteral("2025-04-31T10:20:30Z");
    QTest::newRow("hour 24") << QStringLiteral("2025-03-01T24:00:00Z");
    QTest::newRow("minute 60") << QStringLiteral("2025-03-01T10:60:30Z");
    // Second 60 is refused even on a date that really had a leap second, as QTime cannot hold it.
    QTest::newRow("leap second") << QStringLiteral("2016-12-31T23:59:60Z");
    QTest::newRow("year 0") << QStringLiteral("0000-01-01T00:00:00Z");
    // QChar::isDigit() is true for this character, so the parser has to test for ASCII digits.
    QTest::newRow("non-ASCII digit") << QStringLiteral("2025-03-0\u0661T10:20:30Z"); // ARABIC-INDIC ONE
}

void TestFormats::isoParseRejects()
{
    QFETCH(QString, text);
    QVERIFY(!Iso8601::parseStrict(text).has_value());
}

void TestFormats::isoNowIsWholeSecondsUtc()
{
    // The clock is read on both sides of the call, so the test also holds when a second ticks over
    // in between.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QDateTime now = Iso8601::nowWholeSeconds();
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QCOMPARE(now.timeSpec(), Qt::UTC);
    QCOMPARE(now.toMSecsSinceEpoch() % 1000, 0);
    QVERIFY(now.toSecsSinceEpoch() >= before && now.toSecsSinceEpoch() <= after);
}

void TestFormats::uuidCanonical()
{
    const QUuid uuid = QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f3}"));
    QCOMPARE(UuidText::canonical(uuid), QStringLiteral("0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3"));
    // A null UUID is written out as zeros, not as an empty string.
    QCOMPARE(UuidText::canonical(QUuid()), QStringLiteral("00000000-0000-0000-0000-000000000000"));
}

void TestFormats::uuidParseAccepts_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("upper") << QStringLiteral("0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3");
    QTest::newRow("lower") << QStringLiteral("0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f3");
    QTest::newRow("mixed") << QStringLiteral("0a1B2c3D-4e5F-6a7B-8c9D-aEbFc0D1e2F3");
}

void TestFormats::uuidParseAccepts()
{
    QFETCH(QString, text);
    const std::optional<QUuid> uuid = UuidText::parse(text);
    QVERIFY(uuid.has_value());
    // The expected value comes from QUuid's own reader, so it does not lean on the parser under
    // test.
    QCOMPARE(*uuid, QUuid::fromString(QStringLiteral("{0a1b2c3d-4e5f-6a7b-8c9d-aebfc0d1e2f3}")));
}

void TestFormats::uuidParseRejects_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    // QUuid::fromString() takes this braced form, as uuidCanonical() shows; UuidText::parse() is
    // stricter.
    QTest::newRow("braces") << QStringLiteral("{0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3}");
    QTest::newRow("no hyphens") << QStringLiteral("0A1B2C3D4E5F6A7B8C9DAEBFC0D1E2F3");
    // Still 36 characters with 32 digits and four hyphens: only the hyphen positions are wrong.
    QTest::newRow("hyphen moved") << QStringLiteral("0A1B2C3-D4E5F-6A7B-8C9D-AEBFC0D1E2F3");
    QTest::newRow("not hex") << QStringLiteral("0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2FG");
    QTest::newRow("too short") << QStringLiteral("0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F");
    QTest::newRow("too long") << QStringLiteral("0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F30");
    // The last digit is left off to make room for the space, so the length of 36 cannot give the
    // row away.
    QTest::newRow("leading space") << QStringLiteral(" 0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F");
    QTest::newRow("urn") << QStringLiteral("urn:uuid:0A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3");
    QTest::newRow("fullwidth digit") << QStringLiteral("\uFF10A1B2C3D-4E5F-6A7B-8C9D-AEBFC0D1E2F3");
}

void TestFormats::uuidParseRejects()
{
    QFETCH(QString, text);
    QVERIFY(!UuidText::parse(text).has_value());
}

// No test needs a window system, so a core application is enough. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestFormats)
#include "tst_formats.moc"
