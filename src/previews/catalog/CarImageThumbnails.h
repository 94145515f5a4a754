#pragma once

#include "previews/catalog/AssetCatalogReading.h"

#include <QFutureWatcher>
#include <QList>
#include <QObject>

#include <functional>
#include <memory>

class CarImageGridModel;

// Decodes the thumbnails of the asset catalog grid off the UI thread: the rows the grid shows first, then
// the rest, a few groups per job on the preview threads. Two jobs run at a time, each on a decoder of its
// own that it keeps from job to job (an atlas is decoded once per decoder), within half the catalog's
// decode budget, as the whole reading was before. Each job's thumbnails are applied to the model in one
// step on the UI thread; results of jobs that end after this object are dropped, and destroying it asks
// its jobs to stop without waiting for them.
class CarImageThumbnails : public QObject {
    Q_OBJECT

public:
    static constexpr int jobs = 2;
    // A job takes groups until their largest renditions come to this many pixels, or this many groups.
    static constexpr qint64 jobPixels = 2'000'000;
    static constexpr int jobGroups = 8;

    // Thumbnails at most `side` pixels on a side for every group of `model`. `wanted` gives the rows to
    // decode first, in order (the visible ones); it is asked before each job.
    CarImageThumbnails(std::shared_ptr<const AssetCatalogReading::Catalog> catalog, CarImageGridModel *model,
                       int side, const StopToken &stop, std::function<QList<int>()> wanted,
                       QObject *parent = nullptr);
    ~CarImageThumbnails() override;

    // Every group has been tried.
    bool isFinished() const { return m_left == 0; }

signals:
    void finished();

private:
    struct Worker;
    using Watcher = QFutureWatcher<QList<AssetCatalogReading::Thumbnail>>;

    void schedule(int job);
    QList<int> nextGroups();

    CarImageGridModel *m_model;
    int m_side;
    StopToken m_stop;
    std::function<QList<int>()> m_wanted;
    QList<std::shared_ptr<Worker>> m_workers;
    QList<Watcher *> m_watchers;
    enum class State : char { waiting, decoding, done };
    QList<State> m_states; // per group
    int m_cursor = 0;      // groups before it are no longer waiting
    int m_left = 0;        // groups not done
};
