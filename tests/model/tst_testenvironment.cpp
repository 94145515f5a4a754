#include "model/AppModel.h"
#include "model/AppPaths.h"
#include "model/AppServices.h"
#include "store/ITunesClient.h"

#include "TestEnvironment.h"

#include <QStandardPaths>
#include <QtTest/QtTest>

// What every test process gets before its first line runs, without asking: nothing a test does with the
// model reaches the user's data, keyring, download tool or the real store.
class TestTestEnvironment : public QObject {
    Q_OBJECT

private slots:
    void foldersArePrivate()
    {
        const QString root = TestEnvironment::root();
        QVERIFY(!root.isEmpty());
        QVERIFY(AppPaths::support().startsWith(root + '/'));
        for (const char *name :
             {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            QVERIFY2(qEnvironmentVariable(name).startsWith(root + '/'), name);
        QVERIFY(
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation).startsWith(root + '/'));
    }

    void noSessionBusToolOrStore()
    {
        const QString root = TestEnvironment::root();
        QVERIFY(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").contains(root + '/'));
        QCOMPARE(QStandardPaths::findExecutable("ipatool"), QString());

        AppServices services;
        QVERIFY(!services.runner.binaryURL().has_value());
        AppModel model(services);
        model.waitForBackgroundWork();
        QTRY_VERIFY(!model.loggedIn());
        QVERIFY(model.logLines().isEmpty()); // the session check found no tool and said nothing

        QCOMPARE(ITunesClient::baseURL().host(), QString("127.0.0.1"));
        QCOMPARE(ITunesClient::baseURL(), TestEnvironment::closedStoreUrl());
        const Expected<QList<StoreApp>> found = ITunesClient::search("maps");
        QVERIFY(!found.has_value()); // refused on this machine, never sent further
    }
};

QTEST_GUILESS_MAIN(TestTestEnvironment)
#include "tst_testenvironment.moc"
