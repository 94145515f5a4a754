#include "engine/FolderBundle.h"
#include "engine/HostScanner.h"

#include "formats/PlistWriter.h"

#include "TestSupport.h"

#include <QTemporaryDir>
#include <QtTest/QtTest>

namespace {

// findUrls adds its matches to a list owned by the caller. Latin-1 maps each byte to one
// character, so a stray non-ASCII byte in a match would be visible in the comparison and not be
// replaced.
QStringList matchesIn(const QByteArray &text)
{
    QList<QByteArray> found;
    HostScanner::findUrls(text, found);
    QStringList out;
    for (const QByteArray &m : found)
        out.append(QString::fromLatin1(m));
    return out;
}

} // namespace

class TestHostScanner : public QObject {
    Q_OBJECT

private slots:
    void pattern_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("matches");
        QTest::newRow("plain") << QByteArray("see https://a.example.com/x?y=1#z here")
                               << QStringList{"https://a.example.com/x?y=1#z"};
        // The search is case-sensitive for the scheme, so neither spelling here is found.
        QTest::newRow("upper-case scheme not found")
            << QByteArray("HTTP://a.example.com Https://b.example.com") << QStringList{};
        // A comma may occur inside a URL, so two addresses joined by one come out as a single
        // match.
        QTest::newRow("adjacent") << QByteArray("http://a.com,http://b.com")
                                  << QStringList{"http://a.com,http://b.com"};
        // A double quote ends a match but a single quote does not, so the second match keeps its
        // closing quote. Removing it is left to tidy.
        QTest::newRow("quote ends") << QByteArray("\"http://a.com\" 'http://b.com'")
                                    << QStringList{"http://a.com", "http://b.com'"};
        // At least one more character must follow the two slashes.
        QTest::newRow("scheme only") << QByteArray("http:// https://") << QStringList{};
        QTest::newRow("httpss") << QByteArray("httpss://x.com http:x.com") << QStringList{};
        // The first byte of the two-byte letter ends the match; everything after it is lost,
        // including ".com".
        QTest::newRow("non-ascii ends") << QByteArray("http://b\xc3\xbc.com") << QStringList{"http://b"};
        QTest::newRow("brackets and percent")
            << QByteArray("http://[::1]:80/%20a") << QStringList{"http://[::1]:80/%20a"};
        // A match may start in the middle of a word, and a single character after the slashes is
        // enough.
        QTest::newRow("at end of text") << QByteArray("xhttp://e") << QStringList{"http://e"};
    }

    void pattern()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, matches);
        QCOMPARE(matchesIn(text), matches);
    }

    void tidy_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("tidied"); // "-" for nothing
        QTest::newRow("paren and comma") << "https://a.com/x),"
                                         << "https://a.com/x";
        // A full stop is not among the trimmed characters, unlike the closing brackets, commas,
        // semicolons and quotes in the other rows.
        QTest::newRow("full stop kept") << "https://a.com/x."
                                        << "https://a.com/x.";
        QTest::newRow("all trailing") << "http://a.com;,)]}>'\""
                                      << "http://a.com";
        QTest::newRow("399 characters") << "http://" + QString(392, 'a') << "http://" + QString(392, 'a');
        QTest::newRow("400 characters") << "http://" + QString(393, 'a') << "-";
    }

    void tidy()
    {
        QFETCH(QString, raw);
        QFETCH(QString, tidied);
        const auto result = HostScanner::tidy(raw);
        QCOMPARE(result.value_or("-"), tidied);
    }

    void hosts_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("host"); // "-" for none
        // The host keeps the upper and lower case of the input.
        QTest::newRow("simple") << "https://Api.Example.com/v1"
                                << "Api.Example.com";
        QTest::newRow("port and user") << "http://user:pw@host.example:8080/x"
                                       << "host.example";
        // The square brackets belong to the URL syntax and are not part of the host.
        QTest::newRow("ipv6") << "http://[::1]:80/"
                              << "::1";
        QTest::newRow("query only") << "http://h.example?x=1"
                                    << "h.example";
        QTest::newRow("empty host") << "http:///path"
                                    << "-";
        // A URL that breaks the syntax anywhere gives no host at all. In this row and the two
        // below the host itself is well formed, and the fault lies in the port or the path.
        QTest::newRow("bad port") << "http://h.example:abc/"
                                  << "-";
        QTest::newRow("bad escape") << "http://h.example/%zz"
                                    << "-";
        QTest::newRow("bracket in path") << "http://h.example/a[1]"
                                         << "-";
    }

    void hosts()
    {
        QFETCH(QString, url);
        QFETCH(QString, host);
        QCOMPARE(HostScanner::hostOf(url).value_or("-"), host);
    }

    // The first spelling seen is the one that stays: "A.com" wins over the later "a.COM". Empty
    // entries are dropped.
    void uniqueIgnoresCase()
    {
        QCOMPARE(HostScanner::unique({"A.com", "", "a.COM", "b", "B"}), (QStringList{"A.com", "b"}));
    }

    // Strings are collected from nested arrays and dictionaries in the order they are met. Keys,
    // numbers, booleans and data are passed over, even where a key or the data looks like a URL.
    void flattenSkipsKeysAndNonStrings()
    {
        const PlistValue value(PlistValue::Dictionary{
            {"http://key.example", "v1"},
            {"b", PlistValue::Array{"v2", 3, true, PlistValue::Dictionary{{"c", "v3"}}}},
            {"d", QByteArray("http://data.example")}});
        QCOMPARE(HostScanner::flatten(value), (QStringList{"v1", "v2", "v3"}));
    }

    void scanSelectsFilesAndCleansUp()
    {
        QTemporaryDir dir;
        const QString app = dir.filePath("S.app");
        const auto put = [&](const QString &rel, const QByteArray &bytes) {
            QVERIFY(TestSupport::writeFile(app + '/' + rel, bytes));
        };
        put("a.json", "{\"u\": \"(https://one.example.com/a),\", \"v\": \"https://ONE.example.com/A\"}");
        // The extension is compared without case. The list is read as a property list, so the URL
        // in the key is not reported.
        put("b.PLIST", PlistWriter::toXml(PlistValue(PlistValue::Dictionary{
                           {"https://inkey.example.com", "https://two.example.com/p?q=1"}})));
        // A file that does not parse as a property list is still searched as plain text.
        put("GoogleService-Info.plist", "not a property list https://three.example.com/");
        put("Foo.strings", "\"k\" = \"https://never.example.com\";");
        put("web/app.config", "https://four.example.com");
        // Only the third URL survives. The second has a host that is not ignored but an ignored
        // domain in its path, so the filter looks at more than the host.
        put("noise.txt",
            "https://www.apple.com/x https://cdn.example.com/github.com/y https://five.example.com");
        put("dir.json/inner.bin", "https://six.example.com");
        // The byte E9 alone is not valid UTF-8; such a file is scanned all the same, and the byte
        // ends the URL.
        put("latin1.txt", "caf\xe9 http://seven.example.com\xe9");
        const FolderBundle bundle(app);
        const auto result = HostScanner::scanHosts(bundle, bundle.list());
        // Files in name order (upper case first); the folder named like a JSON file and Foo.strings are
        // skipped.
        QCOMPARE(result.urls, (QStringList{"https://three.example.com/", "https://one.example.com/a",
                                           "https://two.example.com/p?q=1", "http://seven.example.com",
                                           "https://five.example.com", "https://four.example.com"}));
        QCOMPARE(result.hosts, (QStringList{"three.example.com", "one.example.com", "two.example.com",
                                            "seven.example.com", "five.example.com", "four.example.com"}));
    }

    void capsOnFilesUrlsAndSize()
    {
        QTemporaryDir dir;
        const QString app = dir.filePath("C.app");
        // 41 distinct URLs: 40 listed, 41 hosts.
        QByteArray many;
        for (int i = 0; i < 41; ++i)
            many += QStringLiteral("https://u%1.example.com/\n").arg(i).toUtf8();
        QVERIFY(TestSupport::writeFile(app + "/a-many.txt", many));
        // Exactly at the size limit: skipped; one byte less: scanned.
        QByteArray big = "https://big.example.com/ ";
        // Pads the text with spaces so that its length is exactly sizeLimit.
        big += QByteArray(HostScanner::sizeLimit - big.size(), ' ');
        QVERIFY(TestSupport::writeFile(app + "/b-big.txt", big));
        QVERIFY(
            TestSupport::writeFile(app + "/c-almost.txt", big.left(big.size() - 1).replace("big", "bog")));
        // 500 candidates in total: the ones after the first 400 are not read.
        for (int i = 0; i < 497; ++i)
            QVERIFY(TestSupport::writeFile(app + QStringLiteral("/d/%1.txt").arg(i, 3, 10, QChar('0')),
                                           QStringLiteral("https://f%1.example.org").arg(i).toUtf8()));
        // The candidates are the three files above and 497 below d, in name order. The oversized
        // b-big.txt takes up a place although it is not scanned, so 397 of the numbered files fit
        // into the first 400, the last being 396.
        const FolderBundle bundle(app);
        const auto result = HostScanner::scanHosts(bundle, bundle.list());
        // The limit of 40 applies to the reported URLs only; the hosts of the remaining ones are
        // still collected.
        QCOMPARE(result.urls.size(), 40);
        QCOMPARE(result.urls.first(), QStringLiteral("https://u0.example.com/"));
        QVERIFY(!result.hosts.contains("big.example.com"));
        QVERIFY(result.hosts.contains("bog.example.com"));
        QVERIFY(result.hosts.contains("f396.example.org"));  // candidate 400
        QVERIFY(!result.hosts.contains("f397.example.org")); // candidate 401
        // 41 hosts from a-many.txt, one from c-almost.txt and 397 from the numbered files, 439 in
        // all.
        QCOMPARE(result.hosts.size(), 41 + 1 + 397);
    }
};

QTEST_GUILESS_MAIN(TestHostScanner)
#include "tst_hostscanner.moc"
