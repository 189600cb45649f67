#include "scheduler/missed_runs.h"
#include "support/qstring_printer.h"
#include "support/time_zone_files.h"
#include "support/worker_replay.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QString task(
    const QString &name, const QString &minutes, const QString &hours = QString(), const QString &enabled = u"是"_s)
{
    return QStringList {name, minutes, hours, QString(), QString(), QString(), enabled, u"http://127.0.0.1:9/"_s + name}
        .join(u'|');
}

qint64 utcSecond(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC).toSecsSinceEpoch();
}

const QStringList kLines {
    task(u"Each"_s, QString()),
    task(u"Halves"_s, u"0,30"_s),
    task(u"At45"_s, u"45"_s),
    task(u"Hour2"_s, QString(), u"2"_s),
    task(u"Shared"_s, u"10,40"_s),
    task(u"SHARED"_s, u"40,50"_s),
    task(u"Off"_s, QString(), {}, u"否"_s),
    task(u"Bad"_s, u"5,35,x"_s, u"1,2"_s),
    task(u"After"_s, u"5,6,35"_s),
};

struct Gap {
    const char *name;
    const char *zone;
    qint64 lastTested; // an instant in the last minute tested
    qint64 now; // an instant in the current minute
};

// Gaps across the zones' changes, so a missed stretch holds minutes that do not exist or come twice.
const Gap kGaps[] = {
    {"UtcTwoHours", "UTC", utcSecond(2026, 12, 17, 0, 59, 40), utcSecond(2026, 12, 17, 3, 0, 10)},
    {"BerlinAutumnInsideTheRepeatedHour", "Europe/Berlin", utcSecond(2026, 10, 25, 0, 40, 20),
        utcSecond(2026, 10, 25, 1, 50, 0)},
    {"BerlinSpring", "Europe/Berlin", utcSecond(2026, 3, 29, 0, 20, 0), utcSecond(2026, 3, 29, 2, 10, 59)},
    {"LordHoweAutumn", "Australia/Lord_Howe", utcSecond(2026, 4, 4, 14, 10, 0), utcSecond(2026, 4, 4, 16, 0, 0)},
};

class MissedRunsTest : public ::testing::TestWithParam<Gap> { };

// The worker that slept through the gap missed exactly the runs of a worker that stayed awake.
TEST_P(MissedRunsTest, AreTheRunsOfAWorkerThatStayedAwake)
{
    const Gap &gap = GetParam();
    ZoneFolder zones;
    ASSERT_TRUE(zones.isValid());
    TzScope zone(":" + zones.copy(QString::fromLatin1(gap.zone), u"zone"_s).toStdString());
    const qint64 start = gap.lastTested / 60 * 60 - 3600;
    const qint64 gapFrom = gap.lastTested / 60 * 60 + 60;
    const qint64 gapTo = gap.now / 60 * 60;

    WorkerReplay awake(kLines);
    awake.run(start, gapFrom);
    WorkerReplay asleep(kLines);
    asleep.run(start, gapFrom);
    awake.run(gapFrom, gapTo);

    const MissedRunScan scan = scanMissedRuns(kLines, gap.lastTested * 1000, gap.now * 1000, &asleep.stamps(), 10'000);
    EXPECT_EQ(scan.fromUtcMs, gapFrom * 1000);
    EXPECT_EQ(scan.toUtcMs, gapTo * 1000);
    EXPECT_FALSE(scan.cutShort);
    qint64 total = 0;
    qsizetype listed = 0;
    for (qsizetype i = 0; i < kLines.size(); ++i) {
        QList<PlannedRun> missed;
        for (const PlannedRun &run : awake.runsOf(i)) {
            if (run.utcMs >= gapFrom * 1000)
                missed.append(run);
        }
        total += missed.size();
        const QString name = kLines[i].section(u'|', 0, 0);
        if (missed.isEmpty())
            continue;
        ASSERT_LT(listed, scan.tasks.size()) << name.toStdString();
        const MissedTask &task = scan.tasks[listed++];
        EXPECT_EQ(task.line, i);
        EXPECT_EQ(task.name, name);
        EXPECT_EQ(task.count, missed.size()) << name.toStdString();
        EXPECT_EQ(task.minutes, missed) << name.toStdString();
    }
    EXPECT_EQ(listed, scan.tasks.size());
    EXPECT_EQ(scan.total, total);
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, MissedRunsTest, ::testing::ValuesIn(kGaps), [](const auto &row) { return std::string(row.param.name); });

TEST(scanMissedRuns, CountsEveryMinuteButListsOnlyTheFirst)
{
    TzScope zone(std::string("UTC"));
    const qint64 lastTested = utcSecond(2026, 12, 10, 12, 0, 30);
    const qint64 now = utcSecond(2026, 12, 17, 12, 0, 10); // a week later
    const MissedRunScan scan = scanMissedRuns(
        {task(u"Each"_s, QString()), task(u"Noon"_s, u"0"_s, u"12"_s)}, lastTested * 1000, now * 1000, nullptr, 3);
    ASSERT_EQ(scan.tasks.size(), 2);
    EXPECT_EQ(scan.tasks[0].count, 7 * 1440 - 1);
    ASSERT_EQ(scan.tasks[0].minutes.size(), 3);
    EXPECT_EQ(scan.tasks[0].minutes[0].utcMs, (lastTested / 60 * 60 + 60) * 1000);
    EXPECT_EQ(scan.tasks[0].minutes[2].local, (LocalTime {QDate(2026, 12, 10), QTime(12, 3)}));
    // 12:00 on the 10th was tested and 12:00 today is being tested: six noons in between.
    EXPECT_EQ(scan.tasks[1].count, 6);
    EXPECT_EQ(scan.tasks[1].minutes.size(), 3);
    EXPECT_EQ(scan.total, 7 * 1440 - 1 + 6);
}

TEST(scanMissedRuns, NoGapOrAClockSetBackMissesNothing)
{
    TzScope zone(std::string("UTC"));
    const QStringList lines {task(u"Each"_s, QString())};
    const qint64 minute = utcSecond(2026, 12, 17, 12, 0);
    EXPECT_EQ(scanMissedRuns(lines, minute * 1000, (minute + 59) * 1000).total, 0);
    EXPECT_EQ(scanMissedRuns(lines, minute * 1000, (minute + 60) * 1000).total, 0);
    EXPECT_EQ(scanMissedRuns(lines, minute * 1000, (minute + 120) * 1000).total, 1);
    const MissedRunScan back = scanMissedRuns(lines, minute * 1000, (minute - 3600) * 1000);
    EXPECT_EQ(back.total, 0);
    EXPECT_TRUE(back.tasks.isEmpty());
}

TEST(scanMissedRuns, AGapLongerThanTheBoundScansItsLastDaysOnly)
{
    TzScope zone(std::string("UTC"));
    const qint64 now = utcSecond(2026, 12, 17, 12, 0);
    const MissedRunScan scan
        = scanMissedRuns({task(u"Each"_s, QString())}, (now - 90 * 86400) * 1000, now * 1000, nullptr, 0);
    EXPECT_TRUE(scan.cutShort);
    EXPECT_EQ(scan.fromUtcMs, (now - kMissedScanDays * 86400) * 1000);
    EXPECT_EQ(scan.total, kMissedScanDays * 1440);
    EXPECT_TRUE(scan.tasks.front().minutes.isEmpty());
}

} // namespace
