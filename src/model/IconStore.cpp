#include "IconStore.h"

#include "engine/AppIconStore.h"
#include "formats/ImageDecoder.h"
#include "store/ITunesClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMetaObject>
#include <QSaveFile>

namespace {

// Lookups mostly wait on the network; a couple at a time keeps the list responsive without flooding the
// store with requests for a long history.
constexpr int lookupThreads = 2;
// The largest icon file read; app icons are far smaller.
constexpr qint64 maxIconFileBytes = 16 * 1024 * 1024;

qsizetype bytesOf(const QImage &image)
{
    return std::max<qsizetype>(1, image.sizeInBytes());
}

QImage scaledTo(const QImage &image, int side)
{
    // Stretched to the square the view draws, as the view would stretch it; premultiplied for painting.
    return image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage readIconFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxIconFileBytes)
        return QImage();
    // Icons saved from a bundle may be crushed PNGs, which only our own decoder reads.
    return ImageDecoder::decode(file.readAll());
}

// Runs off the UI thread: the record's icon from its file, else from the store's artwork (saved then).
QImage findIcon(const AnalysisRecord &record, const QString &path, const StopToken &stop)
{
    QImage image = readIconFile(path);
    if (!image.isNull() || record.bundleId.isEmpty() || stop.shouldStop())
        return image;
    const std::optional<QByteArray> bytes = ITunesClient::artwork(record.bundleId, QLocale(), stop);
    if (!bytes)
        return QImage();
    image = ImageDecoder::decode(*bytes);
    if (image.isNull())
        return image;
    // The bytes as the store sent them, replacing the file as a whole so no reader sees half of it.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile out(path);
    if (out.open(QIODevice::WriteOnly) && out.write(*bytes) == bytes->size())
        out.commit();
    else
        out.cancelWriting();
    return image;
}

} // namespace

IconStore::IconStore(const QString &directory, QObject *parent) : QObject(parent), m_directory(directory)
{
    m_cache.setMaxCost(m_cacheLimit);
    m_pool.setMaxThreadCount(lookupThreads);
}

IconStore::~IconStore()
{
    // A lookup may be waiting for the store: it ends at once, and its answer is dropped with this object.
    m_stop.requestStop();
    m_pool.clear();
    m_pool.waitForDone();
}

QString IconStore::directory() const
{
    QDir().mkpath(m_directory);
    return m_directory;
}

QString IconStore::filePath(const QUuid &id) const
{
    return m_directory + QLatin1Char('/') + AppIconStore::fileName(id);
}

std::optional<QImage> IconStore::icon(const AnalysisRecord &record, int side)
{
    if (const QImage *hit = m_cache.object({record.id, side}))
        return *hit;
    if (isKnownMissing(record))
        return std::nullopt;
    m_missing.remove(record.id); // a changed record is looked up again
    const auto pending = m_pending.find(record.id);
    if (pending != m_pending.end()) {
        pending->lateSides.insert(side);
        return std::nullopt;
    }
    m_pending.insert(record.id, Pending{record, {side}, {}});
    startLookup(record.id);
    return std::nullopt;
}

bool IconStore::isKnownMissing(const AnalysisRecord &record) const
{
    const auto miss = m_missing.constFind(record.id);
    return miss != m_missing.constEnd() && *miss == record.bundleId;
}

void IconStore::startLookup(const QUuid &id)
{
    const Pending &pending = m_pending[id];
    const AnalysisRecord record = pending.record;
    const QSet<int> sides = pending.sides;
    const QString path = filePath(id);
    const StopToken stop = m_stop;
    // The destructor waits for this task, so `this` outlives it; the answer is queued to this object and
    // dropped if the object is gone by the time it would be delivered.
    m_pool.start([this, record, sides, path, stop] {
        Found found;
        found.original = findIcon(record, path, stop);
        if (!found.original.isNull())
            for (int side : sides)
                found.scaled.insert(side, scaledTo(found.original, side));
        QMetaObject::invokeMethod(
            this, [this, id = record.id, found] { finishLookup(id, found); }, Qt::QueuedConnection);
    });
}

void IconStore::finishLookup(const QUuid &id, const Found &found)
{
    const auto it = m_pending.find(id);
    if (it == m_pending.end()) {
        QFile::remove(filePath(id)); // removed while it was looked up: no artwork file stays behind
        return;
    }
    const Pending pending = *it;
    m_pending.erase(it);
    if (found.original.isNull()) {
        m_missing.insert(id, pending.record.bundleId);
    } else {
        for (auto it = found.scaled.cbegin(); it != found.scaled.cend(); ++it)
            remember(id, it.key(), it.value());
        // Sizes asked for while the lookup ran: few (a detail header beside a list row), and cheap from
        // the decoded original.
        for (int side : std::as_const(pending.lateSides))
            if (!found.scaled.contains(side))
                remember(id, side, scaledTo(found.original, side));
    }
    emit iconReady(id);
}

void IconStore::remember(const QUuid &id, int side, const QImage &image)
{
    auto *copy = new QImage(image);
    m_cache.insert({id, side}, copy, bytesOf(*copy));
}

void IconStore::remove(const QUuid &id)
{
    for (const Key &key : m_cache.keys())
        if (key.first == id)
            m_cache.remove(key);
    m_missing.remove(id);
    m_pending.remove(id);
    QFile::remove(filePath(id));
}

void IconStore::setCacheLimit(qsizetype bytes)
{
    m_cacheLimit = std::max<qsizetype>(1, bytes);
    m_cache.setMaxCost(m_cacheLimit);
}

qsizetype IconStore::cachedBytes() const
{
    return m_cache.totalCost();
}
