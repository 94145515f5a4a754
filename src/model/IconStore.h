#pragma once

#include "engine/AnalysisRecord.h"
#include "platform/StopToken.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <optional>
#include <utility>

// The app icons the window shows for analysed records. The application makes one and hands it to the
// model, which hands it to the views; it is the only place that asks the store service for artwork.
//
// icon() answers at once from a bounded memory cache of images at the size the view draws them. A miss
// starts one lookup off the UI thread: the record's icon file ("<id>.png" in the icons folder), else the
// store's artwork (saved as that file, so it is fetched once). iconReady() follows, with or without an
// icon; a record that has none is remembered until the record changes (another bundle id) or is
// removed, so that drawing a list never asks twice. Lives on the UI thread; lookups still running when
// the store goes away are stopped.
class IconStore : public QObject {
    Q_OBJECT

public:
    // Enough for several screens of list rows and detail headers at twice the pixel density.
    static constexpr qsizetype defaultCacheBytes = 16 * 1024 * 1024;

    explicit IconStore(const QString &directory, QObject *parent = nullptr);
    ~IconStore() override;

    // The icons folder, created when missing.
    QString directory() const;
    QString filePath(const QUuid &id) const;

    // The record's icon scaled to `side` × `side` pixels when it is cached. Otherwise nothing, and unless
    // the record is known to have no icon, a lookup starts (one per record at a time).
    std::optional<QImage> icon(const AnalysisRecord &record, int side);
    // Whether a lookup found that the record has no icon (and the record has not changed since).
    bool isKnownMissing(const AnalysisRecord &record) const;
    // Whether a lookup for the record is under way.
    bool isLoading(const QUuid &id) const { return m_pending.contains(id); }

    // Forgets the record's icon (and that it had none) and deletes its file.
    void remove(const QUuid &id);

    void setCacheLimit(qsizetype bytes);
    qsizetype cacheLimit() const { return m_cacheLimit; }
    // Bytes of the images held now.
    qsizetype cachedBytes() const;

signals:
    // A lookup for the record ended; ask icon() again for the answer.
    void iconReady(const QUuid &id);

private:
    using Key = std::pair<QUuid, int>;
    struct Pending {
        AnalysisRecord record;
        QSet<int> sides;     // asked for before the lookup started
        QSet<int> lateSides; // asked for while it ran
    };
    struct Found {
        QImage original; // null when the record has no icon
        QHash<int, QImage> scaled;
    };

    void startLookup(const QUuid &id);
    void finishLookup(const QUuid &id, const Found &found);
    void remember(const QUuid &id, int side, const QImage &image);

    QString m_directory;
    qsizetype m_cacheLimit = defaultCacheBytes;
    QCache<Key, QImage> m_cache;     // cost in bytes
    QHash<QUuid, QString> m_missing; // record id -> the bundle id it had when nothing was found
    QHash<QUuid, Pending> m_pending;
    StopToken m_stop;
    QThreadPool m_pool;
};
