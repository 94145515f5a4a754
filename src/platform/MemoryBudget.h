#pragma once

#include "StopToken.h"

#include <QtGlobal>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

// Memory that concurrent jobs of one kind (image decodes, say) may hold at once. A job reserves what it
// is about to allocate and waits while others hold the rest, so that many jobs started at once (a user
// clicking through large files) take turns instead of adding up. Safe from any thread.
class MemoryBudget {
public:
    explicit MemoryBudget(qint64 total);

    // Held memory, given back when the last copy goes.
    class Reservation {
    public:
        qint64 bytes() const { return m_bytes; }

    private:
        friend class MemoryBudget;
        std::shared_ptr<void> m_hold; // its deleter gives the bytes back
        qint64 m_bytes = 0;
    };

    // Waits until `bytes` fit beside what others hold (a request over the total counts as the total, so
    // it runs alone), or until the stop is requested or its deadline passes: then nothing.
    std::optional<Reservation> reserve(qint64 bytes, const StopToken &stop);

    qint64 total() const { return m_total; }
    qint64 held() const;

private:
    void release(qint64 bytes);

    const qint64 m_total;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    qint64 m_held = 0;
};
