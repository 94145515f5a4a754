/*
 * Builds a small app folder for each test and checks which picture AppIconStore::bundleIcon takes
 * from it and how that picture decodes. Info.plist, loose PNG files and an asset catalog are
 * written into the folder first, and only then is it opened as a FolderBundle. The candidates
 * differ in width, so the width of the result tells which source was used.
 */
#include "engine/AppIconStore.h"
#include "engine/FolderBundle.h"

#include "formats/PlistWriter.h"

#include "CarBuilder.h"
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

class TestAppIconStore : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;

    QString bundle() const { return m_dir->filePath("Demo.app"); }
    // A QVERIFY that fails in a helper returns from the helper only: the failure is recorded, but
    // the calling test goes on.
    void writeInfo(const PlistValue::Dictionary &info)
    {
        QVERIFY(TestSupport::writeFile(bundle() + "/Info.plist", PlistWriter::toXml(PlistValue(info))));
    }

private slots:
    // Qt Test runs this before each test function and each data row. Replacing m_dir deletes the
    // previous folder, so no icon carries over.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(QDir().mkpath(bundle()));
    }

    // The prefixes are AppIcon60x60 and Icon, which leaves pictures 120, 180 and 58 pixels wide,
    // and 180 wins. The wider ones, 240 and 300, fail on case and on name.
    void widestMatchingIconFileWins()
    {
        writeInfo({{"CFBundleIcons",
                    PlistValue::Dictionary{
                        {"CFBundlePrimaryIcon",
                         PlistValue::Dictionary{
                             {"CFBundleIconFiles", PlistValue::Array{PlistValue("AppIcon60x60")}}}}}},
                   {"CFBundleIconFiles", PlistValue::Array{PlistValue("Icon")}}});
        QVERIFY(TestSupport::writeFile(bundle() + "/AppIcon60x60@2x.png", TestSupport::png(120)));
        QVERIFY(TestSupport::writeFile(bundle() + "/AppIcon60x60@3x.png", TestSupport::png(180, Qt::blue)));
        QVERIFY(TestSupport::writeFile(bundle() + "/Icon-Small.PNG",
                                       TestSupport::png(58))); // upper-case suffix counts
        QVERIFY(TestSupport::writeFile(bundle() + "/appicon60x60@4x.png",
                                       TestSupport::png(240))); // prefix case differs
        QVERIFY(TestSupport::writeFile(bundle() + "/Other.png", TestSupport::png(300)));
        QVERIFY(TestSupport::writeFile(bundle() + "/AppIcon60x60@9x.png", "not an image"));
        // /dev/zero has no end, so a reader that followed this link would not finish.
        QVERIFY(QFile::link("/dev/zero", bundle() + "/AppIcon60x60@5x.png")); // never opened
        // A folder whose name matches like an icon file has to be passed over too.
        QVERIFY(QDir().mkpath(bundle() + "/AppIcon60x60@6x.png"));

        const QImage icon = AppIconStore::bundleIcon(FolderBundle(bundle()));
        QCOMPARE(icon.width(), 180);
        QCOMPARE(icon.pixelColor(0, 0), QColor(Qt::blue));
    }

    void assetCatalogGroupNamedByInfoPlist_data()
    {
        // The widths name the source: 4 is the AppIcon rendition, 8 the BrandIcon one and 20 the
        // loose file.
        QTest::addColumn<QString>("iconName"); // empty: Info.plist names none
        QTest::addColumn<int>("width");
        QTest::newRow("default AppIcon") << QString() << 4;
        QTest::newRow("named BrandIcon") << "BrandIcon" << 8;
        QTest::newRow("named but missing: icon files") << "Missing" << 20;
    }
    void assetCatalogGroupNamedByInfoPlist()
    {
        QFETCH(QString, iconName);
        QFETCH(int, width);
        using namespace CarBuilder;
        // Makes a square picture by repeating one pixel value, 16 times for side 4 and 64 times
        // for side 8.
        const auto solid = [](int side, QRgb bgra) {
            QByteArray pixels;
            for (int i = 0; i < side * side; ++i)
                put32(pixels, bgra);
            return csi("ARGB", side, side, celm(0, pixels));
        };
        Catalog catalog;
        // The number beside each name returns as the third key value of its rendition, which ties
        // AppIcon to the 4-pixel picture and BrandIcon to the 8-pixel one.
        catalog.facets = {{"AppIcon", 1}, {"BrandIcon", 2}};
        catalog.renditions = {{{2, 0, 1, 85, 220}, solid(4, 0xFF0000FF)},
                              {{2, 0, 2, 85, 220}, solid(8, 0xFF00FF00)}};
        QVERIFY(TestSupport::writeFile(bundle() + "/Assets.car", catalog.build()));
        QVERIFY(TestSupport::writeFile(bundle() + "/Icon20.png", TestSupport::png(20)));

        // The loose file is listed in all rows. It is wider than both renditions, so the first two
        // rows also show that a catalog match comes before icon files.
        PlistValue::Dictionary primary{{"CFBundleIconFiles", PlistValue::Array{PlistValue("Icon20")}}};
        if (!iconName.isEmpty())
            primary.append({"CFBundleIconName", PlistValue(iconName)});
        writeInfo({{"CFBundleIcons", PlistValue::Dictionary{{"CFBundlePrimaryIcon", primary}}}});
        QCOMPARE(AppIconStore::bundleIcon(FolderBundle(bundle())).width(), width);
    }

    void crushedIconFileDecodesToItsOriginal()
    {
        ZT_REQUIRE_FIXTURE(crushed, "cgbi/emerge_AppIcon60x60@2x_cgbi.png");
        ZT_REQUIRE_FIXTURE(original, "cgbi/emerge_AppIcon-120px-60pt@2x_ORIGINAL.png");
        writeInfo({{"CFBundleIconFiles", PlistValue::Array{PlistValue("AppIcon60x60")}}});
        QVERIFY(QFile::copy(crushed, bundle() + "/AppIcon60x60@2x.png"));
        const QImage icon =
            AppIconStore::bundleIcon(FolderBundle(bundle())).convertToFormat(QImage::Format_RGBA8888);
        const QImage expected = QImage(original).convertToFormat(QImage::Format_RGBA8888);
        QCOMPARE(icon.size(), expected.size());
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x) {
                const QColor a = icon.pixelColor(x, y), b = expected.pixelColor(x, y);
                // Crushed PNGs hold colours multiplied by alpha, and undoing that rounds. With
                // alpha 128, 200 is stored as 100 and comes back as 199. Opaque pixels lose
                // nothing and must match exactly.
                const int tolerance = b.alpha() == 255 ? 0 : 1;
                QVERIFY(std::abs(a.red() - b.red()) <= tolerance &&
                        std::abs(a.green() - b.green()) <= tolerance &&
                        std::abs(a.blue() - b.blue()) <= tolerance && a.alpha() == b.alpha());
            }
    }

    void noIconWithoutPrefixesOrFiles()
    {
        QVERIFY(AppIconStore::bundleIcon(FolderBundle(bundle())).isNull()); // no Info.plist at all
        // A matching AppIcon.png exists below, so the null icon shows that a bare string is not
        // taken as a prefix.
        writeInfo({{"CFBundleIconFiles", PlistValue("AppIcon")}});          // not a list
        QVERIFY(TestSupport::writeFile(bundle() + "/AppIcon.png", TestSupport::png(60)));
        QVERIFY(AppIconStore::bundleIcon(FolderBundle(bundle())).isNull());
    }
};

QTEST_GUILESS_MAIN(TestAppIconStore)
#include "tst_appiconstore.moc"
