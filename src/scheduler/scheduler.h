#pragma once

#include "scheduler/folder_lock.h"
#include "scheduler/scheduler_worker.h"
#include "scheduler/worker_control.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

// Owns the worker threads of Start and Stop. The UI thread never waits for a worker here,
// except at exit: a new worker itself waits for its turn to poll, off the UI thread.
//
// start(), stop(), abort() and shutdown() are called from one thread, the owner's (the UI
// thread in the program); liveWorkers() from any.
class Scheduler {
public:
    Scheduler(std::atomic<bool> &runFlag, WorkerSetup setup);
    // Ends every worker (see shutdown()): its owner has closed the hand-over first if a
    // worker may be waiting in it.
    ~Scheduler();
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    // Sets the run flag and launches a new worker; returns at once. After abort() it does
    // nothing.
    //
    // One scheduler per folder: while any worker of this scheduler lives it holds the
    // FolderLock of the working directory, taken by the Start that finds no worker and let go
    // by the end of the last worker. When another scheduler (in this process or another) holds
    // it, raises AppError naming the lock file and changes nothing: no run flag, no worker.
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
    void runWorker(std::uint64_t id);
    void joinEndedWorkers();

    const WorkerSetup m_setup;
    WorkerControl m_control;
    // Every worker thread not yet joined, by id; the owner's thread only.
    std::map<std::uint64_t, std::thread> m_threads;
    std::mutex m_mutex;
    // Workers whose body has ended, for the owner to join; guarded by m_mutex.
    std::vector<std::uint64_t> m_ended;
    // Changed under m_mutex.
    std::atomic<int> m_live {0};
    // Held while m_live is above 0 (unless it could not be had); guarded by m_mutex.
    FolderLock m_folderLock;
};
