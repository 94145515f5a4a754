#pragma once

#include <QtGlobal>

#include <memory>
#include <optional>

// The stop flag and deadline of one job (a download, an analysis, a sign-in), handed to everything the
// job runs: child processes, web requests, unzip. Copies share one state, so a stop requested through any
// copy reaches them all, from any thread; jobs with tokens of their own never stop each other.
//
// A token made with child() or withDeadline() is a sub-job: it stops when its parent stops (and when its
// own deadline passes), while stopping or expiring it leaves the parent running.
class StopToken {
public:
    // A running job without a deadline.
    StopToken();

    // Asks the job (and every sub-job) to stop. Safe from any thread; never blocks.
    void requestStop() const;
    // Whether this job or one it belongs to was asked to stop.
    bool isStopRequested() const;
    // Whether the nearest deadline of this job and the jobs it belongs to has passed.
    bool isPastDeadline() const;
    // Either of the two: work should end now.
    bool shouldStop() const { return isStopRequested() || isPastDeadline(); }
    // Milliseconds until the nearest deadline (0 once passed); nothing when there is none.
    std::optional<qint64> remainingMs() const;

    // A sub-job: it stops when this job does, and can be stopped on its own.
    StopToken child() const;
    // A sub-job that also stops `ms` milliseconds from now.
    StopToken withDeadline(qint64 ms) const;

private:
    struct State;
    explicit StopToken(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};
