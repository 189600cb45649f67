#include "scheduler/visit_pool.h"

#include <pthread.h>

#include <utility>

VisitPool::VisitPool(int size, std::shared_ptr<VisitsInFlight> slots) : m_size(size), m_slots(std::move(slots))
{
    // A slot given back (by this pool or by run now) may let a waiting job start.
    m_slots->setSlotFreedListener([this] {
        const std::lock_guard lock(m_mutex);
        m_wake.notify_one();
    });
}

VisitPool::~VisitPool()
{
    close();
}

void VisitPool::submit(Job job)
{
    {
        std::unique_lock lock(m_mutex);
        if (!m_closed) {
            const std::uint64_t seq = m_nextSeq++;
            std::deque<Queued> &queue = m_queues[job.hostKey];
            if (queue.empty())
                m_heads.emplace(seq, job.hostKey);
            queue.push_back({seq, std::move(job)});
            ++m_queued;
            if (m_idle > 0) {
                m_wake.notify_one();
            } else if (int(m_threads.size()) < m_size) {
                m_threads.emplace_back([this] { threadBody(); });
            }
            return;
        }
    }
    if (job.dropped)
        job.dropped();
}

bool VisitPool::pick(Job &job, VisitsInFlight::Slot &slot)
{
    for (auto head = m_heads.begin(); head != m_heads.end(); ++head) {
        slot = m_slots->trySlot(head->second);
        if (!slot)
            continue;
        const QString host = head->second;
        std::deque<Queued> &queue = m_queues[host];
        job = std::move(queue.front().job);
        queue.pop_front();
        --m_queued;
        m_heads.erase(head);
        if (queue.empty())
            m_queues.remove(host);
        else
            m_heads.emplace(queue.front().seq, host);
        return true;
    }
    return false;
}

void VisitPool::threadBody()
{
    pthread_setname_np(pthread_self(), "visit");
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_closed)
            return;
        Job job;
        VisitsInFlight::Slot slot;
        if (!pick(job, slot)) {
            ++m_idle;
            m_wake.wait(lock);
            --m_idle;
            continue;
        }
        lock.unlock();
        job.run(m_cancel);
        job = {};
        // Given back with the pool's lock released: the registry tells the listener, which takes it.
        slot.release();
        lock.lock();
    }
}

void VisitPool::close()
{
    std::vector<std::thread> threads;
    QHash<QString, std::deque<Queued>> queues;
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed && m_threads.empty())
            return;
        m_closed = true;
        m_cancel.cancel();
        threads.swap(m_threads);
        queues.swap(m_queues);
        m_heads.clear();
        m_queued = 0;
        m_wake.notify_all();
    }
    for (std::thread &thread : threads)
        thread.join();
    m_slots->setSlotFreedListener({});
    for (auto &queue : queues) {
        for (Queued &queued : queue) {
            if (queued.job.dropped)
                queued.job.dropped();
        }
    }
}

qsizetype VisitPool::queued() const
{
    const std::lock_guard lock(m_mutex);
    return m_queued;
}

int VisitPool::threads() const
{
    const std::lock_guard lock(m_mutex);
    return int(m_threads.size());
}
