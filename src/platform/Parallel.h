#pragma once

#include <QtGlobal>

#include <algorithm>
#include <thread>
#include <vector>

namespace Parallel {

// Runs `work(from, to)` over [0, count) split into contiguous slices, one per thread, the calling thread
// taking the first. Small counts (below `minPerThread` per extra thread) stay on the calling thread.
// Meant for system-call-bound loops (opening or deleting thousands of files), where the kernel's time,
// not the CPU's, is what the threads share.
template <typename Work> void forSlices(qsizetype count, qsizetype minPerThread, Work &&work)
{
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const qsizetype threads =
        std::clamp<qsizetype>(count / std::max<qsizetype>(1, minPerThread), 1, std::min<qsizetype>(hardware, 4));
    if (threads <= 1) {
        work(qsizetype(0), count);
        return;
    }
    const qsizetype slice = (count + threads - 1) / threads;
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<size_t>(threads - 1));
    for (qsizetype t = 1; t < threads; ++t) {
        const qsizetype from = t * slice;
        const qsizetype to = std::min(count, from + slice);
        if (from < to)
            helpers.emplace_back([&work, from, to] { work(from, to); });
    }
    work(qsizetype(0), std::min(count, slice));
    for (std::thread &helper : helpers)
        helper.join();
}

} // namespace Parallel
