#include "scheduler/scheduler.h"

#include <pthread.h>

Scheduler::Scheduler(std::atomic<bool> &runFlag, WorkerSetup setup) : m_setup(std::move(setup)), m_control(runFlag) { }

Scheduler::~Scheduler()
{
    shutdown();
}

void Scheduler::start()
{
    if (m_control.isAborted())
        return;
    joinEndedWorkers();
    // The lock's test, the count and the thread all change under the mutex that a worker's end
    // takes: a worker ending at this moment either has let go of the lock before it is tested
    // here, or sees this Start's worker counted and keeps it. And the thread's end always
    // finds the thread in m_threads.
    std::lock_guard lock(m_mutex);
    if (m_live.load() == 0)
        m_folderLock.acquire(); // raises when another scheduler runs here: nothing has changed
    const std::uint64_t id = m_control.beginWorker();
    const auto slot = m_threads.try_emplace(id).first;
    m_live.fetch_add(1);
    try {
        slot->second = std::thread([this, id] { runWorker(id); });
    } catch (...) {
        m_threads.erase(slot);
        if (m_live.fetch_sub(1) == 1)
            m_folderLock.release();
        throw;
    }
}

void Scheduler::runWorker(std::uint64_t id)
{
    pthread_setname_np(pthread_self(), "scheduler");
    try {
        SchedulerWorker(m_setup, m_control, id);
    } catch (...) {
        // An error out of a thread's body would end the process; the worker just ends.
    }
    std::lock_guard lock(m_mutex);
    m_ended.push_back(id);
    if (m_live.fetch_sub(1) == 1)
        m_folderLock.release();
}

void Scheduler::joinEndedWorkers()
{
    std::vector<std::uint64_t> ended;
    {
        std::lock_guard lock(m_mutex);
        ended.swap(m_ended);
    }
    // Their bodies have ended: each join waits for no more than the thread's own return.
    for (const std::uint64_t id : ended)
        m_threads.extract(id).mapped().join();
}

void Scheduler::stop()
{
    m_control.stop();
}

void Scheduler::abort()
{
    m_control.abort();
    // A worker waiting for a run now of its task leaves too.
    if (m_setup.visitsInFlight)
        m_setup.visitsInFlight->wakeWaiters();
}

void Scheduler::shutdown()
{
    abort();
    for (auto &[id, thread] : m_threads)
        thread.join();
    m_threads.clear();
    std::lock_guard lock(m_mutex);
    m_ended.clear();
}
