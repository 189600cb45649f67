#pragma once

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

private:
    void giveBack(const QString &key);

    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    QSet<QString> m_keys; // the case-folded names in flight; guarded by m_mutex
};
