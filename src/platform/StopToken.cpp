/*
 * Keeps the stop flag and deadline of a job in a shared state that points to its parent's state.
 * Requests write only to the token's own state, while queries walk up the parents; that is why a
 * stop reaches sub-jobs but not the job above.
 */
#include "StopToken.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// Only `stopped` changes after construction, so threads can read the rest without a lock. Holding
// the parent by shared_ptr keeps the chain alive after the parent's tokens are gone.
struct StopToken::State {
    std::atomic<bool> stopped{false};
    std::optional<Clock::time_point> deadline; // fixed when the state is made
    std::shared_ptr<const State> parent;

    // The earliest deadline wins: a sub-job given 5000 ms under a parent with 1000 ms left ends
    // with the parent.
    std::optional<Clock::time_point> nearestDeadline() const
    {
        std::optional<Clock::time_point> nearest;
        for (const State *state = this; state; state = state->parent.get())
            if (state->deadline && (!nearest || *state->deadline < *nearest))
                nearest = state->deadline;
        return nearest;
    }
};

StopToken::StopToken() : m_state(std::make_shared<State>()) {}

StopToken::StopToken(std::shared_ptr<State> state) : m_state(std::move(state)) {}

void StopToken::requestStop() const
{
    m_state->stopped.store(true);
}

bool StopToken::isStopRequested() const
{
    for (const State *state = m_state.get(); state; state = state->parent.get())
        if (state->stopped.load())
            return true;
    return false;
}

bool StopToken::isPastDeadline() const
{
    const std::optional<Clock::time_point> deadline = m_state->nearestDeadline();
    return deadline && Clock::now() >= *deadline;
}

std::optional<qint64> StopToken::remainingMs() const
{
    const std::optional<Clock::time_point> deadline = m_state->nearestDeadline();
    if (!deadline)
        return std::nullopt;
    // Rounded up, so that a wait of this long never wakes before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return std::max<qint64>(0, left);
}

StopToken StopToken::child() const
{
    auto state = std::make_shared<State>();
    state->parent = m_state;
    return StopToken(std::move(state));
}

StopToken StopToken::withDeadline(qint64 ms) const
{
    auto state = std::make_shared<State>();
    // A negative `ms` counts as 0, giving a token that is past its deadline from the start.
    state->deadline = Clock::now() + std::chrono::milliseconds(std::max<qint64>(0, ms));
    state->parent = m_state;
    return StopToken(std::move(state));
}
