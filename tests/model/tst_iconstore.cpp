#include "model/IconStore.h"

#include "platform/UuidText.h"

#include "StoreServer.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

namespace {

AnalysisRecord record(const QString &bundleId)
{
    AnalysisRecord r;
    r.id = QUuid::createUuid();
    r.bundleId = bundleId;
    return r;
}

} // namespace

// The model's icon store against a local store server: artwork fetched once and kept as the icon file,
// list-sized images in a bounded cache, and records without an icon remembered.
class TestIconStore : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<StoreServer> m_server;
    std::unique_ptr<IconStore> m_store;
    QByteArray m_art = TestSupport::png(100, Qt::green);

    QString icons() const { return m_dir->filePath("icons"); }

    // Asks until the lookup has ended; the answer then comes from the cache or the remembered miss.
    std::optional<QImage> iconOf(const AnalysisRecord &r, int side)
    {
        if (std::optional<QImage> hit = m_store->icon(r, side))
            return hit;
        QSignalSpy ready(m_store.get(), &IconStore::iconReady);
        if (m_store->isLoading(r.id) && !ready.wait(30000))
            return std::nullopt;
        return m_store->icon(r, side);
    }
    int artworkRequests() const
    {
        int count = 0;
        for (const StoreServer::Request &request : m_server->requests())
            count += request.path == "/lookup";
        return count;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_server = std::make_unique<StoreServer>();
        qputenv("ZENTROPE_STORE_URL", m_server->url().toString().toUtf8());
        const QString base = m_server->url().toString();
        const QByteArray art = m_art;
        // Artwork for bundle ids that start with "has."; none for the others.
        m_server->setHandler([art, base](const StoreServer::Request &request) {
            if (request.path == "/art.png")
                return StoreServer::Response{200, art, "image/png"};
            QJsonArray results;
            if (request.parameter("bundleId").startsWith("has."))
                results.append(QJsonObject{{"bundleId", request.parameter("bundleId")},
                                           {"artworkUrl512", base + "/art.png"}});
            return StoreServer::Response{200, QJsonDocument(QJsonObject{{"results", results}}).toJson()};
        });
        m_store = std::make_unique<IconStore>(icons());
    }
    void cleanup()
    {
        m_store.reset();
        m_server.reset();
    }

    void artworkIsFetchedOnceAndKept()
    {
        const AnalysisRecord r = record("has.artwork");
        QVERIFY(!m_store->icon(r, 40)); // not yet: a lookup starts
        const std::optional<QImage> first = iconOf(r, 40);
        QVERIFY(first.has_value());
        QCOMPARE(first->size(), QSize(40, 40)); // the size the row draws, not the artwork's 100
        QCOMPARE(first->pixelColor(20, 20), QColor(Qt::green));
        QCOMPARE(artworkRequests(), 1);
        QCOMPARE(TestSupport::readFile(m_store->filePath(r.id)), m_art); // kept as the store sent it

        QVERIFY(m_store->icon(r, 40).has_value()); // from the cache, at once
        QCOMPARE(iconOf(r, 152)->size(), QSize(152, 152));
        m_store = std::make_unique<IconStore>(icons()); // a new run: from the file
        QCOMPARE(iconOf(r, 40)->pixelColor(20, 20), QColor(Qt::green));
        QCOMPARE(artworkRequests(), 1);

        m_store->remove(r.id);
        QVERIFY(!QFileInfo::exists(m_store->filePath(r.id)));
        QVERIFY(iconOf(r, 40).has_value()); // fetched again
        QCOMPARE(artworkRequests(), 2);
    }

    // A record without an icon is asked for once; it is asked again only when the record changes.
    void missesAreRemembered()
    {
        AnalysisRecord r = record("none.artwork");
        QVERIFY(!iconOf(r, 40).has_value());
        const int asked = artworkRequests();
        QVERIFY(asked >= 1);
        for (int i = 0; i < 5; ++i)
            QVERIFY(!m_store->icon(r, 40).has_value());
        QVERIFY(!m_store->isLoading(r.id));
        QVERIFY(m_store->isKnownMissing(r));
        QCOMPARE(artworkRequests(), asked);

        r.bundleId = "has.artwork.now"; // the record changed
        QVERIFY(!m_store->isKnownMissing(r));
        QVERIFY(iconOf(r, 40).has_value());

        const AnalysisRecord bare = record(""); // no bundle id: nothing to ask the store
        QVERIFY(!iconOf(bare, 40).has_value());
        QVERIFY(m_store->isKnownMissing(bare));
        m_store->remove(bare.id);
        QVERIFY(!m_store->isKnownMissing(bare));
        QCOMPARE(artworkRequests(), asked + 1);
    }

    void cacheStaysWithinItsLimit()
    {
        // Room for two list-sized icons.
        m_store->setCacheLimit(2 * 40 * 40 * 4);
        QList<AnalysisRecord> records;
        for (int i = 0; i < 4; ++i) {
            records.append(record(""));
            QVERIFY(TestSupport::writeFile(m_store->filePath(records.last().id), TestSupport::png(64)));
            QVERIFY(iconOf(records.last(), 40).has_value());
            QVERIFY(m_store->cachedBytes() <= m_store->cacheLimit());
        }
        QVERIFY(m_store->icon(records.last(), 40).has_value());
        QVERIFY(!m_store->icon(records.first(), 40).has_value()); // the oldest went; it loads again
        QVERIFY(m_store->isLoading(records.first().id));
        QCOMPARE(artworkRequests(), 0);
    }

    void undecodableArtworkIsNotKept()
    {
        m_server->setHandler([](const StoreServer::Request &request) {
            if (request.path == "/lookup")
                return StoreServer::Response{
                    200,
                    "{\"results\":[{\"bundleId\":\"a.b\",\"artworkUrl100\":\"http://127.0.0.1:1/x.png\"}]}"};
            return StoreServer::Response{404, ""};
        });
        const AnalysisRecord r = record("a.b");
        QVERIFY(!iconOf(r, 40).has_value());
        QVERIFY(!QFileInfo::exists(m_store->filePath(r.id)));
    }

    // Closing the store while a lookup waits for a server that never answers does not wait for it.
    void closingStopsAWaitingLookup()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        qputenv("ZENTROPE_STORE_URL",
                QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort()).toUtf8());
        const AnalysisRecord r = record("has.slow");
        QVERIFY(!m_store->icon(r, 40));
        QVERIFY(silent.waitForNewConnection(30000));
        QElapsedTimer clock;
        clock.start();
        m_store.reset();
        // Generous: only a store that waits for the answer (a minute) fails this.
        QVERIFY2(clock.elapsed() < 10000, "closing waited for the store");
    }
};

QTEST_GUILESS_MAIN(TestIconStore)
#include "tst_iconstore.moc"
