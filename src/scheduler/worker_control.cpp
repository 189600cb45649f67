#include "scheduler/worker_control.h"

std::uint64_t WorkerControl::beginWorker()
{
    std::uint64_t id = 0;
    m_runFlag.store(true);
    {
        std::lock_guard lock(m_mutex);
        id = ++m_lastId;
        m_current = id;
    }
    m_wake.notify_all();
    return id;
}

bool WorkerControl::waitForTurn(std::uint64_t id)
{
    std::unique_lock lock(m_mutex);
    const auto superseded = [&] { return m_lastId != id || m_aborted.load(std::memory_order_acquire); };
    m_wake.wait(lock, [&] { return !m_turnTaken || superseded(); });
    if (superseded())
        return false;
    m_turnTaken = true;
    return true;
}

void WorkerControl::endTurn()
{
    {
        std::lock_guard lock(m_mutex);
        m_turnTaken = false;
    }
    m_wake.notify_all();
}

void WorkerControl::stop()
{
    m_runFlag.store(false);
    {
        // Changed under the mutex so that a worker between its test and its sleep cannot
        // miss the wake-up.
        std::lock_guard lock(m_mutex);
        m_current = 0;
    }
    m_wake.notify_all();
}

void WorkerControl::abort()
{
    m_runFlag.store(false);
    {
        std::lock_guard lock(m_mutex);
        m_current = 0;
        m_aborted.store(true, std::memory_order_release);
    }
    m_cancel.cancel();
    m_wake.notify_all();
}

bool WorkerControl::mayPoll(std::uint64_t id) const
{
    return m_runFlag.load() && m_current == id && !m_aborted.load(std::memory_order_acquire);
}

bool WorkerControl::waitForNextCycle(std::uint64_t id, std::chrono::milliseconds length)
{
    std::unique_lock lock(m_mutex);
    // The steady clock times the wait, so setting the wall clock neither stretches nor cuts it.
    m_wake.wait_for(lock, length, [&] { return !mayPoll(id); });
    return mayPoll(id);
}
