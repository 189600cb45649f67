#pragma once

#include "net/cancel_signal.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// What the scheduler tells its workers between their cycles: whether the run flag still
// holds, which worker is the current one, whose turn it is to poll, and whether the process
// is exiting. A worker waits here for its turn and after each cycle; Stop, a new Start, the
// end of a turn and the exit wake it at once, so a sleeping worker costs no wake-ups and ends
// without delay.
class WorkerControl {
public:
    explicit WorkerControl(std::atomic<bool> &runFlag) : m_runFlag(runFlag) { }
    WorkerControl(const WorkerControl &) = delete;
    WorkerControl &operator=(const WorkerControl &) = delete;

    // Sets the run flag and makes a new worker the current one; returns its id. An earlier
    // worker is no longer current: it finishes its cycle and leaves at its next wait, even
    // though the run flag is set again.
    std::uint64_t beginWorker();

    // One worker polls at a time, so the register has one user. Worker `id` waits here before
    // its first cycle until no other worker holds the turn. True when it now holds it, until
    // endTurn(). False, at once, when a later worker has begun (or the process is exiting): the
    // worker then leaves without polling. So a Start/Stop storm behind a hung visit leaves one
    // worker waiting, not one per Start. A Stop alone does not take the turn from the latest
    // worker: as always, its first cycle runs and it leaves at the wait after it.
    bool waitForTurn(std::uint64_t id);
    void endTurn();

    // Clears the run flag; the current worker leaves at its next wait.
    void stop();

    // The process is exiting: every worker leaves as soon as it can, and a visit in
    // progress is cancelled.
    void abort();

    // The wait between two cycles of worker `id`, up to `length`. True when that worker
    // is to poll again: the run flag holds, it is still current and nobody aborted.
    bool waitForNextCycle(std::uint64_t id, std::chrono::milliseconds length);

    bool isAborted() const { return m_aborted.load(std::memory_order_acquire); }
    const CancelSignal &cancelSignal() const { return m_cancel; }

private:
    bool mayPoll(std::uint64_t id) const; // m_mutex held

    std::atomic<bool> &m_runFlag;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::uint64_t m_lastId = 0; // guarded by m_mutex
    std::uint64_t m_current = 0; // guarded by m_mutex; 0: no worker is to poll
    bool m_turnTaken = false; // guarded by m_mutex
    std::atomic<bool> m_aborted {false};
    CancelSignal m_cancel;
};
