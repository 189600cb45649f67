#include "support/fake_clock.h"

FakeClock::FakeClock(const QDateTime &start) : m_current(start) { }

LocalTime FakeClock::now() const
{
    std::lock_guard lock(m_mutex);
    ++m_readings;
    if (!m_queue.empty()) {
        m_current = m_queue.front();
        m_queue.pop_front();
    }
    return LocalTime::fromDateTime(m_current);
}

void FakeClock::set(const QDateTime &instant)
{
    std::lock_guard lock(m_mutex);
    m_queue.clear();
    m_current = instant;
}

void FakeClock::advance(qint64 milliseconds)
{
    std::lock_guard lock(m_mutex);
    m_current = m_current.addMSecs(milliseconds);
}

void FakeClock::setSequence(const std::deque<QDateTime> &readings)
{
    std::lock_guard lock(m_mutex);
    m_queue = readings;
}

int FakeClock::readings() const
{
    std::lock_guard lock(m_mutex);
    return m_readings;
}
