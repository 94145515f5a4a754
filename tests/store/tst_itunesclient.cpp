/*
 * Tests the store client over real HTTP against a local server that records requests and answers
 * through a handler each test supplies. init() starts the server and points ZENTROPE_STORE_URL at
 * it. Tests then call the client's static functions and compare the requests sent with the apps
 * returned. Some tests point the variable elsewhere in mid-run to reach a closed or silent server,
 * which is harmless to the next test because init() sets it again.
 */
#include "store/ITunesClient.h"

#include "StoreServer.h"
#include "TestEnvironment.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest/QtTest>

namespace {

QByteArray answer(const QJsonArray &results)
{
    return QJsonDocument(QJsonObject{{"resultCount", results.size()}, {"results", results}}).toJson();
}

QJsonObject result(qint64 id, const QString &bundleId)
{
    return QJsonObject{{"trackId", double(id)},
                       {"bundleId", bundleId},
                       {"trackName", "App " + QString::number(id)},
                       {"version", "1.0"},
                       {"price", 0.99},
                       {"fileSizeBytes", QString::number(id * 10)},
                       {"artworkUrl100", "https://img.example/" + QString::number(id) + ".png"}};
}

// Name, version and price differ from those in result() on purpose: "9" against "1.0", for
// instance. If enrich() overwrote them, the comparison would show it. Icon and size stay unset for
// enrich() to fill.
StoreApp toolApp(qint64 id, const QString &bundleId)
{
    StoreApp app;
    app.id = id;
    app.bundleId = bundleId;
    app.name = "Tool " + bundleId;
    app.version = "9";
    app.price = 4.99;
    return app;
}

// Gives the braces a type inside QCOMPARE. Parameters are compared as a list, so their order
// counts as well as their values.
QList<std::pair<QString, QString>> params(std::initializer_list<std::pair<QString, QString>> list)
{
    return QList<std::pair<QString, QString>>(list);
}

} // namespace

class TestITunesClient : public QObject {
    Q_OBJECT

    std::unique_ptr<StoreServer> m_server;

private slots:
    void init()
    {
        m_server = std::make_unique<StoreServer>();
        qputenv("ZENTROPE_STORE_URL", m_server->url().toString().toUtf8());
    }
    void cleanup() { m_server.reset(); }

    // Blank text succeeds without a request. Other text is trimmed and goes to /search, but a
    // single word with a dot in it is taken for a bundle identifier and goes to /lookup.
    void searchChoosesEndpointAndParameters()
    {
        m_server->setHandler([](const StoreServer::Request &) {
            return StoreServer::Response{200, answer({})};
        });

        QVERIFY(ITunesClient::search("   \n").has_value());
        QCOMPARE(m_server->requests().size(), 0);

        QVERIFY(ITunesClient::search("  chess & go ").has_value());
        QVERIFY(ITunesClient::search("com.example.app").has_value());
        // Nothing but the shape decides: a version-like text such as "v1.2" is looked up as a
        // bundle identifier too.
        QVERIFY(ITunesClient::search("v1.2").has_value());
        const QList<StoreServer::Request> sent = m_server->requests();
        QCOMPARE(sent.size(), 3);
        QCOMPARE(sent[0].path, QString("/search"));
        // The ampersand arrives inside "term", which shows that it was escaped. Unescaped it would
        // have ended the parameter.
        QCOMPARE(
            sent[0].parameters,
            params({{"term", "chess & go"}, {"entity", "software"}, {"limit", "20"}, {"country", "us"}}));
        QCOMPARE(sent[1].path, QString("/lookup"));
        QCOMPARE(sent[1].parameters,
                 params({{"bundleId", "com.example.app"}, {"country", "us"}, {"entity", "software"}}));
        QCOMPARE(sent[2].path, QString("/lookup"));
        QCOMPARE(sent[2].parameter("bundleId"), QString("v1.2"));
    }

    // Only a body that is not JSON counts as a failure. Valid JSON of the wrong shape gives an
    // empty list.
    void parsesResults_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QStringList>("bundleIds");

