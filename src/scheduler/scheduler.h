#pragma once

#include "scheduler/scheduler_worker.h"
#include "scheduler/worker_control.h"

#include <atomic>
#include <thread>

// Owns the worker threads of Start and Stop. The UI thread never waits for a worker here,
// except at exit: a new worker itself waits for the one before it, off the UI thread.
class Scheduler {
public:
    Scheduler(std::atomic<bool> &runFlag, WorkerSetup setup);
    // Ends every worker (see shutdown()): its owner has closed the hand-over first if a
    // worker may be waiting in it.
    ~Scheduler();
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    // Launches a new worker and returns at once. The caller sets the run flag first. After
    // abort() it does nothing.
    void start();

    // Clears the run flag and wakes the current worker, which leaves at its next wait (at
    // once when it is waiting). Returns at once.
    void stop();

    // At exit: clears the run flag, wakes a sleeping worker and cancels a visit in progress,
    // so that every worker leaves as soon as it can; after it start() does nothing. Returns at
    // once. A worker that waits in a hand-over to the UI thread stays there until the
    // hand-over closes: the UI layer owns that hand-over and closes it itself.
    void abort();

    // abort(), then joins every worker. On the UI thread, close the hand-over between the two
    // (see TForm3::FormClose): a worker waiting for this very thread would never be joined.
    void shutdown();

    // Workers whose thread has not yet finished its body.
    int liveWorkers() const { return m_live.load(); }

private:
    const WorkerSetup m_setup;
    WorkerControl m_control;
    // The latest worker; each worker joins the one launched before it, so joining the
    // latest joins them all.
    std::thread m_latest;
    std::atomic<int> m_live {0};
};
