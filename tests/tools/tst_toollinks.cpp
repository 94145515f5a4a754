#include "platform/ChildProcess.h"

#include <QRegularExpression>
#include <QtTest/QtTest>

// The command-line tools are the analysis without the window: they load no network, media or keychain
// library, as the dynamic loader sees them.
class TestToolLinks : public QObject {
    Q_OBJECT

private slots:
    void toolsLoadNoNetworkMediaOrKeychain_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::newRow("zentrope-inspect") << QStringLiteral(ZENTROPE_INSPECT_EXE);
        QTest::newRow("zentrope-assetutil") << QStringLiteral(ZENTROPE_ASSETUTIL_EXE);
    }
    void toolsLoadNoNetworkMediaOrKeychain()
    {
        QFETCH(QString, tool);
        ChildProcess::Options options;
        options.program = QStringLiteral("/usr/bin/ldd");
        options.arguments = {tool};
        options.deadlineMs = 60000;
        const auto result = ChildProcess::run(options);
        QVERIFY(result.has_value());
        QCOMPARE(result->exitCode, 0);
        const QString libraries = QString::fromLocal8Bit(result->standardOutput);
        QVERIFY2(libraries.contains("libQt6Core"), qPrintable(libraries)); // ldd did list the libraries
        const QRegularExpression forbidden(QStringLiteral("libQt6Network|libQt6Multimedia|keychain"),
                                           QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = forbidden.match(libraries);
        QVERIFY2(!match.hasMatch(), qPrintable(match.captured(0)));
    }
};

QTEST_GUILESS_MAIN(TestToolLinks)
#include "tst_toollinks.moc"
