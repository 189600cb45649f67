#include "core/clock.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace {

// Takes readings until `changes` changes of second have been seen; every reading must lie
// between the two readings of Qt's own clock around it.
void expectReadingsAgreeWithQt(int changes)
{
    const Clock &clock = systemClock();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int lastSecond = -1;
    int seen = 0;
    while (seen <= changes && std::chrono::steady_clock::now() < deadline) {
        const QDateTime before = QDateTime::currentDateTime();
        const QDateTime reading = clock.now().toDateTime();
        const QDateTime after = QDateTime::currentDateTime();
        ASSERT_LE(before, reading);
        ASSERT_LE(reading, after);
        if (reading.time().second() != lastSecond) {
            lastSecond = reading.time().second();
            ++seen;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(seen, changes) << "the second did not change often enough in 10 s";
}

// A time-zone change is taken up when the second changes.
void waitForNextSecond()
{
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    while (QDateTime::currentSecsSinceEpoch() == second)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

TEST(SystemClock, FollowsTheWallClockAcrossChangesOfSecond)
{
    expectReadingsAgreeWithQt(2);
}

class TimeZoneScope {
public:
    explicit TimeZoneScope(const char *zone)
    {
        if (const char *old = std::getenv("TZ"))
            m_previous = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~TimeZoneScope()
    {
        if (m_previous)
            ::setenv("TZ", m_previous->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> m_previous;
};

TEST(SystemClock, TakesUpATimeZoneChangeWithTheNextSecond)
{
    {
        TimeZoneScope zone("UTC0");
        waitForNextSecond();
        expectReadingsAgreeWithQt(1);
    }
    {
        TimeZoneScope zone("XST-8");
        waitForNextSecond();
        expectReadingsAgreeWithQt(1);
        const QDateTime utc = QDateTime::currentDateTimeUtc();
        const LocalTime local = systemClock().now();
        EXPECT_NEAR(double(utc.secsTo(QDateTime(local.date, local.time, Qt::UTC))), 8 * 3600.0, 2.0);
    }
}

bool notLater(const LocalTime &a, const LocalTime &b)
{
    return a.date < b.date || (a.date == b.date && a.time <= b.time);
}

TEST(SystemClock, ReadingsFromTwoThreadsNeverGoBack)
{
    // The UI thread and the worker read the clock at the same time.
    auto reader = [] {
        LocalTime previous = systemClock().now();
        for (int i = 0; i < 20000; ++i) {
            const LocalTime reading = systemClock().now();
            EXPECT_TRUE(notLater(previous, reading));
            previous = reading;
        }
    };
    std::thread worker(reader);
    reader();
    worker.join();
}

} // namespace
