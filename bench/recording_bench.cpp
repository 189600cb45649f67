// What recording runs costs the worker's cycle: a cycle over 10,000 tasks none due with and
// without a recorder (and so the missed-minute watch) attached, and a cycle that runs one task
// (a visit that does nothing) with and without a recorder. The recorder keeps its rows in memory,
// standing in for the run store, whose own cost its benchmark measures.
// scripts/bench_recording.sh runs it and checks the goals.
#include "core/clock.h"
#include "log/run_log.h"
#include "records/run_record.h"
#include "scheduler/last_run_stamps.h"
#include "scheduler/missed_run_watch.h"
#include "scheduler/scheduler_worker.h"
#include "scheduler/worker_control.h"

#include "qt_benchmark_main.h"

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr int kIdleTaskCount = 10000;

class FixedClock final : public Clock {
public:
    LocalTime now() const override { return {QDate(2026, 12, 16), QTime(12, 0)}; }
};

// Copies each row into a ring under a lock, as a store's hand-off queue would.
class MemoryRecorder final : public RunRecorder {
public:
    void record(const RunRecord &run) override
    {
        std::lock_guard lock(m_mutex);
        m_rows[m_next++ % m_rows.size()] = run;
    }

private:
    std::mutex m_mutex;
    std::array<RunRecord, 1024> m_rows;
    size_t m_next = 0;
};

// One cycle over `st` as the worker runs it; with a recorder, with its watch too.
void runCycles(benchmark::State &state, const QStringList &st, bool clearStamps)
{
    const FixedClock clock;
    LastRunRegister stamps;
    MemoryRecorder recorder;
    std::atomic<bool> runFlag {true};
    WorkerControl control(runFlag);
    const bool recording = state.range(0) != 0;
    const WorkerSetup setup {stamps, clock, [](const QString &, const CancelSignal *) {}, std::chrono::seconds(20), 1,
        recording ? &recorder : nullptr};
    std::optional<MissedRunWatch> watch;
    if (recording)
        watch.emplace(clock, *setup.runTimes);
    for (auto _ : state) {
        if (clearStamps)
            stamps.clear(); // the task is due again in every cycle
        if (!runPollingCycle(setup, control, st, watch ? &*watch : nullptr))
            state.SkipWithError("the cycle ended");
    }
}

// Argument: a recorder attached (1) or not (0).
void BM_CycleNoneDue(benchmark::State &state)
{
    // Wednesday 12:00: the weekday list matches, the hour list does not.
    QStringList st;
    for (int i = 0; i < kIdleTaskCount; ++i)
        st.append(u"task%1|5,35|8,20|1,2,3,4,5||是|http://127.0.0.1:9/run?id=%1"_s.arg(i));
    runCycles(state, st, false);
    state.SetItemsProcessed(state.iterations() * kIdleTaskCount);
}

// One due task, its run line to a log view that drops it. Argument: a recorder attached or not.
void BM_CycleOneRun(benchmark::State &state)
{
    setLogView([](const QString &) {});
    runCycles(state, {u"task||||||是|http://user:pw@127.0.0.1:9/run?id=1"_s}, true);
    setLogView({});
}

BENCHMARK(BM_CycleNoneDue)->ArgName("recorder")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CycleOneRun)->ArgName("recorder")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    // The run line is handed to the UI thread, which is this one.
    return runQtBenchmarks(argc, argv);
}
