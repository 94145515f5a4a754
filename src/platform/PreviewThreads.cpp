#include "platform/PreviewThreads.h"
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <sys/resource.h>
#include <unistd.h>

namespace PreviewThreads {

namespace {

constexpr int workerNice = 5;

} // namespace

int niceness()
{
    return workerNice;
}

void yieldToWindow()
{
    thread_local const bool lowered = [] {
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), workerNice);
        return true;
    }();
    Q_UNUSED(lowered);
}

QThreadPool *pool()
{
    static QThreadPool threads;
    static const bool ready = [] {
        // Enough that a long export or catalog listing never keeps a newly selected file waiting.
        threads.setMaxThreadCount(std::max(6, QThread::idealThreadCount() + 2));
        return true;
    }();
    Q_UNUSED(ready);
    return &threads;
}

} // namespace PreviewThreads
