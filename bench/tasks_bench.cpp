// The due-time rule over a whole task list with the real clock and a fixed one, each beside a
// baseline doing the same work (scripts/bench_due_rule.sh compares them); and loading and saving
// a large task file.
#include "qt_benchmark_main.h"
#include "scheduler/due_rule.h"
#include "tasks/task_file.h"
#include "typical_task_line.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

// Lines as operators write them, one in ten disabled.
QStringList typicalLines(int count)
{
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        lines.append(typicalTaskLine(i, u"task-"_s + QString::number(i), i % 10 != 9,
            u"http://10.0.0.5/job"_s + QString::number(i) + u".php"_s));
    }
    return lines;
}

class FixedClock final : public Clock {
public:
    LocalTime now() const override { return m_instant; }

private:
    LocalTime m_instant {QDate(2026, 12, 15), QTime(12, 30)};
};

void runDueRule(benchmark::State &state, const Clock &clock)
{
    const QStringList lines = typicalLines(int(state.range(0)));
    int due = 0;
    for (auto _ : state) {
        for (const QString &line : lines)
            due += IsTaskDue(line, clock) ? 1 : 0;
        benchmark::DoNotOptimize(due);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_IsTaskDue_SystemClock(benchmark::State &state)
{
    runDueRule(state, systemClock());
}
BENCHMARK(BM_IsTaskDue_SystemClock)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_IsTaskDue_FixedClock(benchmark::State &state)
{
    const FixedClock clock;
    runDueRule(state, clock);
}
BENCHMARK(BM_IsTaskDue_FixedClock)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same work as the due rule without its generality: cuts each UTF-16 line at "|" into its
// first seven fields in place, leaves disabled lines, and scans the day, weekday, hour and minute
// lists in the rule's order, comparing the same elements with the same fresh clock readings and
// stopping where the rule stops. Elements are read as plain decimal digits (all the lines here
// hold), and a date's day of month is worked out once, not on every reading.
class SameWorkScan {
public:
    explicit SameWorkScan(const Clock &clock) : m_clock(clock) { }

    bool isDue(QStringView line)
    {
        QStringView fields[7];
        qsizetype count = 0;
        qsizetype start = 0;
        const qsizetype size = line.size();
        while (count < 7 && start < size) {
            qsizetype end = start;
            while (end < size && line[end] != u'|')
                ++end;
            fields[count++] = line.sliced(start, end - start);
            start = end + 1;
        }
        if (count < 7 || (fields[6].size() == 1 && fields[6][0] == u'否'))
            return false;
        if (!fields[4].isEmpty() && !holds(fields[4], [this] { return dayOfMonth(m_clock.now().date); }))
            return false;
        if (!fields[3].isEmpty()) {
            const int weekday = m_clock.now().date.dayOfWeek();
            if (!holds(fields[3], [weekday] { return weekday; }))
                return false;
        }
        if (!fields[2].isEmpty() && !holds(fields[2], [this] { return m_clock.now().time.hour(); }))
            return false;
        return fields[1].isEmpty() || holds(fields[1], [this] { return m_clock.now().time.minute(); });
    }

private:
    template<typename ReadValue> static bool holds(QStringView list, ReadValue readValue)
    {
        const qsizetype size = list.size();
        qsizetype start = 0;
        while (start < size) {
            const int current = readValue();
            int value = 0;
            qsizetype end = start;
            for (; end < size && list[end] != u','; ++end)
                value = value * 10 + (list[end].unicode() - u'0');
            if (value == current)
                return true;
            start = end + 1;
        }
        return false;
    }

    int dayOfMonth(QDate date)
    {
        if (date.toJulianDay() != m_julianDay) {
            m_julianDay = date.toJulianDay();
            m_day = date.day();
        }
        return m_day;
    }

    const Clock &m_clock;
    qint64 m_julianDay = 0;
    int m_day = 0;
};

// Counts the readings of another clock.
class CountingClock final : public Clock {
public:
    explicit CountingClock(const Clock &clock) : m_clock(clock) { }
    LocalTime now() const override
    {
        ++m_readings;
        return m_clock.now();
    }
    long long readings() const { return m_readings; }

private:
    const Clock &m_clock;
    mutable long long m_readings = 0;
};

// Whether the scan and the rule find the same lines due with the same number of clock readings.
bool sameWorkAsTheRule(const QStringList &lines)
{
    const FixedClock fixed;
    const CountingClock forRule(fixed);
    const CountingClock forScan(fixed);
    SameWorkScan scan(forScan);
    for (const QString &line : lines) {
        if (IsTaskDue(line, forRule) != scan.isDue(line))
            return false;
    }
    return forRule.readings() == forScan.readings();
}

void runSameWorkScan(benchmark::State &state, const Clock &clock)
{
    const QStringList lines = typicalLines(int(state.range(0)));
    if (!sameWorkAsTheRule(lines)) {
        state.SkipWithError("the scan does not do the rule's work");
        return;
    }
    SameWorkScan scan(clock);
    int due = 0;
    for (auto _ : state) {
        for (const QString &line : lines)
            due += scan.isDue(line) ? 1 : 0;
        benchmark::DoNotOptimize(due);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SameWorkBaseline_SystemClock(benchmark::State &state)
{
    runSameWorkScan(state, systemClock());
}
BENCHMARK(BM_SameWorkBaseline_SystemClock)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SameWorkBaseline_FixedClock(benchmark::State &state)
{
    const FixedClock clock;
    runSameWorkScan(state, clock);
}
BENCHMARK(BM_SameWorkBaseline_FixedClock)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SystemClockReading(benchmark::State &state)
{
    const Clock &clock = systemClock();
    for (auto _ : state)
        benchmark::DoNotOptimize(clock.now());
}
BENCHMARK(BM_SystemClockReading);

void BM_QtCurrentDateTime(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QDateTime::currentDateTime());
}
BENCHMARK(BM_QtCurrentDateTime);

void BM_SaveTaskFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"task.txt"_s);
    const QStringList lines = typicalLines(int(state.range(0)));
    for (auto _ : state)
        SaveTaskFile(lines, path);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SaveTaskFile)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoadTaskFile(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"task.txt"_s);
    SaveTaskFile(typicalLines(int(state.range(0))), path);
    QStringList lines;
    for (auto _ : state) {
        LoadTaskFile(lines, path);
        benchmark::DoNotOptimize(lines.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadTaskFile)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runQtBenchmarks(argc, argv);
}
