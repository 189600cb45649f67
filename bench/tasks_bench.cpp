// The due-time rule over a whole task list with the real clock, beside a baseline that only cuts
// the same lines and converts their numbers; and loading and saving a large task file.
#include "scheduler/due_rule.h"
#include "tasks/task_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <charconv>
#include <string>
#include <string_view>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Lines as operators write them: a few minutes, often hours, sometimes weekdays or days.
QStringList typicalLines(int count)
{
    static const QString minutes[] = {u"0"_s, u"0,30"_s, u"5,20,35,50"_s, u"0,10,20,30,40,50"_s, u"15"_s};
    static const QString hours[] = {QString(), u"8"_s, u"8,12,18"_s, u"0,6,12,18"_s};
    static const QString weekdays[] = {QString(), u"1,2,3,4,5"_s, u"6,7"_s};
    static const QString days[] = {QString(), QString(), u"1"_s, u"1,15"_s};
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i) {
        lines.append(
            QStringList {u"task-"_s + QString::number(i), minutes[i % 5], hours[i % 4], weekdays[i % 3], days[i % 4],
                QString(), i % 10 == 9 ? u"否"_s : u"是"_s, u"http://10.0.0.5/job"_s + QString::number(i) + u".php"_s}
                .join(u'|'));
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

// Cuts at "|" and ",", converts every list element of fields 1 to 4: the least any rule must do.
void BM_Baseline_SplitAndFromChars(benchmark::State &state)
{
    std::vector<std::string> lines;
    for (const QString &line : typicalLines(int(state.range(0))))
        lines.push_back(line.toStdString());
    long long sum = 0;
    for (auto _ : state) {
        for (const std::string &line : lines) {
            std::string_view rest(line);
            for (int field = 0; field <= 4; ++field) {
                const size_t bar = rest.find('|');
                std::string_view list = rest.substr(0, bar);
                rest.remove_prefix(bar == std::string_view::npos ? rest.size() : bar + 1);
                if (field == 0)
                    continue;
                while (!list.empty()) {
                    const size_t comma = list.find(',');
                    const std::string_view element = list.substr(0, comma);
                    int value = 0;
                    std::from_chars(element.data(), element.data() + element.size(), value);
                    sum += value;
                    list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
                }
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Baseline_SplitAndFromChars)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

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
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
