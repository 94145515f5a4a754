#include "formats/ZipArchive.h"
#include "previews/lottie/LottieAnimation.h"
#include "previews/lottie/LottieMeta.h"
#include "previews/lottie/LottieSource.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

// Lottie animations come from untrusted packages, and the renderer behind them has had memory-safety
// faults in its parser. This drives the whole playing path: a JSON document or a dotLottie archive (by
// its "PK" signature) through our reading and image embedding, then the renderer's loading and a few
// frames across the animation at a small size.

extern "C" size_t LLVMFuzzerMutate(std::uint8_t *data, size_t size, size_t maxSize);

namespace {

// Any image an animation names by file is found, as a small real PNG, so embedding and the renderer's
// image decoding run too.
std::optional<QByteArray> anyImage(const QString &, const QString &)
{
    static const QByteArray png = [] {
        QImage image(3, 2, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }();
    return png;
}

void play(const LottieSource::Animation &source)
{
    const std::shared_ptr<LottieAnimation> animation = LottieAnimation::load(source);
    if (!animation)
        return;
    for (int step = 0; step <= 8; ++step)
        animation->render(step / 8.0, QSize(24, 24));
}

// Byte-level mutations rarely keep JSON well formed, and our reader only hands the renderer well-formed
// JSON; so most of the time a document is mutated as a tree instead: a value replaced by an extreme or
// a value of another kind, a member or element dropped or duplicated.
QJsonValue mutateValue(const QJsonValue &value, std::mt19937 &random, int &budget)
{
    std::uniform_int_distribution<int> percent(0, 99);
    if (budget > 0 && percent(random) < 2) {
        --budget;
        static const QJsonValue replacements[] = {QJsonValue(-1),
                                                  QJsonValue(0),
                                                  QJsonValue(1e9),
                                                  QJsonValue(-1e300),
                                                  QJsonValue(0.5),
                                                  QJsonValue(QJsonArray()),
                                                  QJsonValue(QJsonObject()),
                                                  QJsonValue(QStringLiteral("x")),
                                                  QJsonValue(),
                                                  QJsonValue(true)};
        const QJsonValue replacement = replacements[random() % std::size(replacements)];
        if (value.isDouble() && percent(random) < 50)
            return value.toDouble() * (percent(random) - 50);
        return replacement;
    }
    if (value.isObject()) {
        QJsonObject object = value.toObject();
        for (const QString &key : object.keys()) {
            if (budget > 0 && percent(random) < 1) {
                --budget;
                object.remove(key);
                continue;
            }
            object.insert(key, mutateValue(object.value(key), random, budget));
        }
        return object;
    }
    if (value.isArray()) {
        QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (budget > 0 && percent(random) < 1) {
                --budget;
                if (random() % 2 && array.size() < 4096)
                    array.insert(i, array.at(i));
                else
                    array.removeAt(i--);
                continue;
            }
            array.replace(i, mutateValue(array.at(i), random, budget));
        }
        return array;
    }
    return value;
}

} // namespace

extern "C" size_t LLVMFuzzerCustomMutator(std::uint8_t *data, size_t size, size_t maxSize, unsigned int seed)
{
    std::mt19937 random(seed);
    if (size > 0 && data[0] == '{' && random() % 4 != 0) {
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
        if (document.isObject()) {
            int budget = 1 + int(random() % 4);
            const QByteArray out = QJsonDocument(mutateValue(document.object(), random, budget).toObject())
                                       .toJson(QJsonDocument::Compact);
            if (size_t(out.size()) <= maxSize) {
                std::memcpy(data, out.constData(), size_t(out.size()));
                return size_t(out.size());
            }
        }
    }
    return LLVMFuzzerMutate(data, size, maxSize);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    if (bytes.startsWith("PK")) {
        auto archive =
            ZipArchive::fromMemory(bytes, {LottieSource::maxArchiveEntries, LottieSource::maxArchiveBytes});
        if (!archive)
            return 0;
        if (const auto source = LottieSource::fromDotLottie(*archive))
            play(*source);
        return 0;
    }
    if (const std::optional<LottieMeta> meta = LottieMeta::fromJson(bytes))
        (void)meta->summary();
    if (const auto source = LottieSource::fromJson(bytes, anyImage))
        play(*source);
    return 0;
}
