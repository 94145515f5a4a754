#include "AppIconStore.h"

#include "car/CarReader.h"
#include "platform/ImageDecoder.h"
#include "platform/PlistReader.h"
#include "platform/UuidText.h"
#include "store/ITunesClient.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>

namespace AppIconStore {

namespace {

struct State {
    QMutex mutex;
    QString directory;
    QHash<QString, QImage> cache;
};

State &state()
{
    static State instance;
    return instance;
}

const PlistValue *child(const PlistValue *dictionary, const QString &key)
{
    return dictionary && dictionary->isDictionary() ? dictionary->find(key) : nullptr;
}

QStringList textList(const PlistValue *value)
{
    QStringList list;
    if (!value || !value->isArray())
        return list;
    for (const PlistValue &item : value->toArray()) {
        if (!item.isString())
            return {}; // only a list made entirely of texts counts
        list.append(item.toString());
    }
    return list;
}

// Icon files of real packages are mostly crushed PNGs, which only our own decoder reads.
QImage decode(QByteArrayView bytes)
{
    return ImageDecoder::decode(bytes);
}

std::optional<QImage> cached(const QString &key)
{
    QMutexLocker lock(&state().mutex);
    const auto hit = state().cache.constFind(key);
    if (hit == state().cache.constEnd())
        return std::nullopt;
    return *hit;
}

void remember(const QString &key, const QImage &image)
{
    QMutexLocker lock(&state().mutex);
    state().cache.insert(key, image);
}

} // namespace

QString directory()
{
    QString folder;
    {
        QMutexLocker lock(&state().mutex);
        folder = state().directory;
    }
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                 QStringLiteral("/Zentrope/icons");
    QDir().mkpath(folder);
    return folder;
}

void setDirectory(const QString &folder)
{
    QMutexLocker lock(&state().mutex);
    state().directory = folder;
}

QString filePath(const QUuid &id)
{
    return directory() + QLatin1Char('/') + UuidText::canonical(id) + QStringLiteral(".png");
}

QImage bundleIcon(const BundleFiles &bundle)
{
    PlistValue info;
    if (const std::optional<QByteArray> bytes = bundle.read(QStringLiteral("Info.plist"))) {
        if (std::optional<PlistValue> parsed = PlistReader::parse(*bytes); parsed && parsed->isDictionary())
            info = std::move(*parsed);
    }
    const PlistValue *primary =
        child(child(&info, QStringLiteral("CFBundleIcons")), QStringLiteral("CFBundlePrimaryIcon"));
    if (primary && !primary->isDictionary())
        primary = nullptr;
    const PlistValue *named = child(primary, QStringLiteral("CFBundleIconName"));
    const QString iconName = named && named->isString() ? named->toString() : QStringLiteral("AppIcon");

    if (const std::unique_ptr<FileBytes> catalog = bundle.map(QStringLiteral("Assets.car"))) {
        if (const auto groups = CarReader::imagesFromData(catalog->bytes())) {
            for (const CarImageGroup &group : *groups)
                if (group.name == iconName)
                    return group.best().image;
        }
    }

    const QStringList prefixes = textList(child(primary, QStringLiteral("CFBundleIconFiles"))) +
                                 textList(child(&info, QStringLiteral("CFBundleIconFiles")));
    if (prefixes.isEmpty())
        return QImage();
    QImage best;
    for (const QString &name : bundle.topLevelNames()) {
        if (!name.toLower().endsWith(QLatin1String(".png")))
            continue;
        const bool matches = std::any_of(prefixes.begin(), prefixes.end(),
                                         [&](const QString &prefix) { return name.startsWith(prefix); });
        if (!matches)
            continue;
        const std::unique_ptr<FileBytes> file = bundle.map(name);
        if (!file)
            continue;
        const QImage image = decode(file->bytes());
        if (!image.isNull() && image.width() > best.width())
            best = image;
    }
    return best;
}

std::optional<QImage> icon(const AnalysisRecord &record)
{
    const QString key = UuidText::canonical(record.id);
    if (std::optional<QImage> hit = cached(key))
        return hit;

    const QString path = filePath(record.id);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QImage image = decode(file.readAll());
        if (!image.isNull()) {
            remember(key, image);
            return image;
        }
    }
    if (record.bundleId.isEmpty())
        return std::nullopt;

    const std::optional<QByteArray> bytes = ITunesClient::artwork(record.bundleId);
    if (!bytes)
        return std::nullopt;
    const QImage image = decode(*bytes);
    if (image.isNull())
        return std::nullopt;
    // The bytes as the store sent them, replacing the file as a whole so no reader sees half of it.
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly) && out.write(*bytes) == bytes->size())
        out.commit();
    else
        out.cancelWriting();
    remember(key, image);
    return image;
}

void remove(const QUuid &id)
{
    {
        QMutexLocker lock(&state().mutex);
        state().cache.remove(UuidText::canonical(id));
    }
    QFile::remove(filePath(id));
}

void clearCache()
{
    QMutexLocker lock(&state().mutex);
    state().cache.clear();
}

} // namespace AppIconStore
