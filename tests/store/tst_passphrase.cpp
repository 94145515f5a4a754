/*
 * Runs an IpatoolRunner against a private keyring and checks that it makes one passphrase, stores
 * it and returns the same one later. Qt Test calls the slots in declaration order and both tests
 * share one keyring entry, so the first has to run before anything has written it, and the second
 * overwrites what the first left.
 */
#include "store/CredentialStore.h"
#include "store/IpatoolRunner.h"

#include "PrivateKeyring.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <future>
#include <vector>

// The download tool's passphrase in a real Secret Service (a private bus with an unlocked keyring).
class TestPassphrase : public QObject {
    Q_OBJECT

    PrivateKeyring m_keyring;
    QTemporaryDir m_state;
    // Members are built in declaration order, so m_state must stay above m_runner, which takes its
    // path.
    IpatoolRunner m_runner{{m_state.path(), {}}};
    QStringList m_notices;

private slots:
    void initTestCase()
    {
        QString error;
        if (!m_keyring.start(&error))
            QFAIL(qPrintable("private keyring: " + error));
        m_runner.setNoticeHandler([this](const QString &notice) { m_notices << notice; });
    }

    void createdOnceWhenManyRunsStartTogether()
    {
        QCOMPARE(CredentialStore::read("Zentrope", "ipatool-keychain-passphrase").status,
                 CredentialStore::Status::notFound);
        std::vector<std::future<QString>> runs;
        for (int i = 0; i < 4; ++i)
            runs.push_back(std::async(std::launch::async, [this] { return m_runner.passphrase(); }));
        QSet<QString> values;
        for (auto &run : runs)
            values.insert(run.get());
        // Four parallel runs collapse into one set element only if each of them got the same
        // string.
        QCOMPARE(values.size(), 1);
        const QString value = *values.begin();
        QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(value).hasMatch());
        QCOMPARE(CredentialStore::read("Zentrope", "ipatool-keychain-passphrase").value, value);
        QCOMPARE(m_runner.passphrase(), value);
        QVERIFY(m_notices.isEmpty());
    }

    void emptyStoredValueIsReplaced()
    {
        // Here the entry exists but is empty, so a lookup succeeds without yielding a usable
        // passphrase.
        QVERIFY(CredentialStore::write("Zentrope", "ipatool-keychain-passphrase", ""));
        const QString value = m_runner.passphrase();
        QCOMPARE(value.size(), 32);
        QCOMPARE(CredentialStore::read("Zentrope", "ipatool-keychain-passphrase").value, value);
    }
};

QTEST_GUILESS_MAIN(TestPassphrase)
#include "tst_passphrase.moc"
