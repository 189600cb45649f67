#include "net/cancel_signal.h"
#include "scheduler/visit_limits.h"
#include "scheduler/visit_pool.h"
#include "scheduler/visits_in_flight.h"

#include <QHash>
#include <QStringList>

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Counts the jobs in flight, in all and per server, and keeps their order per server.
class InFlight {
public:
    void enter(const QString &host, const QString &job)
    {
        std::lock_guard lock(m_mutex);
        m_maxTotal = std::max(m_maxTotal, ++m_total);
        const int perHost = ++m_perHost[host];
        m_maxPerHost = std::max(m_maxPerHost, perHost);
        m_order[host].append(job);
    }
    void leave(const QString &host)
    {
        std::lock_guard lock(m_mutex);
        --m_total;
        --m_perHost[host];
    }
    int maxTotal() const
    {
        std::lock_guard lock(m_mutex);
        return m_maxTotal;
    }
    int maxPerHost() const
    {
        std::lock_guard lock(m_mutex);
        return m_maxPerHost;
    }
    QHash<QString, QStringList> order() const
    {
        std::lock_guard lock(m_mutex);
        return m_order;
    }

private:
    mutable std::mutex m_mutex;
    int m_total = 0;
    int m_maxTotal = 0;
    int m_maxPerHost = 0;
    QHash<QString, int> m_perHost;
    QHash<QString, QStringList> m_order;
};

struct LimitCase {
    const char *label;
    int total;
    int perHost;
    int hosts;
    int expectedMaxTotal; // the limits reached, with jobs long enough to pile up
    int expectedMaxPerHost;
};

class VisitPoolLimits : public ::testing::TestWithParam<LimitCase> { };