        QTest::newRow("not json") << QByteArray("<html>busy</html>") << true << QStringList();
        QTest::newRow("no results") << QByteArray("{\"resultCount\":0}") << false << QStringList();
        QTest::newRow("results not an array")
            << QByteArray("{\"results\":{\"a\":1}}") << false << QStringList();
        QTest::newRow("top level array") << QByteArray("[{\"bundleId\":\"a.b\"}]") << false << QStringList();
        // Of seven items two are kept, those whose bundle identifier is a string. A bad item does
        // not spoil the others, and a trackId given as a string does not remove its app.
        QTest::newRow("items of every kind")
            << QByteArray("{\"results\":[1,\"x\",null,{\"bundleId\":7},{\"trackName\":\"no id\"},"
                          "{\"bundleId\":\"a.b\"},{\"bundleId\":\"c.d\",\"trackId\":\"12\"}]}")
            << false << QStringList{"a.b", "c.d"};
    }
    void parsesResults()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, fails);
        QFETCH(QStringList, bundleIds);
        m_server->setHandler([body](const StoreServer::Request &) {
            return StoreServer::Response{200, body};
        });
        const Expected<QList<StoreApp>> apps = ITunesClient::search("x");
        QCOMPARE(!apps.has_value(), fails);
        if (fails)
            return;
        QStringList got;
        for (const StoreApp &app : *apps)
            got << app.bundleId;
        QCOMPARE(got, bundleIds);
    }

    void readsFieldsOfAResult()
    {
        const QJsonObject full{{"bundleId", "com.big"},
                               {"trackId", 6443994440.0},
                               {"trackName", "Big"},
                               {"version", "2.0 (3)"},
                               {"price", 4.99},
                               {"fileSizeBytes", "123456789012"},
                               {"artworkUrl100", "https://a.example/100.png"},
                               {"artworkUrl60", "https://a.example/60.png"}};
        // Shows the fallbacks: the name comes from the bundle identifier, the icon from the 60
        // pixel artwork, and a fractional size is cut, 2048.9 to 2048.
        QJsonObject bare{
            {"bundleId", "com.bare"}, {"fileSizeBytes", 2048.9}, {"artworkUrl60", "https://a/60.png"}};
        // Each value has the right key but an unusable content. The app is kept, while the id
        // becomes 0 and size and icon stay unset.
        QJsonObject odd{{"bundleId", "com.odd"},
                        {"trackId", 1.5},
                        {"fileSizeBytes", "12 MB"},
                        {"artworkUrl100", "file:///etc/passwd"}};
        // A single leading space is enough to leave the size unset.
        QJsonObject spaced{{"bundleId", "com.spaced"}, {"fileSizeBytes", " 12"}};
        const QList<StoreApp> apps =
            ITunesClient::parseResults(QJsonObject{{"results", QJsonArray{full, bare, odd, spaced}}});
        QCOMPARE(apps.size(), 4);
        QCOMPARE(apps[0].id, qint64(6443994440));
        QCOMPARE(apps[0].name, QString("Big"));
        QCOMPARE(apps[0].version, QString("2.0 (3)"));
        QCOMPARE(apps[0].price, 4.99);
        QCOMPARE(apps[0].sizeBytes, std::optional<qint64>(123456789012));
        QCOMPARE(apps[0].iconURL, std::optional<QUrl>(QUrl("https://a.example/100.png")));
        QCOMPARE(apps[0].source, QString());
        QCOMPARE(apps[1].name, QString("com.bare"));
        QCOMPARE(apps[1].id, qint64(0));
        QCOMPARE(apps[1].sizeBytes, std::optional<qint64>(2048));
        QCOMPARE(apps[1].iconURL, std::optional<QUrl>(QUrl("https://a/60.png")));
        QCOMPARE(apps[2].id, qint64(0));
        QCOMPARE(apps[2].sizeBytes, std::nullopt);
        QCOMPARE(apps[2].iconURL, std::nullopt); // only web addresses become icons
        QCOMPARE(apps[3].sizeBytes, std::nullopt);
    }

    // "us" is asked first and the locale's own country second. A US locale names it just once, so
    // no request is repeated.
    void countriesFollowTheLocale()
    {
        QCOMPARE(ITunesClient::countries(QLocale::c()), QStringList{"us"});
        QCOMPARE(ITunesClient::countries(QLocale("en_US")), QStringList{"us"});
        QCOMPARE(ITunesClient::countries(QLocale("de_DE")), (QStringList{"us", "de"}));
    }

    // Neither app can lead to a request: one already has its icon, and the other has id 0, which
    // leaves nothing to look up.
    void enrichSkipsAppsThatHaveIcons()
    {
        StoreApp withIcon = toolApp(5, "a.b");
        withIcon.iconURL = QUrl("https://x/y.png");
        StoreApp noId = toolApp(0, "c.d");
        const QList<StoreApp> apps{withIcon, noId};
        QCOMPARE(ITunesClient::enrich(apps), apps);
        QCOMPARE(m_server->requests().size(), 0);
    }

    void enrichBatchesAndAsksTheSecondCountryOnlyForMissingIds()
    {
        // 151 distinct ids (one twice); "us" knows all but the last five, "de" knows those.
        QList<StoreApp> apps;
        for (qint64 id = 1; id <= 151; ++id)
            apps.append(toolApp(id, QString("app.%1").arg(id)));
        // The list has 152 apps but 151 distinct ids. Each id is requested once, and both apps
        // with id 7 must receive the answer.
        apps.append(toolApp(7, "app.7.again"));
        apps[0].sizeBytes = 1; // kept: a size the app already has is never replaced

        m_server->setHandler([](const StoreServer::Request &request) {
            QJsonArray results;
            const bool us = request.parameter("country") == "us";
            for (const QString &text : request.parameter("id").split(',')) {
                const qint64 id = text.toLongLong();
                // True when the country and the id belong together. For "us", id 146 is answered
                // and 147 is not; for "de" it is the other way round.
                if (us == (id <= 146))
                    results.append(result(id, QString("app.%1").arg(id)));
            }
            return StoreServer::Response{200, answer(results)};
        });

        const QList<StoreApp> enriched = ITunesClient::enrich(apps, QLocale("de_DE"));
        const QList<StoreServer::Request> sent = m_server->requests();
        // Batches hold up to 150 ids, so 151 ids make two requests to "us". The ids still missing
        // after both then go to "de" in a third.
        QCOMPARE(sent.size(), 3);
        QCOMPARE(sent[0].parameter("id").split(',').size(), 150);
        QCOMPARE(sent[1].parameter("id").split(',').size(), 1);
        QCOMPARE(sent[0].parameter("country"), QString("us"));
        QCOMPARE(sent[1].parameter("country"), QString("us"));
        QCOMPARE(sent[2].parameter("country"), QString("de"));
        // Ids 147 to 150 come from the first batch and 151 from the second, so what is missing is
        // collected over all batches before the next country is asked.
        QCOMPARE(sent[2].parameter("id"), QString("147,148,149,150,151"));
        QCOMPARE(sent[0].parameter("entity"), QString("software"));

        QCOMPARE(enriched.size(), apps.size());
        for (qsizetype i = 0; i < apps.size(); ++i) {
            QCOMPARE(enriched[i].bundleId, apps[i].bundleId);
            QCOMPARE(enriched[i].name, apps[i].name);
            QCOMPARE(enriched[i].version, apps[i].version);
            QCOMPARE(enriched[i].price, apps[i].price);
            QVERIFY(enriched[i].iconURL.has_value());
        }
        // The store would give id 1 a size of 10, but the app already had 1. The next app had none
        // and gets 2 * 10 = 20.
        QCOMPARE(enriched[0].sizeBytes, std::optional<qint64>(1));
        QCOMPARE(enriched[1].sizeBytes, std::optional<qint64>(20));
        QCOMPARE(enriched[151].iconURL, enriched[6].iconURL);
    }

    // A failed batch is no error for the caller: the apps come back unchanged. With the C locale
    // there is only "us" to ask, hence one request and no second try.
    void enrichIgnoresFailedBatches()
    {
        m_server->setHandler([](const StoreServer::Request &) { return StoreServer::Response{500, "oops"}; });
        const QList<StoreApp> apps{toolApp(3, "x.y")};
        QCOMPARE(ITunesClient::enrich(apps, QLocale::c()), apps);
        QCOMPARE(m_server->requests().size(), 1);
    }

    // The three requests are the lookup in "us", which finds nothing, the lookup in "fr", and the
    // download of the image it names.
    void artworkTriesTheNextCountry()
    {
        const QString base = m_server->url().toString();
        m_server->setHandler([base](const StoreServer::Request &request) {
            if (request.path == "/art.png")
                return StoreServer::Response{200, "PNGBYTES", "image/png"};
            if (request.parameter("country") == "us")
                return StoreServer::Response{200, answer({})};
            return StoreServer::Response{
                200, answer({QJsonObject{{"bundleId", "a.b"}, {"artworkUrl100", base + "/art.png"}}})};
        });
        QCOMPARE(ITunesClient::artwork("a.b", QLocale("fr_FR")), std::optional<QByteArray>("PNGBYTES"));
        const QList<StoreServer::Request> sent = m_server->requests();
        QCOMPARE(sent.size(), 3);
        // Unlike the lookup made by search(), this one sends no "entity" parameter.
        QCOMPARE(sent[0].parameters, params({{"bundleId", "a.b"}, {"country", "us"}}));
        QCOMPARE(sent[1].parameter("country"), QString("fr"));

        m_server->clearRequests();
        // The C locale has no second country, so the search for artwork ends after one empty
        // lookup and never reaches the image.
        QCOMPARE(ITunesClient::artwork("a.b", QLocale::c()), std::nullopt);
        QCOMPARE(m_server->requests().size(), 1);
    }

    // The same dead address is an error from search(), whose caller needs to know, but enrich()
    // just returns the app without an icon.
    void transportFailureIsAnError()
    {
        qputenv("ZENTROPE_STORE_URL", TestEnvironment::closedStoreUrl().toString().toUtf8());
        QVERIFY(!ITunesClient::search("chess").has_value());
        QCOMPARE(ITunesClient::enrich({toolApp(1, "a.b")}).first().iconURL, std::nullopt);
    }

    // Stopping a job ends its waiting request at once; a request of another job goes on waiting.
    void stopEndsOnlyItsOwnJobsRequest()
    {
        // A server that takes the connection and never answers.
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        qputenv("ZENTROPE_STORE_URL",
                QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()).toUtf8());
        const StopToken first;
        const StopToken second;
        // The lambda holds a copy of the token, yet the stop is requested on the original. Copies
        // must share one state for this to work.
        QFuture<Expected<QList<StoreApp>>> stopped =
            QtConcurrent::run([first] { return ITunesClient::search(QStringLiteral("maps"), first); });
        QFuture<Expected<QList<StoreApp>>> waiting =
            QtConcurrent::run([second] { return ITunesClient::search(QStringLiteral("maps"), second); });

        first.requestStop();
        QTRY_VERIFY_WITH_TIMEOUT(stopped.isFinished(), 30000);
        QVERIFY(!stopped.result().has_value());
        QVERIFY(stopped.result().error().isStopped());
        // Both jobs ask for the same term at the same server, so only the token can tell them
        // apart.
        QVERIFY(!waiting.isFinished());
        // The second job has to be stopped as well, or it would still be waiting on the silent
        // server when this test ends.
        second.requestStop();
        QTRY_VERIFY_WITH_TIMEOUT(waiting.isFinished(), 30000);
        QVERIFY(!waiting.result().has_value());

        // A job that is stopped before it asks sends nothing.
        qputenv("ZENTROPE_STORE_URL", m_server->url().toString().toUtf8());
        m_server->clearRequests();
        QVERIFY(!ITunesClient::search(QStringLiteral("maps"), first).has_value());
        QCOMPARE(ITunesClient::artwork("a.b", QLocale::c(), first), std::nullopt);
        QVERIFY(ITunesClient::search(QStringLiteral("maps")).has_value());
        // The one request is the last search, made without a token. It also shows that the server
        // was reachable, so the two calls before it were held back by the stopped token alone.
        QCOMPARE(m_server->requests().size(), 1);
    }

    // The last part may be shorter than the rest. An empty list gives no parts at all and not one
    // empty part, so a loop over the batches has nothing to send.
    void chunkedSplitsInOrder()
    {
        const QList<int> items{1, 2, 3, 4, 5};
        QCOMPARE(ITunesClient::chunked(items, 2), (QList<QList<int>>{{1, 2}, {3, 4}, {5}}));
        QCOMPARE(ITunesClient::chunked(QList<int>(), 150), QList<QList<int>>());
    }
};

QTEST_GUILESS_MAIN(TestITunesClient)
#include "tst_itunesclient.moc"
