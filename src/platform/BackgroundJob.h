#pragma once

#include "PreviewThreads.h"

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent>

#include <type_traits>
#include <utility>

// Work that runs off the UI thread and whose result is applied on it in one step: `work` runs on a pool,
// `apply` then gets its result on the thread of `owner`, unless `owner` is gone by then (the watcher is
// owner's child, so the result is dropped with it). Replaces the start, watch, apply, delete pattern.
namespace BackgroundJob {

template <typename Work, typename Apply>
QFuture<std::invoke_result_t<std::decay_t<Work> &>>
watch(QObject *owner, QFuture<std::invoke_result_t<std::decay_t<Work> &>> future, Apply &&apply)
{
    using Result = std::invoke_result_t<std::decay_t<Work> &>;
    auto *watcher = new QFutureWatcher<Result>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner,
                     [watcher, apply = std::forward<Apply>(apply)]() mutable {
                         if constexpr (std::is_void_v<Result>)
                             apply();
                         else if (watcher->future().resultCount() > 0)
                             apply(watcher->result());
                         watcher->deleteLater();
                     });
    watcher->setFuture(future);
    return future;
}

// On the previews' threads, at their priority (PreviewThreads::run).
template <typename Work, typename Apply> auto start(QObject *owner, Work &&work, Apply &&apply)
{
    auto future = PreviewThreads::run(std::forward<Work>(work));
    return watch<Work>(owner, std::move(future), std::forward<Apply>(apply));
}

// On a pool of the caller's.
template <typename Work, typename Apply>
auto start(QThreadPool *pool, QObject *owner, Work &&work, Apply &&apply)
{
    auto future = QtConcurrent::run(pool, std::forward<Work>(work));
    return watch<Work>(owner, std::move(future), std::forward<Apply>(apply));
}

} // namespace BackgroundJob
