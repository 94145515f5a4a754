// A reading that keeps only each group's best bitmap, reduced: the same groups, ids, sizes and order as
// a full reading, on real catalogs and on ties that sorting settles; decoding a rendition again gives the
// pixels of the full reading; a stop ends the reading. The listing is the same on two threads.

#include "car/CarReader.h"
#include "platform/SafeFile.h"

#include "SyntheticCatalog.h"
#include "TestSupport.h"

#include <QJsonArray>
#include <QtTest/QtTest>

namespace {

// Rounds each side down but never below one pixel, so a 9x1 bitmap becomes 4x1 and not an empty
// image. Scaling the same pixels twice gives the same result, which lets the test apply it to the
// full reading and compare exactly.
QImage halved(const QImage &image)
{
    return image.scaled(std::max(1, image.width() / 2), std::max(1, image.height() / 2));
}

// Everything of a group but its bitmaps.
QStringList outline(const QList<CarImageGroup> &groups)
{
    QStringList lines;
    for (const CarImageGroup &group : groups) {
        lines.append(group.name + QStringLiteral(" best #%1").arg(group.best().id));
        // Renditions are listed in the order they stand in the group, so a difference in sorting
        // shows up as well as a difference in content. Sizes come from pixels() and not from the
        // bitmap, which is null or halved after a reduced reading.
        for (const CarImage &image : group.renditions)
            lines.append(QStringLiteral("  #%1 %2 %3 %4x%5 @%6")
                             .arg(image.id)
                             .arg(image.idiom)
                             .arg(image.scale)
                             .arg(image.pixels().width())
                             .arg(image.pixels().height())
                             .arg(image.rendition));
    }
    return lines;
}

} // namespace

class TestCarReading : public QObject {
    Q_OBJECT

private slots:
    void keepsOnlyTheBestReduced_data()
    {
        // Qt Test runs the test slot once per row; four catalogs with one and two threads make
        // eight rows.
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<int>("threads");
        for (const char *name :
             {"car/emerge_SizeTest_Assets.car", "car/isign_Assets.car",
              "car/DKImagePickerController_bundle_Assets.car", "car/acextract_assets_ios.car"}) {
            QTest::addRow("%s, one thread", name) << QString::fromLatin1(name) << 1;
            QTest::addRow("%s, two threads", name) << QString::fromLatin1(name) << 2;
        }
    }

    void keepsOnlyTheBestReduced()
    {
        QFETCH(QString, fixture);
        QFETCH(int, threads);
        ZT_REQUIRE_FIXTURE(path, fixture);
        const std::optional<MappedFile> file = MappedFile::map(path);
        QVERIFY(file);
        // The baseline: a reading with default settings, which keeps the bitmaps in full.
        const std::optional<QList<CarImageGroup>> full = CarReader::imagesFromData(file->bytes());
        CarReader::Reading reading;
        reading.keepBest = halved;
        reading.threads = threads;
        const std::optional<QList<CarImageGroup>> reduced = CarReader::imagesFromData(file->bytes(), reading);
        QVERIFY(full && reduced);
        // Two empty lists would compare equal and the loop below would check nothing, so a catalog
        // without groups must fail here.
        QVERIFY(!full->isEmpty());
        // This also guards the loop: equal outlines mean equal group counts, so an index taken
        // from the full list is valid in the reduced one.
        QCOMPARE(outline(*reduced), outline(*full));
        for (qsizetype g = 0; g < full->size(); ++g) {
            const CarImageGroup &group = reduced->at(g);
            for (const CarImage &image : group.renditions) {
                // The best rendition is found by id, because its place in the sorted list need not
                // be the first.
                if (image.id == group.best().id)
                    QCOMPARE(image.image, halved(full->at(g).best().image));
                else
                    QVERIFY2(image.image.isNull(), qPrintable(group.name));
            }
        }
    }

    void listingOnTwoThreadsIsTheSame()
    {
        ZT_REQUIRE_FIXTURE(path, "car/acextract_assets_ios.car");
        const std::optional<MappedFile> file = MappedFile::map(path);
        QVERIFY(file);
        const std::optional<QJsonArray> one = CarReader::infoFromData(file->bytes());
        // The trailing 2 is the thread count. QJsonArray compares element by element, so the two
        // threads must also leave the entries in the same order.
        const std::optional<QJsonArray> two = CarReader::infoFromData(file->bytes(), nullptr, {}, 2);
        QVERIFY(one && two);
        QCOMPARE(*two, *one);
    }

