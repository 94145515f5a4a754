
#include "PreviewThreads.h"
#include <QThread>
#include <QThreadPool>

#include <algorithm>

namespace PreviewThreads {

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
