#include "platform/ChildProcess.h"
#include "platform/Json.h"

#include "TestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest/QtTest>

class TestAssetutilCli : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    static ChildProcess::Result run(const QStringList &arguments)
    {
        ChildProcess::Options options;
        options.program = QStringLiteral(ZENTROPE_ASSETUTIL_EXE);
        options.arguments = arguments;
        options.deadlineMs = 120000;
        const auto result = ChildProcess::run(options);
        return result.has_value() ? *result : ChildProcess::Result{};
    }

private slots:
    void infoPrintsTheListing()
    {
        ZT_REQUIRE_FIXTURE(path, "car/emerge_SizeTest_Assets.car");
        const auto result = run({"--info", path});
        QCOMPARE(result.exitCode, 0);
        QVERIFY2(result.standardError.isEmpty(), result.standardError.constData());
        QVERIFY(result.standardOutput.startsWith("[\n  {\n    \""));
        const std::optional<QJsonValue> json = Json::parse(result.standardOutput);
        QVERIFY(json && json->isArray());
        const QJsonArray listing = json->toArray();
        QCOMPARE(listing.size(), 30); // header + 29 renditions
        const QJsonObject header = listing.first().toObject();
        QVERIFY(!header.contains("Name"));
        QCOMPARE(header.value("CoreUIVersion").toInt(), 735);
        QVERIFY(header.value("Key Format").toArray().contains("kCRThemeIdentifierName"));
        QMap<QString, int> types;
        for (qsizetype i = 1; i < listing.size(); ++i) {
            const QJsonObject o = listing.at(i).toObject();
            QVERIFY(o.value("Name").isString());
            QVERIFY(o.value("SizeOnDisk").isDouble());
            QVERIFY(o.value("Idiom").isString());
            ++types[o.value("AssetType").toString()];
            if (o.value("AssetType") == "Icon Image") {
                QCOMPARE(o.value("Name").toString(), QStringLiteral("AppIcon"));
                QVERIFY(o.value("PixelWidth").toInt() > 0);
                QVERIFY(o.contains("Icon Index"));
                QCOMPARE(o.value("x-inspector").toObject().value("Status").toString(),
                         QStringLiteral("decoded"));
            }
        }
        QCOMPARE(types,
                 (QMap<QString, int>{{"Icon Image", 19}, {"MultiSized Image", 4}, {"PackedImage", 6}}));
    }

    void exportWritesPngFiles()
    {
        ZT_REQUIRE_FIXTURE(path, "car/emerge_SizeTest_Assets.car");
        const QString out = m_dir.filePath("export");
        const auto result = run({"--export", out, path});
        QCOMPARE(result.exitCode, 0);
        QVERIFY(result.standardOutput.isEmpty());
        QCOMPARE(QString::fromUtf8(result.standardError).count('\n'), 1);
        const QStringList files = QDir(out).entryList(QDir::Files);
        QVERIFY(files.contains("AppIcon~marketing.png"));
        QVERIFY(files.contains("AppIcon@3x~iphone.png"));
        QCOMPARE(QImage(QDir(out).filePath("AppIcon~marketing.png")).size(), QSize(1024, 1024));
    }

    void rejectsWhatIsNoCatalog()
    {
        const QString text = m_dir.filePath("notes.car");
        QVERIFY(TestSupport::writeFile(text, "plain text, not a catalog"));
        const QString link = m_dir.filePath("link.car");
        QVERIFY(QFile::link(text, link));
        for (const QString &path : {text, link, m_dir.filePath("missing.car"), m_dir.path()}) {
            const auto result = run({"--info", path});
            QCOMPARE(result.exitCode, 1);
            QVERIFY(result.standardOutput.isEmpty());
            const QString error = QString::fromUtf8(result.standardError);
            QVERIFY2(error.startsWith(path + ": ") && error.count('\n') == 1, qPrintable(error));
        }
        QCOMPARE(run({}).exitCode, 2);
        QCOMPARE(run({"--info"}).exitCode, 2);
        QCOMPARE(run({"--bogus", text}).exitCode, 2);
        QCOMPARE(run({"--help"}).exitCode, 0);
    }
};

QTEST_GUILESS_MAIN(TestAssetutilCli)
#include "tst_assetutil_cli.moc"
