// The next three runs of every line of a large task file (typical lines, and the same with no
// two schedules alike), and the missed-run scan after a week asleep (scripts/bench_next_runs.sh
// checks them against their goals). In Europe/Berlin, a zone
// with daylight saving time, from a fixed instant.
#include "scheduler/missed_runs.h"
#include "scheduler/next_runs.h"

#include "qt_benchmark_main.h"

#include <QDateTime>

#include <benchmark/benchmark.h>

#include <cstdlib>

#include <time.h>

using namespace Qt::StringLiterals;

namespace {

QString everyMinute()
{
    QStringList minutes;
    for (int minute = 0; minute < 60; ++minute)
        minutes.append(QString::number(minute));
    return minutes.join(u',');
}

// Lines as operators write them: every minute, a few minutes, hours, workdays, days of the month;
// one in ten disabled and one in ten rare (a 31st that is a Monday).
QStringList typicalLines(int count, bool distinct = false)
{
    struct Lists {
        QString minutes, hours, weekdays, days;
    };
    static const Lists kinds[] = {
        {QString(), QString(), QString(), QString()},
        {u"0,15,30,45"_s, QString(), QString(), QString()},
        {u"5"_s, u"8,12,18"_s, QString(), QString()},
        {u"30"_s, u"9"_s, u"1,2,3,4,5"_s, QString()},
        {u"0"_s, u"3"_s, QString(), u"1,15"_s},
        {u"0"_s, u"0"_s, u"7"_s, QString()},
        {u"10,20,30,40,50"_s, u"0,6,12,18"_s, QString(), QString()},
        {u"0"_s, QString(), QString(), QString()},
        {QString(), QString(), QString(), QString()}, // minute and hour set per line below
        {u"$1E"_s, u"x0C,-1"_s, u"1"_s, u"31"_s},
    };
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        Lists lists = kinds[i % 10];
        if (i % 10 == 8) {
            lists.minutes = QString::number(i % 60);
            lists.hours = QString::number(i % 24);
        }
        // A value no minute has makes each minute list a text of its own and changes no run.
        if (distinct)
            lists.minutes = (lists.minutes.isEmpty() ? everyMinute() : lists.minutes) + u',' + QString::number(100 + i);
        lines.append(QStringList {u"task-"_s + QString::number(i), lists.minutes, lists.hours, lists.weekdays,
            lists.days, QString(), i % 10 == 7 ? u"否"_s : u"是"_s, u"http://10.0.0.5/job"_s + QString::number(i)}
                         .join(u'|'));
    }
    return lines;
}

const qint64 kNowMs = QDateTime(QDate(2026, 12, 17), QTime(10, 0, 30), Qt::UTC).toMSecsSinceEpoch();

void useBerlin()
{
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
}

void BM_NextRuns3(benchmark::State &state)
{
    useBerlin();
    const QStringList lines = typicalLines(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(nextRunsOfAll(lines, kNowMs, 3));
}
BENCHMARK(BM_NextRuns3)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same lines with no two schedules alike, so none is worked out once for many lines.
void BM_NextRuns3Distinct(benchmark::State &state)
{
    useBerlin();
    const QStringList lines = typicalLines(int(state.range(0)), true);
    for (auto _ : state)
        benchmark::DoNotOptimize(nextRunsOfAll(lines, kNowMs, 3));
}
BENCHMARK(BM_NextRuns3Distinct)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_MissedScan7Days(benchmark::State &state)
{
    useBerlin();
    const QStringList lines = typicalLines(int(state.range(0)));
    const qint64 lastTested = kNowMs - 7 * 86400 * 1000LL;
    for (auto _ : state)
        benchmark::DoNotOptimize(scanMissedRuns(lines, lastTested, kNowMs));
}
BENCHMARK(BM_MissedScan7Days)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return runQtBenchmarks(argc, argv);
}
