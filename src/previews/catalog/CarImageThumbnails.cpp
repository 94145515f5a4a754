/*
 * Decodes one thumbnail per group in batches, on a fixed number of parallel jobs that each have
 * their own decoder. A finished batch is handed to the model and its job picks the next one, so
 * the wanted rows are asked for anew each time and scrolling changes the order. States, cursor and
 * the remaining count are touched only by this object, never by the background work, and so need
 * no lock.
 */
#include "previews/catalog/CarImageThumbnails.h"

#include "car/RenditionDecoder.h"
#include "platform/PreviewThreads.h"
#include "previews/catalog/CarImageGridModel.h"

#include <QtConcurrent/QtConcurrentRun>

// A decoder and the catalog it reads, kept alive by the job that uses it as long as that job runs.
struct CarImageThumbnails::Worker {
    Worker(std::shared_ptr<const AssetCatalogReading::Catalog> opened, const CarLimits &limits)
        : catalog(std::move(opened)), decoder(catalog->car(), limits)
    {
    }

    // Declared before the decoder because members are initialised in this order and the decoder is
    // built from the catalog.
    std::shared_ptr<const AssetCatalogReading::Catalog> catalog;
    RenditionDecoder decoder;
};

CarImageThumbnails::CarImageThumbnails(std::shared_ptr<const AssetCatalogReading::Catalog> catalog,
                                       CarImageGridModel *model, int side, const StopToken &stop,
                                       std::function<QList<int>()> wanted, QObject *parent)
    : QObject(parent), m_model(model), m_side(side), m_stop(stop.child()), m_wanted(std::move(wanted)),
      m_states(model->groups().size(), State::waiting), m_left(int(model->groups().size()))
{
    const CarLimits limits = CarLimits().shared(jobs);
    for (int job = 0; job < jobs; ++job) {
        m_workers.append(std::make_shared<Worker>(catalog, limits));
        auto *watcher = new Watcher(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, job, watcher] {
            const QList<AssetCatalogReading::Thumbnail> decoded = watcher->result();
            for (const AssetCatalogReading::Thumbnail &thumbnail : decoded)
                m_states[thumbnail.group] = State::done;
            m_left -= int(decoded.size());
            m_model->setThumbnails(decoded);
            if (m_left == 0) {
                // The decoders' caches go with them.
                m_workers.clear();
                emit finished();
                return;
            }
            schedule(job);
        });
        m_watchers.append(watcher);
    }
    // With no groups nothing is scheduled and finished() is not emitted.
    if (m_left == 0)
        return;
    for (int job = 0; job < jobs; ++job)
        schedule(job);
}

CarImageThumbnails::~CarImageThumbnails()
{
    m_stop.requestStop();
}

QList<int> CarImageThumbnails::nextGroups()
{
    QList<int> picked;
    qint64 pixels = 0;
    // Returns whether the batch may grow further. Groups already taken are passed over, and
    // marking a group at once keeps two jobs from decoding it.
    const auto take = [&](int group) {
        if (m_states[group] != State::waiting)
            return true;
        m_states[group] = State::decoding;
        picked.append(group);
        const QSize size = m_model->groups().at(group).best().pixels();
        // Widened before multiplying: 50000×50000 would overflow a 32-bit int.
        pixels += qint64(size.width()) * size.height();
        return picked.size() < jobGroups && pixels < jobPixels;
    };
    for (int row : m_wanted ? m_wanted() : QList<int>())
        if (row >= 0 && row < m_model->rowCount() && !take(m_model->groupIndex(row)))
            return picked;
    // On a full batch the cursor stays on the group just taken, which the next call passes over.
    // No group before the cursor is still waiting.
    for (; m_cursor < m_states.size(); ++m_cursor)
        if (!take(m_cursor))
            break;
    return picked;
}

void CarImageThumbnails::schedule(int job)
{
    const QList<int> groups = nextGroups();
    // The job goes idle for good; groups still being decoded belong to the other jobs.
    if (groups.isEmpty())
        return;
    QList<std::pair<int, CarImageGroup>> work;
    for (int group : groups)
        work.append({group, m_model->groups().at(group)});
    // The job shares ownership of its worker and does not capture this object, so it can finish
    // after the object is gone.
    m_watchers[job]->setFuture(PreviewThreads::run([worker = m_workers[job], work, side = m_side, stop = m_stop] {
            return AssetCatalogReading::thumbnails(worker->decoder, work, side, stop);
        }));
}
