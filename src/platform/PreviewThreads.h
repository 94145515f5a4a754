#pragma once

#include <QtConcurrent>

#include <utility>

class QThreadPool;

// The threads every preview's background work runs on: reading, decoding, parsing, laying out text,
// exporting. Never Qt's global pool, which painting waits on for smooth scaling: two previews busy there
// could hold up the window. Work started with run() goes at a lower priority than the UI thread (a
// higher nice value, which the helper processes it starts inherit), so that the window keeps answering
// while two decoders are busy on a machine of two cores.
namespace PreviewThreads {

QThreadPool *pool();
// The nice value preview work runs at.
int niceness();
// Gives the calling thread niceness(); once per thread, and never back (Linux keeps a nice value per
// thread, which a thread may raise for itself but not lower again).
void yieldToWindow();

// QtConcurrent::run on pool(), at the previews' priority.
template <typename Function> auto run(Function &&function)
{
    return QtConcurrent::run(pool(), [function = std::forward<Function>(function)]() mutable {
        yieldToWindow();
        return function();
    });
}

} // namespace PreviewThreads
