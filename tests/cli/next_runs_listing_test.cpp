// --next's text: a line per run with the local minute and its offset, "never" with the reason.
#include "cli/next_runs_listing.h"
#include "support/qstring_printer.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cstdlib>
#include <time.h>

using namespace Qt::StringLiterals;

namespace {

class NextRunsListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *zone = std::getenv("TZ");
        m_oldZone = zone == nullptr ? std::nullopt : std::optional<std::string>(zone);
    }
    void TearDown() override
    {
        if (m_oldZone)
            setenv("TZ", m_oldZone->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void useZone(const char *zone)
    {
        setenv("TZ", zone, 1);
        tzset();
    }

    std::optional<std::string> m_oldZone;
};

TEST_F(NextRunsListing, ShowsEachRunWithItsOffsetAcrossTheSpringChange)
{
    useZone(":Europe/Berlin");
    const qint64 from = QDateTime(QDate(2027, 3, 27), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    const QStringList lines {
        u"night|30|2||||是|http://x"_s, u""_s, u"off|0|0|1|31||否|http://x"_s, u"short"_s, u"bad|0|h||||是|http://x"_s};
    EXPECT_EQ(listNextRuns(lines, from, 3),
        u"night\t2027-03-27T02:30:00+01:00\n"
        u"night\t2027-03-29T02:30:00+02:00\n"
        u"night\t2027-03-30T02:30:00+02:00\n"
        u"off\tnever\t不会执行：任务未启用\n"
        u"short\tnever\t不会执行：任务行不足七个字段\n"
        u"bad\tnever\t不会执行：产生错误'h' is not a valid integer value\n"_s);
}

TEST_F(NextRunsListing, CountsFromTheMinuteItself)
{
    useZone(":Asia/Shanghai");
    const qint64 from = QDateTime(QDate(2026, 12, 31), QTime(15, 59, 30), Qt::UTC).toMSecsSinceEpoch();
    EXPECT_EQ(listNextRuns({u"each||||||是|http://x"_s, u"year|0|0||1||是|http://x"_s}, from, 2),
        u"each\t2026-12-31T23:59:00+08:00\n"
        u"each\t2027-01-01T00:00:00+08:00\n"
        u"year\t2027-01-01T00:00:00+08:00\n"
        u"year\t2027-02-01T00:00:00+08:00\n"_s);
}

// A zone west of UTC with a half-hour offset, across its autumn change: the sign and both
// fields of the offset, and the repeated hour's two passes.
TEST_F(NextRunsListing, WritesOffsetsWestOfUtcWithTheirHalfHours)
{
    useZone(":America/St_Johns");
    const qint64 from = QDateTime(QDate(2026, 11, 1), QTime(3, 0), Qt::UTC).toMSecsSinceEpoch();
    EXPECT_EQ(listNextRuns({u"west|5,35|1||||是|http://x"_s}, from, 4),
        u"west\t2026-11-01T01:05:00-02:30\n"
        u"west\t2026-11-01T01:35:00-02:30\n"
        u"west\t2026-11-01T01:05:00-03:30\n"
        u"west\t2026-11-01T01:35:00-03:30\n"_s);
}

// Where the clock goes back at midnight (Santiago, the night after Saturday 2027-04-03), a task of
// a day list runs in both passes of its repeated hour 23, as the worker's stamp rule has it.
TEST_F(NextRunsListing, ListsBothPassesOfAnHourRepeatedAcrossMidnight)
{
    useZone(":America/Santiago");
    const qint64 from = QDateTime(QDate(2027, 4, 3), QTime(20, 0), Qt::UTC).toMSecsSinceEpoch();
    EXPECT_EQ(listNextRuns({u"day|0,30|23||3||是|http://x"_s}, from, 5),
        u"day\t2027-04-03T23:00:00-03:00\n"
        u"day\t2027-04-03T23:30:00-03:00\n"
        u"day\t2027-04-03T23:00:00-04:00\n"
        u"day\t2027-04-03T23:30:00-04:00\n"
        u"day\t2027-05-03T23:00:00-04:00\n"_s);
}

} // namespace
