#include "platform/LocalizedOrder.h"

#include <QCollator>
#include <QLocale>
#include <QtTest/QtTest>

#include <algorithm>

// The order must not depend on the locale for digits and case, so the shared cases run under the C locale
// and under real ones. The locale is switched with QLocale::setDefault, which is what "the user's locale"
// means to Qt; named locales need a collation backend that knows them (ICU), else they are skipped.
class TestLocalizedOrder : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void compare_data();
    void compare();
    void followsLocaleCollation();
    void sort_data();
    void sort();

private:
    static void useLocale(const QString &name);
};

namespace {

const QStringList testLocales{QStringLiteral("C"), QStringLiteral("de_DE"), QStringLiteral("en_US")};

bool hasLocaleAwareCollation()
{
    QCollator german(QLocale(QLocale::German, QLocale::Germany));
    return german.compare(QStringLiteral("\u00e4"), QStringLiteral("b")) < 0;
}

} // namespace

void TestLocalizedOrder::useLocale(const QString &name)
{
    if (name != QLatin1String("C") && !hasLocaleAwareCollation())
        QSKIP(qPrintable(
            QStringLiteral("no locale-aware collation available for %1 (Qt built without ICU?)").arg(name)));
    QLocale::setDefault(QLocale(name));
}

void TestLocalizedOrder::cleanup()
{
    QLocale::setDefault(QLocale::system());
}

void TestLocalizedOrder::compare_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected"); // sign

    struct Case {
        const char *name;
        QString a;
        QString b;
        int expected;
    };
    const QList<Case> cases{
        {"numbers by value", QStringLiteral("Icon2"), QStringLiteral("Icon10"), -1},
        {"numbers inside names", QStringLiteral("file 9.png"), QStringLiteral("file 10.png"), -1},
        {"several numbers", QStringLiteral("v1.2.10"), QStringLiteral("v1.2.9"), 1},
        {"beyond 64 bits", QStringLiteral("x99999999999999999999999"),
         QStringLiteral("x100000000000000000000000"), -1},
        {"same length numbers", QStringLiteral("x123456789012345678901"),
         QStringLiteral("x123456789012345678902"), -1},
        {"number before letter", QStringLiteral("10"), QStringLiteral("a"), -1},
        {"no number before a number", QStringLiteral("x"), QStringLiteral("x0"), -1},
        {"case ignored", QStringLiteral("a"), QStringLiteral("B"), -1},
        {"case ignored before numbers", QStringLiteral("A10b"), QStringLiteral("a2b"), 1},
        {"leading zeros break ties", QStringLiteral("x7"), QStringLiteral("x007"), -1},
        {"leading zeros only a tie-breaker", QStringLiteral("x007"), QStringLiteral("x8"), -1},
        {"zero with more zeros", QStringLiteral("x0"), QStringLiteral("x00"), -1},
        {"case ties by code point", QStringLiteral("Icon"), QStringLiteral("icon"), -1},
        {"identical", QStringLiteral("Icon10"), QStringLiteral("Icon10"), 0},
    };
    for (const QString &locale : testLocales) {
        for (const Case &c : cases)
            QTest::addRow("%s: %s", qPrintable(locale), c.name) << locale << c.a << c.b << c.expected;
    }
}

void TestLocalizedOrder::compare()
{
    QFETCH(QString, locale);
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    useLocale(locale);

    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    QCOMPARE(sign(LocalizedOrder::compare(a, b)), expected);
    QCOMPARE(sign(LocalizedOrder::compare(b, a)), -expected);
    QCOMPARE(LocalizedOrder::lessThan(a, b), expected < 0);
}

void TestLocalizedOrder::followsLocaleCollation()
{
    // C orders by code point (Ä after B); German puts Ä with A. A stale collator would give the C answer.
    const QString apple = QStringLiteral("\u00c4pfel 2");
    const QString pear = QStringLiteral("Birne 1");
    useLocale(QStringLiteral("C"));
    QVERIFY(LocalizedOrder::compare(apple, pear) > 0);
    useLocale(QStringLiteral("de_DE"));
    QVERIFY(LocalizedOrder::compare(apple, pear) < 0);
    // Punctuation against digits is the locale's call too, not forced by the digit handling.
    QVERIFY(LocalizedOrder::compare(QStringLiteral("a-1"), QStringLiteral("a1")) < 0);
}

void TestLocalizedOrder::sort_data()
{
    QTest::addColumn<QString>("locale");
    for (const QString &locale : testLocales)
        QTest::newRow(qPrintable(locale)) << locale;
}

void TestLocalizedOrder::sort()
{
    QFETCH(QString, locale);
    useLocale(locale);

    const QStringList expected{
        QStringLiteral("1.png"),      QStringLiteral("2.png"),       QStringLiteral("10.png"),
        QStringLiteral("a"),          QStringLiteral("B"),           QStringLiteral("File 9.png"),
        QStringLiteral("file 9.png"), QStringLiteral("file 10.png"), QStringLiteral("ICON"),
        QStringLiteral("Icon"),       QStringLiteral("icon"),        QStringLiteral("Icon2"),
        QStringLiteral("Icon10"),     QStringLiteral("x7"),          QStringLiteral("x07"),
        QStringLiteral("x007"),       QStringLiteral("x8"),
    };
    // Several starting orders must all give the same result: the order is total.
    QStringList names = expected;
    std::reverse(names.begin(), names.end());
    for (int round = 0; round < 3; ++round) {
        QStringList sorted = names;
        LocalizedOrder::sort(sorted);
        QCOMPARE(sorted, expected);
        std::rotate(names.begin(), names.begin() + 5, names.end());
    }
}

QTEST_GUILESS_MAIN(TestLocalizedOrder)
#include "tst_localizedorder.moc"
