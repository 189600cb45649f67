#include "core/clock.h"

#include "support/time_zone_files.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A reading's local time minus UTC, in seconds, taken at the start of a new second (each new
// second is converted afresh, and only then is the zone looked at).
qint64 offsetOfNextSecond(const Clock &clock)
{
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    while (QDateTime::currentSecsSinceEpoch() == second)
        std::this_thread::sleep_for(5ms);
    const qint64 utc = QDateTime::currentSecsSinceEpoch();
    const LocalTime local = clock.now();
    return QDateTime(local.date, local.time, Qt::UTC).toSecsSinceEpoch() - utc;
}

// The machine's zone changes while the program runs: TZ is pointed at another zone file of a
// temporary folder, and nobody calls tzset(). Readings show the new zone once a zone check has
// run, at most one check interval later, and not before.
TEST(SystemClockZone, TakesUpAChangedZoneWithinTheCheckInterval)
{
    ZoneFolder zones;
    const std::string tokyo = ":" + QFile::encodeName(zones.copy(u"Asia/Tokyo"_s, u"tokyo"_s)).toStdString();
    const std::string kolkata = ":" + QFile::encodeName(zones.copy(u"Asia/Kolkata"_s, u"kolkata"_s)).toStdString();
    constexpr qint64 kTokyo = 9 * 3600;
    constexpr qint64 kKolkata = 5 * 3600 + 1800;
    TzScope scope(tokyo);

    const SystemClock hourly(1h); // the zone is looked at on its first reading, then after an hour
    EXPECT_NEAR(double(offsetOfNextSecond(hourly)), double(kTokyo), 1.0);

    TzScope::set(kolkata, false);
    EXPECT_NEAR(double(offsetOfNextSecond(hourly)), double(kTokyo), 1.0) << "looked at before its interval ran out";

    const SystemClock everySecond(1s);
    EXPECT_NEAR(double(offsetOfNextSecond(everySecond)), double(kKolkata), 1.0) << "not looked at after the interval";
    EXPECT_NEAR(double(offsetOfNextSecond(hourly)), double(kKolkata), 1.0)
        << "the zone is the process's, not a clock's";

    TzScope::set(tokyo, false);
    EXPECT_NEAR(double(offsetOfNextSecond(everySecond)), double(kTokyo), 1.0) << "and back";
}

} // namespace
