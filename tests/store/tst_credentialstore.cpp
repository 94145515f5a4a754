/*
 * Stores, replaces and removes secrets through CredentialStore, first one call after another and
 * then from several threads, with one keyring that is started before the tests and shared by them.
 */
#include "store/CredentialStore.h"

#include "PrivateKeyring.h"

#include <QtTest/QtTest>

#include <future>
#include <vector>

// Runs against a real Secret Service: a private bus with an unlocked GNOME keyring.
class TestCredentialStore : public QObject {
    Q_OBJECT

    PrivateKeyring m_keyring;

private slots:
    void initTestCase()
    {
        QString error;
        // A failure here makes QtTest skip the test functions, which would have no keyring to talk
        // to.
        if (!m_keyring.start(&error))
            QFAIL(qPrintable("private keyring: " + error));
    }

    void roundTrip()
    {
        using CredentialStore::Status;
        const QString service = "Zentrope test";
        const QString key = "round-trip";
        QCOMPARE(CredentialStore::read(service, key).status, Status::notFound);
        QVERIFY(CredentialStore::write(service, key, "s3cret"));
        const CredentialStore::ReadResult stored = CredentialStore::read(service, key);
        QCOMPARE(stored.status, Status::found);
        QCOMPARE(stored.value, QString("s3cret"));
        QVERIFY(CredentialStore::write(service, key, "replaced"));
        QCOMPARE(CredentialStore::read(service, key).value, QString("replaced"));
        QVERIFY(CredentialStore::remove(service, key));
        QCOMPARE(CredentialStore::read(service, key).status, Status::notFound);
    }

    void usableFromManyThreadsAtOnce()
    {
        std::vector<std::future<bool>> futures;
        // std::launch::async gives each task a thread of its own; the default policy could run
        // them one by one inside get().
        for (int i = 0; i < 6; ++i)
            futures.push_back(std::async(std::launch::async, [i] {
                const QString key = QString("thread-%1").arg(i);
                return CredentialStore::write("Zentrope test", key, key) &&
                       CredentialStore::read("Zentrope test", key).value == key;
            }));
        // The checks stay on the test's thread because QVERIFY returns from the function it stands
        // in.
        for (std::future<bool> &future : futures)
            QVERIFY(future.get());
    }
};

QTEST_GUILESS_MAIN(TestCredentialStore)
#include "tst_credentialstore.moc"
