#include "service/watchdog_pacer.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Cycles end every 20 s; with WatchdogSec=15min only every 23rd (450 s) sends a ping, and the
// first one comes half an interval after the start, not at the first cycle.
TEST(WatchdogPacerTest, PingsAtTheEndOfTheFirstCycleHalfAnIntervalAfterTheLastPing)
{
    struct Case {
        const char *label;
        std::optional<qint64> intervalUs;
        std::vector<qint64> pingsAtS; // cycle ends (every 20 s from 20 to 1200 s) that ping
    };
    const Case cases[] = {
        {"no watchdog", std::nullopt, {}},
        {"15 minutes", 900'000'000, {460, 920}},
        {"40 s", 40'000'000, {}},
        {"a watchdog shorter than a cycle", 2'000'000, {}},
    };
    for (const Case &c : cases) {
        WatchdogPacer pacer(c.intervalUs, 0);
        std::vector<qint64> pings;
        for (qint64 s = 20; s <= 1200; s += 20) {
            if (pacer.pingDue(s * 1000))
                pings.push_back(s);
        }
        std::vector<qint64> expected = c.pingsAtS;
        if (c.intervalUs && *c.intervalUs <= 40'000'000) {
            for (qint64 s = 20; s <= 1200; s += 20)
                expected.push_back(s); // half the interval is at most one cycle: every cycle end
        }
        EXPECT_EQ(pings, expected) << c.label;
    }
}

TEST(WatchdogPacerTest, TheIntervalComesFromTheEnvironmentForThisProcessOnly)
{
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    struct Case {
        const char *usec;
        const QByteArray pid; // empty: unset
        std::optional<qint64> interval;
    };
    const Case cases[] = {
        {"900000000", {}, 900'000'000},
        {"900000000", self, 900'000'000},
        {"900000000", "1", std::nullopt},
        {"0", {}, std::nullopt},
        {"abc", {}, std::nullopt},
        {nullptr, {}, std::nullopt},
    };
    for (const Case &c : cases) {
        if (c.usec)
            qputenv("WATCHDOG_USEC", c.usec);
        else
            qunsetenv("WATCHDOG_USEC");
        if (c.pid.isEmpty())
            qunsetenv("WATCHDOG_PID");
        else
            qputenv("WATCHDOG_PID", c.pid);
        EXPECT_EQ(WatchdogPacer::intervalUsFromEnvironment(), c.interval) << (c.usec ? c.usec : "unset");
    }
    qunsetenv("WATCHDOG_USEC");
    qunsetenv("WATCHDOG_PID");
}

} // namespace