    void tiesGoToTheFirstAfterSorting()
    {
        // Read first: iphone @2x; read second: ipad @2x of the same size, which sorts first and so is best.
        using SyntheticCatalog::Image;
        // The last number of an entry sets what is drawn: 10 for the iphone bitmap and 200 for the
        // ipad one, so the pixels reveal which of the two equal sizes was kept.
        const QByteArray file =
            SyntheticCatalog::build({{"Tie", 1, 2, 8, 8, SyntheticCatalog::Encoding::raw, 10},
                                     {"Tie", 2, 2, 8, 8, SyntheticCatalog::Encoding::zlib, 200},
                                     {"Tie", 0, 1, 4, 4, SyntheticCatalog::Encoding::lzfseStored, 300}});
        CarReader::Reading reading;
        // Returns the bitmap unreduced, so its pixels can be checked against the drawing itself.
        reading.keepBest = [](const QImage &image) { return image; };
        const std::optional<QList<CarImageGroup>> groups = CarReader::imagesFromData(file, reading);
        QVERIFY(groups);
        QCOMPARE(groups->size(), 1);
        const CarImageGroup &group = groups->first();
        QCOMPARE(group.renditions.first().idiom, QStringLiteral("ipad"));
        // Ids follow the order of reading, counted from 0: the ipad image was read second and
        // keeps id 1 although it now stands first.
        QCOMPARE(group.best().id, 1);
        // The expected image is drawn afresh with the seed 200. Its encoding is raw while the
        // catalog stored zlib, which makes no difference to the pixels.
        QCOMPARE(
            group.best().image.pixelColor(4, 4),
            SyntheticCatalog::draw({"", 2, 2, 8, 8, SyntheticCatalog::Encoding::raw, 200}).pixelColor(4, 4));
        // The iphone bitmap lost the tie and the 4x4 one is smaller, so both entries stay in the
        // list without pixels.
        QVERIFY(group.renditions.at(1).image.isNull());
        QVERIFY(group.renditions.at(2).image.isNull());
    }

    void decodesARenditionAgain()
    {
        ZT_REQUIRE_FIXTURE(path, "car/isign_Assets.car"); // images cut out of a packed atlas
        const std::optional<MappedFile> file = MappedFile::map(path);
        QVERIFY(file);
        const std::optional<QList<CarImageGroup>> full = CarReader::imagesFromData(file->bytes());
        QVERIFY(full && !full->isEmpty());
        for (const CarImageGroup &group : *full)
            for (const CarImage &image : group.renditions)
                QCOMPARE(CarReader::decodeRendition(file->bytes(), image.rendition), image.image);
        // An index past the last rendition and data that is no catalog both give a null image.
        QVERIFY(CarReader::decodeRendition(file->bytes(), 100000).isNull());
        QVERIFY(CarReader::decodeRendition("not a catalog", 0).isNull());
    }

    void stopEndsTheReading()
    {
        const QByteArray file =
            SyntheticCatalog::build({{"A", 0, 1, 4, 4}, {"B", 0, 1, 4, 4}, {"C", 0, 1, 4, 4}});
        int asked = 0;
        CarReader::Reading reading;
        // The first call returns false and the second true, as 1 > 1 fails and 2 > 1 holds. The
        // reading must therefore ask at least twice over three images, and it then gives no result
        // instead of a partial list.
        reading.stopRequested = [&asked] { return ++asked > 1; };
        QVERIFY(!CarReader::imagesFromData(file, reading));
        // The same settings with a callback that never stops read all three groups, so the failure
        // above came from the stop and not from the catalog.
        reading.stopRequested = [] { return false; };
        QCOMPARE(CarReader::imagesFromData(file, reading)->size(), 3);
    }
};

// QImage works without a GUI application, so a main with a plain QCoreApplication is enough. The
// moc include that follows is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestCarReading)
#include "tst_carreading.moc"
