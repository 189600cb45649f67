#include "scheduler/visits_in_flight.h"

#include <utility>

VisitsInFlight::Claim::Claim(Claim &&other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr)), m_key(std::move(other.m_key))
{
}

VisitsInFlight::Claim &VisitsInFlight::Claim::operator=(Claim &&other) noexcept
{
    if (this != &other) {
        release();
        m_owner = std::exchange(other.m_owner, nullptr);
        m_key = std::move(other.m_key);
    }
    return *this;
}

VisitsInFlight::Claim::~Claim()
{
    release();
}

void VisitsInFlight::Claim::release()
{
    if (m_owner != nullptr)
        std::exchange(m_owner, nullptr)->giveBack(m_key);
}

VisitsInFlight::Claim VisitsInFlight::tryClaim(const QString &name)
{
    QString key = name.toCaseFolded();
    const std::lock_guard lock(m_mutex);
    if (m_keys.contains(key))
        return {};
    m_keys.insert(key);
    return Claim(this, std::move(key));
}

VisitsInFlight::Claim VisitsInFlight::claimWhenFree(const QString &name, const std::function<bool()> &giveUp)
{
    QString key = name.toCaseFolded();
    std::unique_lock lock(m_mutex);
    m_freed.wait(lock, [&] { return giveUp() || !m_keys.contains(key); });
    if (giveUp())
        return {};
    m_keys.insert(key);
    return Claim(this, std::move(key));
}

void VisitsInFlight::wakeWaiters()
{
    {
        // Taken so that a waiter between its test and its sleep cannot miss the wake-up.
        const std::lock_guard lock(m_mutex);
    }
    m_freed.notify_all();
}

bool VisitsInFlight::isInFlight(const QString &name) const
{
    const QString key = name.toCaseFolded();
    const std::lock_guard lock(m_mutex);
    return m_keys.contains(key);
}

void VisitsInFlight::giveBack(const QString &key)
{
    {
        const std::lock_guard lock(m_mutex);
        m_keys.remove(key);
    }
    m_freed.notify_all();
}
