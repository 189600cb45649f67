#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <utility>

// The tasks whose visit is in flight, by name. The scheduled worker and run now each claim a
// task's name for the length of its visit, so that one task is never visited twice at once.
// Names compare without regard to letter case, as the register of last runs compares them: two
// lines whose names differ only in case are one task to the once-per-minute rule. Any thread;
// the registry outlives its claims.
//
// With limits set (parallel visits), it also counts the visits in flight in all and per server:
// each visit takes a slot for its length, so the scheduled visits and run now share one limit.
class VisitsInFlight {
public:
    // A claimed name, given back when the claim is released or destroyed. Empty: refused.
    class Claim {
    public:
        Claim() = default;
        Claim(Claim &&other) noexcept;
        Claim &operator=(Claim &&other) noexcept;
        ~Claim();

        explicit operator bool() const { return m_owner != nullptr; }
        void release();

    private:
        friend class VisitsInFlight;
        Claim(VisitsInFlight *owner, QString key) : m_owner(owner), m_key(std::move(key)) { }

        VisitsInFlight *m_owner = nullptr;
        QString m_key;
    };

    // A visit's place under the limits, given back when released or destroyed. Empty: none free.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot &&other) noexcept;
        Slot &operator=(Slot &&other) noexcept;
        ~Slot();

        explicit operator bool() const { return m_owner != nullptr; }
        void release();

    private:
        friend class VisitsInFlight;
        Slot(VisitsInFlight *owner, QString host) : m_owner(owner), m_host(std::move(host)) { }

        VisitsInFlight *m_owner = nullptr;
        QString m_host;
    };

    VisitsInFlight() = default;
    VisitsInFlight(const VisitsInFlight &) = delete;
    VisitsInFlight &operator=(const VisitsInFlight &) = delete;

    // The name's claim when no visit of it is in flight, an empty claim otherwise. Never waits.
    [[nodiscard]] Claim tryClaim(const QString &name);

    // Waits until no visit of the name is in flight, then claims it. Gives up with an empty
    // claim once giveUp() holds; it is asked (under the registry's lock) at the start, whenever
    // a claim is given back, and after wakeWaiters().
    [[nodiscard]] Claim claimWhenFree(const QString &name, const std::function<bool()> &giveUp);

    // Makes every claimWhenFree() ask its giveUp() again: call it after changing what that reads.
    void wakeWaiters();

    bool isInFlight(const QString &name) const;

    // At most `total` visits in flight, and `perHost` of them to one server (hostKeyOf); 0: no
    // limit. Slots already taken stay taken.
    void setLimits(int total, int perHost);
    // A slot for a visit to the server when the limits allow one now; empty otherwise.
    [[nodiscard]] Slot trySlot(const QString &hostKey);
    // Waits for a slot; gives up (empty) once giveUp() holds, asked as claimWhenFree() asks it.
    [[nodiscard]] Slot slotWhenFree(const QString &hostKey, const std::function<bool()> &giveUp);
    // Told, on the thread that gives a slot back and with no lock of the registry held, that a
    // slot is free. One listener (the worker's visit pool); empty: none.
    void setSlotFreedListener(std::function<void()> listener);
    int slotsTaken() const;

private:
    void giveBack(const QString &key);
    void giveBackSlot(const QString &host);
    bool slotFree(const QString &host) const; // m_mutex held

    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    QSet<QString> m_keys; // the case-folded names in flight; guarded by m_mutex
    int m_totalLimit = 0; // guarded by m_mutex, as the counts below
    int m_perHostLimit = 0;
    int m_slots = 0;
    QHash<QString, int> m_slotsPerHost;
    std::mutex m_listenerMutex; // taken after m_mutex is released, never together with it
    std::function<void()> m_slotFreed; // guarded by m_listenerMutex
};
