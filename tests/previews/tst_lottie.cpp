/*
 * Follows a Lottie animation from its file to the screen and the play controls. LottieMeta sums up
 * the JSON; LottieSource reads JSON or a dotLottie archive, refuses structures that would grow too
 * large and turns image references into embedded data or empties them; LottieAnimation renders the
 * outcome. LottiePlayer computes the position from a clock, and LottiePlayback keeps the state of
 * the controls on top of it. The playback tests replace the clock with a number they raise by
 * hand, so nothing sleeps and positions can be worked out exactly. Files go into one temporary
 * directory shared by all tests.
 */
#include "previews/lottie/LottieAnimation.h"
#include "previews/lottie/LottieMeta.h"
#include "previews/lottie/LottiePlayback.h"
#include "previews/lottie/LottiePlayer.h"
#include "previews/lottie/LottieSource.h"

#include "formats/ZipArchive.h"

#include "TestSupport.h"
#include "ZipRecords.h"
#include "ZipWriter.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <optional>

#include <sys/stat.h>

namespace {

QByteArray png(QSize size, QColor color)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A PNG whose header claims `side` × `side` pixels, with no image data: a decoder would try to allocate.
QByteArray pngBomb(quint32 side)
{
    QByteArray bytes = png(QSize(1, 1), Qt::red);
    // Width and height are the big-endian numbers at bytes 16 and 20, after the 8-byte signature
    // and the 8 bytes of chunk length and type.
    for (int i = 0; i < 4; ++i) {
        bytes[16 + i] = char(side >> (24 - 8 * i));
        bytes[20 + i] = char(side >> (24 - 8 * i));
    }
    // The chunk's checksum covers its type and data, so the header reads as valid.
    const std::uint32_t crc = ZipRecords::crc32(QByteArrayView(bytes).sliced(12, 17));
    // The checksum was taken over 17 bytes from byte 12, 4 of type and 13 of data, and is stored
    // right behind them at 12 + 17 = 29.
    for (int i = 0; i < 4; ++i)
        bytes[29 + i] = char(crc >> (24 - 8 * i));
    return bytes;
}

// A 40 × 20 animation of 30 frames at 30 fps whose one layer shows the image asset over the whole
// composition.
QByteArray imageAnimation(const QString &folder, const QString &name)
{
    // A transform that changes nothing: full opacity, no rotation, position and anchor at the
    // origin, scale 100 %. The image therefore covers the composition exactly.
    const QJsonObject transform{{"o", QJsonObject{{"a", 0}, {"k", 100}}},
                                {"r", QJsonObject{{"a", 0}, {"k", 0}}},
                                {"p", QJsonObject{{"a", 0}, {"k", QJsonArray{0, 0, 0}}}},
                                {"a", QJsonObject{{"a", 0}, {"k", QJsonArray{0, 0, 0}}}},
                                {"s", QJsonObject{{"a", 0}, {"k", QJsonArray{100, 100, 100}}}}};
    // Type 2 is an image layer. Its refId must equal the id of the asset below, or there is
    // nothing to draw.
    const QJsonObject layer{{"ddd", 0},           {"ind", 1},        {"ty", 2},
                            {"refId", "image_0"}, {"ks", transform}, {"ip", 0},
                            {"op", 30},           {"st", 0},         {"sr", 1}};
    // The location is split into a folder in "u" and a file name in "p", which the tests vary, and
    // "e" at 0 says that the image is not embedded.
    const QJsonObject asset{{"id", "image_0"}, {"w", 40}, {"h", 20}, {"u", folder}, {"p", name}, {"e", 0}};
    const QJsonObject root{{"v", "5.7.4"},
                           {"fr", 30},
                           {"ip", 0},
                           {"op", 30},
                           {"w", 40},
                           {"h", 20},
                           {"assets", QJsonArray{asset}},
                           {"layers", QJsonArray{layer}}};
    // Compact output has no space after a colon. dotLottieArchives() relies on that when it
    // searches the text for "op":30.
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Reads back what became of the first asset's image. Missing keys turn into empty values step by
// step, so an empty string stands for an image that was dropped.
QString embeddedImage(const LottieSource::Animation &animation)
{
    const QJsonObject root = QJsonDocument::fromJson(animation.json).object();
    return root.value("assets").toArray().at(0).toObject().value("p").toString();
}

// A player on a clock the test moves by hand, driven as the player view drives it.
struct Rig {
    qint64 now = 0;
    LottiePlayer player;
    LottiePlayback playback;

    // The defaults make four seconds, 120 frames at 30 a second, so 1,000 ms are a quarter of the
    // progress.
    explicit Rig(double frames = 120, double fps = 30)
    {
        // Set before play() so that the run starts from the rig's own time, 0. The lambda captures
        // this, so a Rig must stay where it was built and not be copied.
        player.setClock([this] { return now; });
        player.setTiming(frames, fps);
        playback.setView(&player);
        playback.setTotalFrames(frames);
        player.play(); // as the canvas does once loaded
    }
    // One timer tick after `ms` milliseconds: the playback reads the position, then time moves on.
    void tick(qint64 ms)
    {
        // The clock has to move before either object is asked, since both derive the position from
        // it. Reading before advancing lets the playback see the final position of a run that
        // advance() is about to end.
        now += ms;
        playback.tick();
        player.advance();
    }
};

} // namespace

class TestLottie : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;

