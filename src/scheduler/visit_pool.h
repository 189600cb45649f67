#pragma once

#include "net/cancel_signal.h"
#include "scheduler/visits_in_flight.h"

#include <QHash>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The threads that carry out a worker's visits when more than one may be in flight. Each job
// takes a slot of the shared VisitsInFlight (in all and per server) for its length, so run now
// and the worker share one limit; a job whose server has no free slot waits in the queue while
// jobs for other servers go ahead. Jobs for one server start in the order they came, and
// across servers the oldest job that may start goes first.
//
// Threads are made as the queue needs them, up to the pool's size, and all end with the pool:
// a Start/Stop storm never piles threads up. Any thread may submit; close() and the destructor
// on the owner's.
class VisitPool {
public:
    struct Job {
        QString hostKey; // hostKeyOf() the task's address
        // The visit, on a pool thread; `cancel` ends it when the pool closes. Never raises.
        std::function<void(const CancelSignal &cancel)> run;
        // The job never started (the pool closed first); on the closing thread. Never raises.
        std::function<void()> dropped;
    };

    VisitPool(int size, std::shared_ptr<VisitsInFlight> slots);
    ~VisitPool();
    VisitPool(const VisitPool &) = delete;
    VisitPool &operator=(const VisitPool &) = delete;

    void submit(Job job);

    // Cancels every visit in flight, drops the jobs that have not started (each told through its
    // `dropped`) and joins the threads. Returns once they have ended; later submits are dropped.
    void close();

    // Jobs waiting to start, and threads made so far (for tests and benchmarks).
    qsizetype queued() const;
    int threads() const;

private:
    struct Queued {
        std::uint64_t seq;
        Job job;
    };
    void threadBody();
    // The oldest job that may start now, with its slot; m_mutex held.
    bool pick(Job &job, VisitsInFlight::Slot &slot);

    const int m_size;
    const std::shared_ptr<VisitsInFlight> m_slots;
    CancelSignal m_cancel;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    QHash<QString, std::deque<Queued>> m_queues; // by host key; guarded by m_mutex, as below
    std::map<std::uint64_t, QString> m_heads; // the head job of each host's queue, by seq
    std::uint64_t m_nextSeq = 0;
    qsizetype m_queued = 0;
    int m_idle = 0; // threads waiting for a job
    bool m_closed = false;
    std::vector<std::thread> m_threads; // grown under m_mutex; joined by close()
};
