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
    // Ends every worker (see shutdown()).
    ~Scheduler();
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    // Launches a new worker and returns at once. The caller sets the run flag first. After
    // shutdown() it does nothing.
    void start();

    // Clears the run flag and wakes the current worker, which leaves at its next wait (at
    // once when it is waiting). Returns at once.
    void stop();

    // At exit, on the UI thread, before any widget goes: clears the run flag, cancels a
    // visit in progress, closes the hand-over to the UI thread so that no worker waits for
    // it or reaches the window again, and joins every worker.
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
