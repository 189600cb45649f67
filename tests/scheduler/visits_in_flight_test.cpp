#include "scheduler/visits_in_flight.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

TEST(VisitsInFlight, ANameIsClaimedOnceInAnyLetterCaseUntilItsClaimEnds)
{
    struct Case {
        QString held;
        QString asked;
        bool refused;
    };
    const Case cases[] {
        {u"Job"_s, u"Job"_s, true},
        {u"Job"_s, u"JOB"_s, true},
        {u"ÄRGER"_s, u"ärger"_s, true},
        {u"任务甲"_s, u"任务甲"_s, true},
        {u"Job"_s, u"Jobs"_s, false},
        {u"Job"_s, u" Job"_s, false},
        {u"任务甲"_s, u"任务乙"_s, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.held + u" / "_s + c.asked).toStdString());
        VisitsInFlight visits;
        VisitsInFlight::Claim held = visits.tryClaim(c.held);
        ASSERT_TRUE(held);
        EXPECT_EQ(visits.isInFlight(c.asked), c.refused);
        {
            const VisitsInFlight::Claim asked = visits.tryClaim(c.asked);
            EXPECT_EQ(!asked, c.refused);
        }
        // A claim given back (or one that ended) frees the name.
        held.release();
        EXPECT_FALSE(visits.isInFlight(c.held));
        EXPECT_TRUE(visits.tryClaim(c.asked));
    }
}

TEST(VisitsInFlight, AClaimMovesWithItsOwnerAndEndsOnce)
{
    VisitsInFlight visits;
    VisitsInFlight::Claim moved;
    {
        VisitsInFlight::Claim first = visits.tryClaim(u"甲"_s);
        moved = std::move(first);
        EXPECT_FALSE(first); // a moved-from claim is empty
    }
    EXPECT_TRUE(visits.isInFlight(u"甲"_s));
    // Assigning over a held claim gives its name back.
    moved = visits.tryClaim(u"乙"_s);
    EXPECT_FALSE(visits.isInFlight(u"甲"_s));
    EXPECT_TRUE(visits.isInFlight(u"乙"_s));
    const VisitsInFlight::Claim again(std::move(moved));
    moved.release(); // empty since the move: gives nothing back
    EXPECT_TRUE(visits.isInFlight(u"乙"_s));
}

TEST(VisitsInFlight, AWaitingClaimTakesTheNameWhenItIsGivenBackOrGivesUp)
{
    VisitsInFlight visits;
    VisitsInFlight::Claim held = visits.tryClaim(u"Job"_s);
    std::atomic<bool> giveUp {false};
    auto waiting = std::async(std::launch::async,
        [&] { return static_cast<bool>(visits.claimWhenFree(u"JOB"_s, [&] { return giveUp.load(); })); });
    EXPECT_EQ(waiting.wait_for(100ms), std::future_status::timeout);
    // Another name's claim ending does not let it in.
    visits.tryClaim(u"Other"_s).release();
    EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
    held.release();
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiting.get());

    // The name is held by the waiter's claim, which ended with it: free, then held again.
    held = visits.tryClaim(u"Job"_s);
    ASSERT_TRUE(held);
    auto givingUp = std::async(std::launch::async,
        [&] { return static_cast<bool>(visits.claimWhenFree(u"Job"_s, [&] { return giveUp.load(); })); });
    EXPECT_EQ(givingUp.wait_for(100ms), std::future_status::timeout);
    giveUp = true;
    visits.wakeWaiters();
    ASSERT_EQ(givingUp.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(givingUp.get());
    EXPECT_TRUE(visits.isInFlight(u"Job"_s)); // still the first holder's
}

} // namespace
