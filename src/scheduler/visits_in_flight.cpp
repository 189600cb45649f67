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

VisitsInFlight::Slot::Slot(Slot &&other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr)), m_host(std::move(other.m_host))
{
}

VisitsInFlight::Slot &VisitsInFlight::Slot::operator=(Slot &&other) noexcept
{
    if (this != &other) {
        release();
        m_owner = std::exchange(other.m_owner, nullptr);
        m_host = std::move(other.m_host);
    }
    return *this;
}

VisitsInFlight::Slot::~Slot()
{
    release();
}

void VisitsInFlight::Slot::release()
{
    if (m_owner != nullptr)
        std::exchange(m_owner, nullptr)->giveBackSlot(m_host);
}

void VisitsInFlight::setLimits(int total, int perHost)
{
    {
        const std::lock_guard lock(m_mutex);
        m_totalLimit = total;
        m_perHostLimit = perHost;
    }
    m_freed.notify_all();
}

bool VisitsInFlight::slotFree(const QString &host) const
{
    if (m_totalLimit > 0 && m_slots >= m_totalLimit)
        return false;
    return m_perHostLimit <= 0 || m_slotsPerHost.value(host) < m_perHostLimit;
}

VisitsInFlight::Slot VisitsInFlight::trySlot(const QString &hostKey)
{
    const std::lock_guard lock(m_mutex);
    if (!slotFree(hostKey))
        return {};
    ++m_slots;
    ++m_slotsPerHost[hostKey];
    return Slot(this, hostKey);
}

VisitsInFlight::Slot VisitsInFlight::slotWhenFree(const QString &hostKey, const std::function<bool()> &giveUp)
{
    std::unique_lock lock(m_mutex);
    m_freed.wait(lock, [&] { return giveUp() || slotFree(hostKey); });
    if (giveUp())
        return {};
    ++m_slots;
    ++m_slotsPerHost[hostKey];
    return Slot(this, hostKey);
}

void VisitsInFlight::setSlotFreedListener(std::function<void()> listener)
{
    const std::lock_guard lock(m_listenerMutex);
    m_slotFreed = std::move(listener);
}

int VisitsInFlight::slotsTaken() const
{
    const std::lock_guard lock(m_mutex);
    return m_slots;
}

void VisitsInFlight::giveBackSlot(const QString &host)
{
    {
        const std::lock_guard lock(m_mutex);
        --m_slots;
        const auto it = m_slotsPerHost.find(host);
        if (it != m_slotsPerHost.end() && --*it <= 0)
            m_slotsPerHost.erase(it);
    }
    m_freed.notify_all();
    const std::lock_guard lock(m_listenerMutex);
    if (m_slotFreed)
        m_slotFreed();
}