TEST_P(VisitPoolLimits, KeepsBothLimitsAndTheOrderOfEachServer)
{
    const LimitCase &c = GetParam();
    auto slots = std::make_shared<VisitsInFlight>();
    slots->setLimits(c.total, c.perHost);
    InFlight inFlight;
    std::atomic<int> ran {0};
    {
        VisitPool pool(c.total, slots);
        for (int i = 0; i < 36; ++i) {
            const QString host = u"h%1:80"_s.arg(i % c.hosts);
            const QString job = QString::number(i);
            pool.submit({host,
                [&, host, job](const CancelSignal &) {
                    inFlight.enter(host, job);
                    std::this_thread::sleep_for(20ms);
                    inFlight.leave(host);
                    ++ran;
                },
                [] { ADD_FAILURE() << "no job is dropped while the pool lives"; }});
        }
        while (ran.load() < 36)
            std::this_thread::sleep_for(5ms);
        EXPECT_LE(pool.threads(), c.total);
    }
    EXPECT_EQ(inFlight.maxTotal(), c.expectedMaxTotal);
    EXPECT_EQ(inFlight.maxPerHost(), c.expectedMaxPerHost);
    EXPECT_EQ(slots->slotsTaken(), 0);
    // Each server's jobs start in the order they came: a job is recorded by its own thread once it
    // runs, so jobs started at about the same moment (at most one per slot of the server) may
    // be recorded the other way round, never further apart.
    const QHash<QString, QStringList> order = inFlight.order();
    for (auto it = order.cbegin(); it != order.cend(); ++it) {
        QStringList sorted = it.value();
        std::sort(
            sorted.begin(), sorted.end(), [](const QString &a, const QString &b) { return a.toInt() < b.toInt(); });
        for (qsizetype at = 0; at < sorted.size(); ++at)
            EXPECT_LT(std::abs(it.value().indexOf(sorted[at]) - at), qsizetype(c.perHost)) << it.key().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, VisitPoolLimits,
    ::testing::Values(LimitCase {"TotalBinds", 4, 6, 3, 4, 2}, LimitCase {"PerServerBinds", 8, 2, 2, 4, 2},
        LimitCase {"OneServer", 8, 3, 1, 3, 3}),
    [](const ::testing::TestParamInfo<LimitCase> &row) { return std::string(row.param.label); });

TEST(VisitPoolTest, CloseCancelsTheJobsInFlightAndDropsTheOthers)
{
    auto slots = std::make_shared<VisitsInFlight>();
    slots->setLimits(3, 3);
    std::atomic<int> started {0};
    std::atomic<int> cancelled {0};
    std::atomic<int> dropped {0};
    VisitPool pool(3, slots);
    for (int i = 0; i < 10; ++i) {
        pool.submit({u"h:80"_s,
            [&](const CancelSignal &cancel) {
                ++started;
                // A visit waiting on a silent server: only the cancel ends it.
                pollfd fd {cancel.pollFd(), POLLIN, 0};
                if (::poll(&fd, 1, 30'000) == 1 && cancel.isCancelled())
                    ++cancelled;
            },
            [&] { ++dropped; }});
    }
    while (started.load() < 3)
        std::this_thread::sleep_for(2ms);
    const auto begin = std::chrono::steady_clock::now();
    pool.close();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
    EXPECT_EQ(started.load(), 3);
    EXPECT_EQ(cancelled.load(), 3);
    EXPECT_EQ(dropped.load(), 7);
    EXPECT_EQ(pool.threads(), 0);
    EXPECT_EQ(slots->slotsTaken(), 0);

    // After close a job is dropped at once.
    pool.submit({u"h:80"_s, [](const CancelSignal &) { ADD_FAILURE() << "ran after close"; }, [&] { ++dropped; }});
    EXPECT_EQ(dropped.load(), 8);
}

// A slot held elsewhere (run now) keeps a pool job waiting, and its release lets the job start.
TEST(VisitPoolTest, ASlotGivenBackElsewhereStartsAWaitingJob)
{
    auto slots = std::make_shared<VisitsInFlight>();
    slots->setLimits(1, 1);
    VisitsInFlight::Slot held = slots->trySlot(u"h:80"_s);
    ASSERT_TRUE(held);
    EXPECT_FALSE(slots->trySlot(u"other:80"_s)) << "the total is reached";

    std::mutex mutex;
    std::condition_variable ranCv;
    bool ran = false;
    VisitPool pool(2, slots);
    pool.submit({u"h:80"_s,
        [&](const CancelSignal &) {
            std::lock_guard lock(mutex);
            ran = true;
            ranCv.notify_all();
        },
        {}});
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(ran);
    }
    EXPECT_EQ(pool.queued(), 1);
    held.release();
    std::unique_lock lock(mutex);
    EXPECT_TRUE(ranCv.wait_for(lock, 5s, [&] { return ran; }));
}

TEST(VisitsInFlightSlotsTest, AWaiterGetsTheFreedSlotOrGivesUp)
{
    VisitsInFlight slots;
    slots.setLimits(2, 1);
    VisitsInFlight::Slot first = slots.trySlot(u"a:80"_s);
    ASSERT_TRUE(first);
    EXPECT_FALSE(slots.trySlot(u"a:80"_s)) << "one per server";
    VisitsInFlight::Slot second = slots.trySlot(u"b:80"_s);
    ASSERT_TRUE(second);

    std::atomic<bool> giveUp {false};
    VisitsInFlight::Slot waited;
    std::thread waiter([&] { waited = slots.slotWhenFree(u"a:80"_s, [&] { return giveUp.load(); }); });
    std::this_thread::sleep_for(30ms);
    first.release();
    waiter.join();
    EXPECT_TRUE(waited);

    std::thread givingUp([&] { EXPECT_FALSE(slots.slotWhenFree(u"c:80"_s, [&] { return giveUp.load(); })); });
    std::this_thread::sleep_for(30ms);
    giveUp = true;
    slots.wakeWaiters();
    givingUp.join();

    // Without limits every slot is free at once.
    slots.setLimits(0, 0);
    EXPECT_TRUE(slots.trySlot(u"a:80"_s));
}

TEST(VisitLimitsTest, TheServerKeyIsTheHostInLowerCaseAndThePort)
{
    EXPECT_EQ(hostKeyOf(u"http://Example.COM/x"_s), u"example.com:80"_s);
    EXPECT_EQ(hostKeyOf(u"http://user:pw@127.0.0.2:8080/x?y"_s), u"127.0.0.2:8080"_s);
    EXPECT_EQ(hostKeyOf(u"https://example.com/"_s), u"example.com:443"_s);
    EXPECT_EQ(hostKeyOf(u"no address"_s), QString());
}

} // namespace