    // The package root is always m_root here; a test that needs a narrower root builds its
    // PackageFile itself.
    PackageFile write(const QString &relative, const QByteArray &bytes)
    {
        TestSupport::writeFile(m_root.filePath(relative), bytes);
        return {m_root.path(), relative};
    }

private slots:
    void initTestCase() { QVERIFY(m_root.isValid()); }

    void meta_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("summary"); // empty: no summary
        // The rate is rounded for display only. The length uses the exact value: 90 / 29.97 is
        // about 3.0 seconds.
        QTest::newRow("typical")
            << QByteArray(
                   R"({"v":"5.7.4","fr":29.97,"ip":0,"op":90,"w":512,"h":512,"layers":[1,2,3,4,5,6,7,8,9,10,11,12]})")
            << "512×512 · 30 fps · 3.0s · 12 layers · Bodymovin 5.7.4";
        // A length cannot be computed without a rate, so a question mark takes its place.
        QTest::newRow("zero frame rate")
            << QByteArray(R"({"v":"1","fr":0,"ip":0,"op":9,"w":1,"h":2,"layers":[]})")
            << "1×2 · 0 fps · ? · 0 layers · Bodymovin 1";
        // The negative length is shown as computed, (10 - 30) / 10 = -2.0, and not clamped to
        // zero.
        QTest::newRow("op before ip")
            << QByteArray(R"({"v":"1","fr":10,"ip":30,"op":10,"w":1,"h":1,"layers":[{}]})")
            << "1×1 · 10 fps · -2.0s · 1 layers · Bodymovin 1";
        QTest::newRow("version as a number")
            << QByteArray(R"({"v":5,"fr":30,"ip":0,"op":30,"w":2,"h":2,"layers":[]})")
            << "2×2 · 30 fps · 1.0s · 0 layers · Bodymovin ";
        // Numbers are not parsed out of strings, so "512" counts as 0, while the real number 512.9
        // loses its fraction and gives 512.
        QTest::newRow("numbers as strings count 0")
            << QByteArray(R"({"w":"512","h":512.9,"fr":"30","layers":[]})")
            << "0×512 · 0 fps · ? · 0 layers · Bodymovin ";
        // 2.5 is displayed as 3, but the length is 5 / 2.5 = 2.0 seconds, again from the unrounded
        // rate.
        QTest::newRow("half rounds away from zero")
            << QByteArray(R"({"fr":2.5,"op":5,"layers":[]})") << "0×0 · 3 fps · 2.0s · 0 layers · Bodymovin ";
        // Converting a double outside the 64-bit range to an integer is undefined in C++, so the
        // value has to be clamped at either end first.
        QTest::newRow("huge size stops at the 64-bit end")
            << QByteArray(R"({"w":1e300,"h":-1e300,"layers":[]})")
            << "9223372036854775807×-9223372036854775808 · 0 fps · ? · 0 layers · Bodymovin ";
        // Layers decide whether there is a summary at all: without an array of them, even a
        // document with a version, rate and size gives none.
        QTest::newRow("no layers") << QByteArray(R"({"v":"5","fr":30,"w":1,"h":1})") << QString();
        QTest::newRow("layers not an array") << QByteArray(R"({"layers":{}})") << QString();
        QTest::newRow("not an object") << QByteArray("[{\"layers\":[]}]") << QString();
        QTest::newRow("bare scalar") << QByteArray("42") << QString();
        QTest::newRow("not JSON") << QByteArray("{\"layers\":[") << QString();
    }

    void meta()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, summary);
        const std::optional<LottieMeta> meta = LottieMeta::read(write(QStringLiteral("meta.json"), json));
        // An empty expected text stands for no result, so presence is checked first and the text
        // only where there is one.
        QCOMPARE(meta.has_value(), !summary.isEmpty());
        if (meta)
            QCOMPARE(meta->summary(), summary);
    }

    // What the renderer would expand in memory (precompositions used many times over, repeaters inside
    // repeaters) or abort on (a billion copies) is refused before it sees the document.
    void structuralLimits_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("refused");
        // A group with a rectangle, an optional inner group and a repeater over them. Since inner
        // is placed directly before the repeater object, it must end with a comma when it is not
        // empty.
        const auto repeater = [](const QByteArray &copies, const QByteArray &inner = {}) {
            return "{\"ty\":\"gr\",\"it\":[{\"ty\":\"rc\"}," + inner +
                   "{\"ty\":\"rp\",\"c\":{\"a\":0,\"k\":" + copies + "}}]}";
        };
        // Wraps the shapes in a single shape layer; if layers is given, it replaces that layer and
        // shapes is ignored.
        const auto animation = [](const QByteArray &shapes, const QByteArray &assets = "[]",
                                  const QByteArray &layers = {}) {
            const QByteArray top = layers.isEmpty() ? "[{\"ty\":4,\"shapes\":[" + shapes + "]}]" : layers;
            return "{\"v\":\"5.7\",\"fr\":30,\"ip\":0,\"op\":30,\"w\":10,\"h\":10,\"assets\":" + assets +
                   ",\"layers\":" + top + "}";
        };
        QTest::newRow("a repeater of 50") << animation(repeater("50")) << false;
        QTest::newRow("a repeater of a billion") << animation(repeater("1000000000")) << true;
        // The first keyframe asks for only 3 copies. The largest value of the whole animation has
        // to count, not the one it starts with.
        QTest::newRow("a billion in a keyframe")
            << animation(repeater("[{\"t\":0,\"s\":[3]},{\"t\":10,\"s\":[1000000000]}]")) << true;
        // Nested counts multiply: 200 × 200 is 40,000 copies and refused, 20 × 20 is 400 and
        // accepted. Judging each repeater by itself would miss the first case.
        QTest::newRow("200 inside 200") << animation(repeater("200", repeater("200") + ",")) << true;
        QTest::newRow("20 inside 20") << animation(repeater("20", repeater("20") + ",")) << false;
        // Each composition uses the next ten times, twelve deep: 10^12 layers once expanded.
        QByteArray assets = "[";
        // Levels 0 to 10 refer to the level after them, and level 11 ends the chain with plain
        // shape layers. The text holds only 120 layers in all, so its size gives no hint of the
        // expanded number.
        for (int level = 0; level < 12; ++level) {
            QByteArray layers = "[";
            for (int i = 0; i < 10; ++i)
                layers += QByteArray(i ? "," : "") +
                          (level < 11 ? "{\"ty\":0,\"refId\":\"p" + QByteArray::number(level + 1) + "\"}"
                                      : QByteArray("{\"ty\":4,\"shapes\":[]}"));
            assets += QByteArray(level ? "," : "") + "{\"id\":\"p" + QByteArray::number(level) +
                      "\",\"layers\":" + layers + "]}";
        }
        assets += "]";
        QTest::newRow("nested precompositions")
            << animation({}, assets, "[{\"ty\":0,\"refId\":\"p0\"}]") << true;
        // One layer of 2,000 keyframes, used by a thousand layers: two million once expanded.
        QByteArray frames;
        for (int t = 0; t < 2000; ++t)
            frames += QByteArray(t ? "," : "") + "{\"t\":" + QByteArray::number(t) + ",\"s\":[50]}";
        const QByteArray keyed = "[{\"id\":\"k\",\"layers\":[{\"ty\":4,\"ks\":{\"o\":{\"a\":1,\"k\":[" +
                                 frames + "]}},\"shapes\":[]}]}]";
        // Makes the given number of layers that all refer to the one precomposition with the
        // keyframes.
        const auto users = [](int count) {
            QByteArray layers = "[";
            for (int i = 0; i < count; ++i)
                layers += QByteArray(i ? "," : "") + "{\"ty\":0,\"refId\":\"k\"}";
            return layers + "]";
        };
        // 10 × 2,000 gives 20,000 expanded keyframes, which is still accepted. The next row
        // differs only in the number of users, so the refusal there comes from the multiplication.
        QTest::newRow("keyframes used ten times") << animation({}, keyed, users(10)) << false;
        QTest::newRow("keyframes used a thousand times") << animation({}, keyed, users(1000)) << true;
        // Following the reference naively would never end, so a cycle has to be detected and not
        // merely counted.
        QTest::newRow("a precomposition that uses itself")
            << animation({}, "[{\"id\":\"me\",\"layers\":[{\"ty\":0,\"refId\":\"me\"}]}]",
                         "[{\"ty\":0,\"refId\":\"me\"}]")
            << true;
    }

    void structuralLimits()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, refused);
        const QJsonObject root = QJsonDocument::fromJson(json).object();
        // Guards the table itself: a typing error in the assembled JSON would parse to an empty
        // object and make the checks below meaningless.
        QVERIFY(!root.isEmpty());
        QCOMPARE(LottieSource::structuralProblem(root).has_value(), refused);
        // The loader must refuse exactly the documents in which the structural check finds a
        // problem.
        QCOMPARE(LottieSource::fromJson(json, {}).has_value(), !refused);
    }

    void imagesBesideTheJsonAreEmbedded()
    {
        // The image lies next to data.json, although the asset names the folder images/, which
        // does not exist here. The lookup has to find it beside the JSON as well.
        write(QStringLiteral("Payload/A.app/anim/img_0.png"), png(QSize(40, 20), Qt::red));
        const PackageFile file =
            write(QStringLiteral("Payload/A.app/anim/data.json"),
                  imageAnimation(QStringLiteral("images/"), QStringLiteral("img_0.png")));
        const std::optional<LottieSource::Animation> source = LottieSource::read(file);
        QVERIFY(source.has_value());
        QVERIFY(embeddedImage(*source).startsWith(QStringLiteral("data:image/png;base64,")));
        QCOMPARE(source->outPoint - source->inPoint, 30.0);
        QCOMPARE(source->frameRate, 30.0);

        // The renderer draws the embedded image: the frame is red where the layer lies.
        const std::shared_ptr<LottieAnimation> animation = LottieAnimation::load(*source);
        QVERIFY(animation);
        QCOMPARE(animation->size(), QSize(40, 20));
        const QImage frame = animation->render(0.5, QSize(80, 80));
        // 40 × 20 fitted into 80 × 80 is scaled by 2, limited by the width, so the frame comes out
        // as 80 × 40 and its centre is at (40, 20).
        QCOMPARE(frame.size(), QSize(80, 40)); // fitted, proportions kept
        const QColor centre = frame.pixelColor(40, 20);
        QVERIFY2(centre.red() > 200 && centre.green() < 50 && centre.alpha() > 200,
                 qPrintable(centre.name()));
    }

    void keysKeepTheirOrderForTheRenderer()
    {
        // The renderer reads a shape's keys in order and ignores those before "ty".
        const QByteArray json =
            R"({"v":"5.7.4","fr":30,"ip":0,"op":60,"w":64,"h":32,"assets":[{"id":"x","w":1,"h":1,"p":"gone.png"}],)"
            R"("layers":[{"ddd":0,"ind":1,"ty":4,"ks":{},"shapes":[)"
            R"({"ty":"rc","s":{"a":0,"k":[64,32]},"p":{"a":0,"k":[32,16]},"r":{"a":0,"k":0}},)"
            R"({"ty":"fl","c":{"a":0,"k":[1,0,0,1]},"o":{"a":0,"k":100}}],"ip":0,"op":60,"st":0}]})";
        const std::optional<LottieSource::Animation> source = LottieSource::fromJson(json, {});
        QVERIFY(source.has_value());
        // Compared byte by byte: only the asset whose file is missing may change, marked as
        // embedded with an empty name. Writing the document out through QJsonObject would sort the
        // keys, and the fill's "c" would move ahead of its "ty".
        QCOMPARE(source->json, QByteArray(json).replace(R"({"id":"x","w":1,"h":1,"p":"gone.png"})",
                                                        R"({"e":1,"id":"x","w":1,"h":1,"p":""})"));
        const std::shared_ptr<LottieAnimation> animation = LottieAnimation::load(*source);
        QVERIFY(animation);
        // The rectangle is as large as the composition and centred in it, so its red fill must be
        // found in the middle if the shape was read at all.
        const QColor centre = animation->render(0, QSize(64, 32)).pixelColor(32, 16);
        QVERIFY2(centre.red() > 200 && centre.alpha() > 200, qPrintable(centre.name(QColor::HexArgb)));
    }

    void imagesThatMustNotBeReadAreDropped_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::newRow("link out of the package") << ""
                                                 << "outside.png";
        QTest::newRow("dot-dot") << ""
                                 << "../../../secret.png";
        QTest::newRow("dot-dot in the folder") << "../../../"
                                               << "secret.png";
        // The path leads to a real PNG that the test writes, so a reader that opened it would
        // succeed and be caught.
        QTest::newRow("absolute") << "/" << QDir(m_root.path()).absoluteFilePath("secret.png");
        // Opening a FIFO for reading blocks until something writes to it, and nothing does, so a
        // reader that did not check the file type first would hang.
        QTest::newRow("a FIFO") << ""
                                << "fifo.png";
        QTest::newRow("not an image") << ""
                                      << "text.png";
        // The header claims 100,000 × 100,000 pixels, so the image has to be judged by its stated
        // size before it is decoded.
        QTest::newRow("pixel bomb") << ""
                                    << "bomb.png";
        QTest::newRow("missing") << ""
                                 << "nothing.png";
    }

    void imagesThatMustNotBeReadAreDropped()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QTemporaryDir outside;
        TestSupport::writeFile(outside.filePath("secret.png"), png(QSize(4, 4), Qt::blue));
        write(QStringLiteral("secret.png"), png(QSize(4, 4), Qt::blue)); // above the animation's folder
        write(QStringLiteral("pkg/x/text.png"), "not an image");
        write(QStringLiteral("pkg/x/bomb.png"), pngBomb(100000));
        // The files stay in place from one row to the next, and neither a link nor a FIFO can be
        // created over an existing name, so the old ones are removed first.
        QFile::remove(m_root.filePath("pkg/x/outside.png"));
        QVERIFY(QFile::link(outside.filePath("secret.png"), m_root.filePath("pkg/x/outside.png")));
        QFile::remove(m_root.filePath("pkg/x/fifo.png"));
        QCOMPARE(::mkfifo(QFile::encodeName(m_root.filePath("pkg/x/fifo.png")).constData(), 0600), 0);

        // The package root is pkg, one level below m_root. This puts secret.png in m_root outside
        // the package, although it shares the temporary directory.
        const PackageFile root{m_root.filePath(QStringLiteral("pkg")), QStringLiteral("x/data.json")};
        TestSupport::writeFile(m_root.filePath("pkg/x/data.json"), imageAnimation(folder, name));
        const std::optional<LottieSource::Animation> source = LottieSource::read(root);
        QVERIFY(source.has_value());
        // A refused image does not fail the file: reading succeeds and the asset is left with an
        // empty name, which the renderer accepts.
        QCOMPARE(embeddedImage(*source), QString());
        QVERIFY(LottieAnimation::load(*source)); // still plays, without the image
    }

    void embeddedDataImagesAreCheckedToo()
    {
        const QString good =
            "data:image/png;base64," + QString::fromLatin1(png(QSize(2, 2), Qt::green).toBase64());
        const QString bomb = "data:image/png;base64," + QString::fromLatin1(pngBomb(50000).toBase64());
        // imageAnimation() leaves "e" at 0, so the data URL has to be recognised from the name
        // itself.
        const auto kept = LottieSource::fromJson(imageAnimation("", good), {});
        QVERIFY(kept && embeddedImage(*kept).startsWith("data:image/png;base64,"));
        // The small payload decodes to a header claiming 50,000 pixels a side. Being embedded
        // already does not exempt an image from the size check.
        const auto dropped = LottieSource::fromJson(imageAnimation("", bomb), {});
        QVERIFY(dropped && embeddedImage(*dropped).isEmpty());
        // Neither an object without layers nor a top-level array counts as an animation, so there
        // is no result rather than an empty one.
        QVERIFY(!LottieSource::fromJson(R"({"w":1,"h":1})", {}).has_value());
        QVERIFY(!LottieSource::fromJson("[1]", {}).has_value());
    }

    void dotLottieArchives()
    {
        ZipWriter zip;
        // The manifest lists "second" ahead of "first", the reverse of both the order by name and
        // the order in the archive, so a right answer can only come from the manifest.
        zip.addFile("manifest.json", R"({"version":"1.0","animations":[{"id":"second"},{"id":"first"}]})");
        zip.addFile("animations/first.json", imageAnimation("", "x.png"));
        QByteArray second = imageAnimation("images/", "img_0.png");
        // Replaces both places, the layer's end and the composition's, so the out point of 45
        // identifies which animation was read.
        second.replace("\"op\":30", "\"op\":45");
        zip.addFile("animations/second.json", second);
        zip.addFile("images/img_0.png", png(QSize(40, 20), Qt::red));
        const PackageFile file = write(QStringLiteral("anim.lottie"), zip.bytes());
        const std::optional<LottieSource::Animation> source = LottieSource::read(file);
        QVERIFY(source.has_value());
        QCOMPARE(source->outPoint, 45.0); // the manifest's first animation
        QVERIFY(embeddedImage(*source).startsWith("data:image/png;base64,"));

        // An image entry that is a link, and an animation id that climbs out, are refused.
        ZipWriter hostile;
        hostile.addFile("manifest.json", R"({"animations":[{"id":"../../evil"}]})");
        hostile.addFile("animations/a.json", imageAnimation("images/", "img_0.png"));
        // The entry has the name that the asset asks for, but its content is a link target. It
        // must be left out like any image that cannot be used.
        hostile.addSymlink("images/img_0.png", "/etc/passwd");
        const std::optional<LottieSource::Animation> fallback =
            LottieSource::read(write(QStringLiteral("hostile.lottie"), hostile.bytes()));
        QVERIFY(fallback.has_value()); // the first animation by name
        QCOMPARE(embeddedImage(*fallback), QString());

        // A .lottie file has to be an archive. Plain JSON under that name is refused, although the
        // same text would be read as an animation from a .json file.
        QVERIFY(
            !LottieSource::read(write(QStringLiteral("json.lottie"), imageAnimation("", ""))).has_value());
        // With no animation in the manifest and no entry to fall back on, there is nothing to
        // return.
        ZipWriter empty;
        empty.addFile("manifest.json", R"({"animations":[]})");
        QVERIFY(!LottieSource::read(write(QStringLiteral("empty.lottie"), empty.bytes())).has_value());
    }

    // Every Lottie sample plays: JSON files (with the image beside one of them) and dotLottie archives
    // of both layouts, with their images.
    void realSamples_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<double>("frames");
        QTest::addColumn<bool>("hasImage");
        QTest::newRow("shapes") << "LottieLogo1.json" << 179.0 << false;
        QTest::newRow("text layers") << "FirstText.json" << 300.0 << false;
        QTest::newRow("image beside the file") << "dog_landscape.json" << 300.0 << true;
        QTest::newRow("embedded image") << "base64Test.json" << 300.0 << true;
        // An unfamiliar suffix is still read as JSON; the .lottie files are the ones opened as
        // archives.
        QTest::newRow("JSON named .lot") << "Switch.lot" << 150.0 << false;
        // -1 means that the frame count is not checked: realSamples() compares it only when it is
        // positive.
        QTest::newRow("dotLottie") << "animation.lottie" << -1.0 << false;
        QTest::newRow("dotLottie with an image") << "animation_external_image.lottie" << -1.0 << true;
        QTest::newRow("dotLottie of three") << "multiple_animations.lottie" << -1.0 << false;
        QTest::newRow("dotLottie version 2") << "zen_lottiev2.lottie" << -1.0 << false;
        QTest::newRow("dotLottie with odd dates") << "confused.lottie" << -1.0 << false;
    }

    void realSamples()
    {
        QFETCH(QString, name);
        QFETCH(double, frames);
        QFETCH(bool, hasImage);
        const QString fixtures = TestSupport::fixturesDir();
        if (fixtures.isEmpty())
            QSKIP("sample files not found beside the project");
        const PackageFile file{fixtures, "lottie/" + name};
        const std::optional<LottieSource::Animation> source = LottieSource::read(file);
        QVERIFY(source.has_value());
        if (frames > 0)
            QCOMPARE(source->outPoint - source->inPoint, frames);
        // Looks at the first asset only, and works both ways: a sample without an image there must
        // not gain one.
        QCOMPARE(embeddedImage(*source).startsWith("data:image/"), hasImage);
        const std::shared_ptr<LottieAnimation> animation = LottieAnimation::load(*source);
        QVERIFY(animation);
        QVERIFY(animation->endFrame() > animation->startFrame());
        const QImage frame = animation->render(0.5, QSize(64, 64));
        QVERIFY(!frame.isNull());
        // The frame is fitted into the square, so at least one side must reach 64, while the other
        // depends on the sample's proportions.
        QVERIFY(frame.width() == 64 || frame.height() == 64);
    }

    void playerClock()
    {
        LottiePlayer player;
        qint64 now = 0;
        // The lambda captures now by reference, so assigning to the variable is all it takes to
        // move the player's time.
        player.setClock([&now] { return now; });
        // 60 frames at 30 a second, so 500 ms correspond to a progress of 0.25 in all the steps
        // below.
        player.setTiming(60, 30); // two seconds
        QVERIFY(!player.isAnimationPlaying());

        int ended = 0;
        bool finished = false;
        // Half of the animation, so the run takes one second: after 500 ms it stands at 0.25 +
        // 0.25 = 0.5.
        player.play(0.25, 0.75, LottiePlayer::LoopMode::playOnce, [&](bool f) {
            ++ended;
            finished = f;
        });
        now = 500;
        QCOMPARE(player.realtimeProgress(), 0.5);
        now = 5000;
        QCOMPARE(player.realtimeProgress(), 0.75); // a once-only run holds at its end
        QCOMPARE(ended, 0);                        // until time is moved on
        // Reading the position has no side effects; advance() is what ends a finished run and
        // calls its completion. Without a call to it the player would go on reporting that it
        // plays.
        player.advance();
        QCOMPARE(ended, 1);
        QVERIFY(finished);
        QVERIFY(!player.isAnimationPlaying());
        QCOMPARE(player.currentProgress(), 0.75);

        // A looping range repeats; pausing or replacing a run ends it unfinished.
        player.play(0.5, 1.0, LottiePlayer::LoopMode::loop, [&](bool f) {
            ++ended;
            finished = f;
        });
        now += 1500; // 0.75 of the whole: 0.5 + 0.75 wraps to 0.75
        QCOMPARE(player.currentProgress(), 0.75);
        player.advance();
        QVERIFY(player.isAnimationPlaying());
        player.pause();
        // The counter was 1 after the first run, so 2 means that pausing called the completion
        // exactly once, and crossing the end of the loop did not call it.
        QCOMPARE(ended, 2);
        QVERIFY(!finished);
        QCOMPARE(player.currentProgress(), 0.75);

        // Pause-and-restore: a suspended run holds its place and reports not playing.
        player.play();
        // The plain play() goes on from 0.75, and 500 ms add 0.25, so the player is suspended at
        // 1.0. The ten seconds that follow must not count.
        now += 500;
        player.setSuspended(true);
        QVERIFY(!player.isAnimationPlaying());
        now += 10000;
        QCOMPARE(player.currentProgress(), 1.0);
        player.setSuspended(false);
        QVERIFY(player.isAnimationPlaying());
        now += 250;
        QCOMPARE(player.currentProgress(), 0.875); // 1.125 looped back into 0.75…1
        // Unlike pause(), which keeps the position, stop() returns to the beginning.
        player.stop();
        QCOMPARE(player.currentProgress(), 0.0);
        QVERIFY(!player.isAnimationPlaying());
    }

    void loopOnPauseAndPlayResumesTheRangeFromThere()
    {
        Rig rig;
        QVERIFY(rig.playback.playing() && rig.playback.loop());
        // 1,600 of 4,000 ms, which at 120 frames is frame 48.
        rig.tick(1600); // 40 % of four seconds
        QCOMPARE(rig.playback.progress(), 0.4);
        QCOMPARE(LottiePlayback::frameCounterText(rig.playback.totalFrames(), rig.playback.progress()),
                 QStringLiteral("48 / 120"));
        rig.playback.togglePlay();
        QVERIFY(!rig.playback.playing());
        QVERIFY(!rig.player.isAnimationPlaying());
        // The clock runs on during the pause. This second must neither show now nor be made up for
        // when play resumes.
        rig.tick(1000);
        QCOMPARE(rig.playback.progress(), 0.4); // paused: nothing is read
        rig.playback.togglePlay();
        QVERIFY(rig.playback.playing());
        // 2,400 ms cover the 0.6 that remain up to the end; the other 400 ms add 0.1 to the start
        // of the range, 0.4, and give 0.5. A loop back to zero would give 0.1 instead.
        rig.tick(2400 + 400); // past the end: loops within 0.4…1
        QCOMPARE(rig.playback.progress(), 0.5);
        QVERIFY(rig.playback.playing());
    }

    void loopOffRunsOnceAndPlayRestarts()
    {
        Rig rig;
        rig.tick(2000);
        QCOMPARE(rig.playback.progress(), 0.5);
        QSignalSpy playing(&rig.playback, &LottiePlayback::playingChanged);
        // Turning the loop off must not interrupt the run: the position goes on from 0.5, and only
        // the end is treated differently.
        rig.playback.setLoop(false); // the current run finishes once
        QVERIFY(rig.playback.playing());
        QCOMPARE(rig.player.loopMode(), LottiePlayer::LoopMode::playOnce);
        rig.tick(1000);
        QCOMPARE(rig.playback.progress(), 0.75);
        // 0.75 + 1,100 / 4,000 would be 1.025, so the tick passes the end. The position is held at
        // 1.0, and the same tick ends the run.
        rig.tick(1100);
        QCOMPARE(rig.playback.progress(), 1.0);
        QVERIFY(!rig.playback.playing()); // stopped at end: the button shows play again
        // One change for the whole sequence: switching the loop off did not briefly report a stop
        // and a start.
        QCOMPARE(playing.count(), 1);

        // At the end there is nothing left to play, so the toggle starts over; elsewhere it
        // resumes, as the steps further down show.
        rig.playback.togglePlay(); // restarts from the first frame
        QVERIFY(rig.playback.playing());
        rig.tick(1000);
        QCOMPARE(rig.playback.progress(), 0.25);

        // Paused at 50 %, play continues from there.
        rig.tick(1000);
        rig.playback.togglePlay();
        QCOMPARE(rig.playback.progress(), 0.5);
        rig.playback.togglePlay();
        rig.tick(1000);
        QCOMPARE(rig.playback.progress(), 0.75);
    }

    void scrubbingPausesAndLoopOnWhilePlayingKeepsGoing()
    {
        Rig rig;
        rig.tick(1000);
        // Attached after the first tick, so the count covers the scrub and what follows it, not
        // the ordinary progress before.
        QSignalSpy progress(&rig.playback, &LottiePlayback::progressChanged);
        rig.playback.scrub(0.8);
        QVERIFY(!rig.playback.playing());
        QCOMPARE(rig.player.currentProgress(), 0.8);
        QCOMPARE(rig.playback.progress(), 0.8);
        rig.tick(500);
        rig.tick(500);
        QCOMPARE(progress.count(), 1); // a paused player notifies nobody

        rig.playback.togglePlay();
        // Both switches happen at the same clock time, so the position must still be 0.8
        // afterwards.
        rig.playback.setLoop(false);
        rig.playback.setLoop(true); // continues from where it is, looping
        rig.tick(1000);
        // The looped range runs from 0.8 to 1, a width of 0.2. One second adds 0.25 and reaches
        // 1.05, which wraps to 0.85.
        QCOMPARE(rig.playback.progress(), 0.8 + 0.25 - 0.2);
        QVERIFY(rig.playback.playing());
    }

    void withoutAPlayerEverythingIsANoOp()
    {
        LottiePlayback playback;
        playback.togglePlay();
        playback.tick();
        playback.setLoop(false);
        // Without a player the toggle is ignored, so playing keeps its initial value, whereas the
        // loop setting and the scrubbed position are still stored.
        QVERIFY(playback.playing());
        QVERIFY(!playback.loop());
        playback.scrub(0.3);
        QCOMPARE(playback.progress(), 0.3);

        // Created without a parent and deleted by the test. The playback does not own its player,
        // and view() has to become null once the player is gone.
        auto *player = new LottiePlayer;
        playback.setView(player);
        delete player; // held weakly
        QVERIFY(!playback.view());
        playback.togglePlay();
        QVERIFY(!playback.playing());
    }

    void frameCounter_data()
    {
        QTest::addColumn<double>("total");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("text");
        QTest::newRow("half way") << 120.0 << 0.5 << "60 / 120";
        // 0.5 × 3 is 1.5, which is rounded to 2.
        QTest::newRow("half frame rounds up") << 3.0 << 0.5 << "2 / 3";
        // The current frame is rounded from the exact total, 90.7 to 91, while the total shown is
        // cut to 90, so the first number can be the larger one.
        QTest::newRow("fraction dropped from the total") << 90.7 << 1.0 << "91 / 90";
        // A total of zero or less gives an empty text, so no counter appears until a usable length
        // is known.
        QTest::newRow("not loaded") << 0.0 << 0.5 << "";
        QTest::newRow("end before start") << -10.0 << 0.5 << "";
    }

    void frameCounter()
    {
        QFETCH(double, total);
        QFETCH(double, progress);
        QFETCH(QString, text);
        QCOMPARE(LottiePlayback::frameCounterText(total, progress), text);
    }
};

QTEST_MAIN(TestLottie)
#include "tst_lottie.moc"
