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
    const std::uint64_t id = m_control.beginWorker();
    m_live.fetch_add(1);
    m_latest = std::thread([this, id, previous = std::move(m_latest)]() mutable {
        pthread_setname_np(pthread_self(), "scheduler");
        const auto joinPrevious = [&previous] {
            if (previous.joinable())
                previous.join();
        };
        try {
            SchedulerWorker(m_setup, m_control, id, joinPrevious);
        } catch (...) {
            // An error out of a thread's body would end the process; the worker just ends.
        }
        joinPrevious();
        m_live.fetch_sub(1);
    });
}

void Scheduler::stop()
{
    m_control.stop();
}

void Scheduler::abort()
{
    m_control.abort();
}

void Scheduler::shutdown()
{
    abort();
    if (m_latest.joinable())
        m_latest.join();
}
