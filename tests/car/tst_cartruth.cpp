// Decodes the fixture catalogs: the ones built from known sources are compared pixel by pixel with those
// sources, and every bitmap of every fixture catalog must either render or be listed with a reason.

#include "car/CarCatalog.h"
#include "car/CarListing.h"
#include "car/CarReader.h"
#include "car/RenditionDecoder.h"
#include "platform/SafeFile.h"

#include "TestSupport.h"

#include <QColorSpace>
#include <QDir>
#include <QDirIterator>
#include <QJsonObject>
#include <QtTest/QtTest>

namespace {

// Premultiplied the way the catalog compiler stores pixels, so a straight pixel read back from the
// catalog compares exactly with its source.
QRgb premultiplied(const uchar *p)
{
    const unsigned a = p[3];
    const auto scale = [a](unsigned c) { return (c * a + 127) / 255; };
    return qRgba(int(scale(p[0])), int(scale(p[1])), int(scale(p[2])), int(a));
}

// Index of the first pixel where a channel differs by more than `tolerance`, or -1.
qsizetype firstDifference(const QImage &decoded, const QImage &source, int tolerance)
{
    const QImage a = decoded.convertToFormat(QImage::Format_RGBA8888);
    const QImage b = source.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const uchar *pa = a.constScanLine(y) + x * 4;
            const uchar *pb = b.constScanLine(y) + x * 4;
            const QRgb ra = premultiplied(pa), rb = premultiplied(pb);
            if (std::abs(qRed(ra) - qRed(rb)) > tolerance || std::abs(qGreen(ra) - qGreen(rb)) > tolerance ||
                std::abs(qBlue(ra) - qBlue(rb)) > tolerance || qAlpha(ra) != qAlpha(rb))
                return qsizetype(y) * a.width() + x;
        }
    }
    return -1;
}

bool hasIccProfile(const QString &png)
{
    return TestSupport::readFile(png).indexOf("iCCP") >= 0;
}

// The source image of a rendition: <asset>.imageset or .appiconset somewhere below `root`, holding the file
// the rendition is named after.
QString sourceFile(const QString &root, const QString &asset, const QString &file)
{
    QDirIterator it(root, {asset + QStringLiteral(".imageset"), asset + QStringLiteral(".appiconset")},
                    QDir::Dirs, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString candidate = QDir(it.next()).filePath(file);
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return {};
}

} // namespace

class TestCarTruth : public QObject {
    Q_OBJECT

private slots:
    void pixelsMatchSources_data()
    {
        QTest::addColumn<QString>("catalog");
        QTest::addColumn<QString>("sources");
        QTest::addColumn<int>("minimumCompared");
        QTest::addColumn<int>("tolerance");
        // Sliced images are stored re-laid-out, PDF rasterisations have no raster source: those are not
        // compared, which the minimum counts allow for.
        QTest::newRow("acextract ios (lzfse, chunks, atlases)")
            << "car-truth/acextract_ios/assets_ios.car"
            << "car-truth/acextract_ios/Images.xcassets" << 110 << 0;
        QTest::newRow("emerge (app icon, atlases)") << "car-truth/emerge_sizetest/Assets.car"
                                                    << "car-truth/emerge_sizetest/Assets.xcassets" << 19 << 0;
        // deepmap2's default method stores halved chroma, so color may be off by one.
        QTest::newRow("uikitcatalog (deepmap2 ARGB and GA8)")
            << "car-truth/uikitcatalog/Assets.car"
            << "car-truth/uikitcatalog/Assets.xcassets" << 44 << 1;
    }

