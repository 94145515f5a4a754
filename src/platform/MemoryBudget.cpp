/*
 * Shares out a fixed number of bytes under one mutex: reserve() waits until its share fits, and
 * the end of the last Reservation copy calls release(), which wakes the waiters.
 */
#include "MemoryBudget.h"

#include <algorithm>
#include <chrono>

MemoryBudget::MemoryBudget(qint64 total) : m_total(std::max<qint64>(total, 1)) {}

std::optional<MemoryBudget::Reservation> MemoryBudget::reserve(qint64 bytes, const StopToken &stop)
{
    // With a total of 100, a request for 250 becomes 100 and fits only once m_held is 0.
    const qint64 wanted = std::clamp<qint64>(bytes, 0, m_total);
    std::unique_lock lock(m_mutex);
    // A stop has no way to wake the wait: it is looked at a few times a second.
    while (m_held + wanted > m_total) {
        if (stop.shouldStop())
            return std::nullopt;
        m_freed.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (stop.shouldStop())
        return std::nullopt;
    m_held += wanted;
    Reservation reservation;
    // The pointer owns no object, only the deleter; that captures this, so the budget must outlive
    // its reservations.
    reservation.m_hold =
        std::shared_ptr<void>(static_cast<void *>(this), [this, wanted](void *) { release(wanted); });
    reservation.m_bytes = wanted;
    return reservation;
}

qint64 MemoryBudget::held() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

void MemoryBudget::release(qint64 bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_held -= bytes;
    }
    m_freed.notify_all();
}