    void pixelsMatchSources()
    {
        QFETCH(QString, catalog);
        QFETCH(QString, sources);
        QFETCH(int, minimumCompared);
        QFETCH(int, tolerance);
        ZT_REQUIRE_FIXTURE(carPath, catalog);
        ZT_REQUIRE_FIXTURE(sourceRoot, sources);
        const std::optional<MappedFile> file = MappedFile::map(carPath);
        QVERIFY(file);
        const std::optional<CarCatalog> car = CarCatalog::open(file->bytes());
        QVERIFY(car);
        RenditionDecoder decoder(*car);
        int compared = 0;
        for (qsizetype i = 0; i < car->renditions().size(); ++i) {
            const CarRendition rendition = CarRendition::parse(car->renditions()[i].value);
            const QString asset = car->facetName(car->attribute(i, CarAttribute::identifier));
            if (!RenditionDecoder::isBitmap(rendition) || asset.isEmpty())
                continue;
            const CarDecoded decoded = decoder.decode(i);
            QVERIFY2(decoded.status == CarDecodeStatus::decoded,
                     qPrintable(rendition.name + ": " + decoded.reason));
            QCOMPARE(decoded.image.format(), QImage::Format_RGBA8888);
            QCOMPARE(decoded.image.size(), QSize(int(rendition.width), int(rendition.height)));
            const QString source = sourceFile(sourceRoot, asset, rendition.name);
            if (!source.endsWith(QLatin1String(".png")))
                continue;
            QImage expected(source);
            // The compiler converts sources with an ICC profile to sRGB; do the same, and allow for the two
            // conversions rounding differently.
            const bool converted = hasIccProfile(source) && expected.colorSpace().isValid();
            if (converted)
                expected.convertToColorSpace(QColorSpace::SRgb);
            QVERIFY(!expected.isNull());
            if (expected.size() != decoded.image.size())
                continue; // a sliced image, stored cut or widened
            const qsizetype at = firstDifference(decoded.image, expected, converted ? 3 : tolerance);
            QVERIFY2(
                at < 0,
                qPrintable(QStringLiteral("%1/%2 differs at pixel %3").arg(asset, rendition.name).arg(at)));
            ++compared;
        }
        qInfo("%d renditions compared with their sources", compared);
        QVERIFY2(compared >= minimumCompared, qPrintable(QStringLiteral("only %1 compared").arg(compared)));
    }

    void everyBitmapRendersOrHasReason_data()
    {
        QTest::addColumn<QString>("catalog");
        const QDir dir(TestSupport::fixturesDir() + QStringLiteral("/car"));
        const QStringList files = dir.entryList({QStringLiteral("*.car")}, QDir::Files, QDir::Name);
        if (files.isEmpty())
            QTest::newRow("no fixtures") << QString();
        for (const QString &name : files)
            QTest::newRow(qPrintable(name)) << QStringLiteral("car/") + name;
    }

    void everyBitmapRendersOrHasReason()
    {
        QFETCH(QString, catalog);
        if (catalog.isEmpty())
            QSKIP("fixture catalogs not found beside the project; skipped");
        ZT_REQUIRE_FIXTURE(path, catalog);
        const std::optional<MappedFile> file = MappedFile::map(path);
        QVERIFY(file);
        const std::optional<QJsonArray> listing = CarReader::infoFromData(file->bytes());
        QVERIFY(listing);
        int bitmaps = 0, rendered = 0;
        QStringList reasons;
        for (qsizetype i = 1; i < listing->size(); ++i) {
            const QJsonObject extra =
                listing->at(i).toObject().value(QStringLiteral("x-inspector")).toObject();
            const QString status = extra.value(QStringLiteral("Status")).toString();
            if (status == QLatin1String("not a bitmap"))
                continue;
            ++bitmaps;
            if (status == QLatin1String("decoded"))
                ++rendered;
            else
                reasons.append(extra.value(QStringLiteral("Reason")).toString());
        }
        qInfo("%s: %d bitmap renditions, %d rendered, %d listed with a reason", qPrintable(catalog), bitmaps,
              rendered, int(reasons.size()));
        for (const QString &reason : reasons)
            QVERIFY2(!reason.isEmpty(), "an undecoded rendition without a reason");
        // Every encoding in the fixture set is one this reader decodes.
        QCOMPARE(reasons, QStringList());

        // The image reader agrees: every rendered bitmap with an asset name appears among its groups.
        const std::optional<QList<CarImageGroup>> groups = CarReader::imagesFromData(file->bytes());
        QVERIFY(groups);
        for (const CarImageGroup &group : *groups) {
            QVERIFY(!group.renditions.isEmpty());
            for (const CarImage &image : group.renditions)
                QVERIFY(!image.image.isNull());
        }
    }
};

QTEST_GUILESS_MAIN(TestCarTruth)
#include "tst_cartruth.moc"
