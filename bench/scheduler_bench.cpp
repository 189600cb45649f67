// One polling cycle over 10,000 task lines: none due, and all due against nginx on loopback.
#include "core/clock.h"
#include "scheduler/last_run_stamps.h"
#include "scheduler/scheduler_worker.h"
#include "scheduler/visit_page.h"
#include "scheduler/worker_control.h"
#include "support/nginx_server.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr int kTaskCount = 10000;

class FixedClock final : public Clock {
public:
    LocalTime now() const override { return {QDate(2026, 12, 16), QTime(12, 0)}; }
};

// Runs one cycle on a worker thread while this (the UI) thread takes the run lines, as in
// the program. Returns false when the cycle raised.
bool runCycleOnWorker(const WorkerSetup &setup, WorkerControl &control, const QStringList &st)
{
    std::atomic<bool> ok {true};
    std::thread worker([&] {
        try {
            RunPollingCycle(setup, control, st);
        } catch (...) {
            ok = false;
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    worker.join();
    return ok;
}

void BM_CycleNoneDue(benchmark::State &state)
{
    // Wednesday 12:00: the weekday list matches, the hour list does not.
    QStringList st;
    for (int i = 0; i < kTaskCount; ++i)
        st.append(u"task%1|5,35|8,20|1,2,3,4,5||是|http://127.0.0.1:9/run?id=%1"_s.arg(i));
    const FixedClock clock;
    LastRunRegister stamps;
    std::atomic<bool> runFlag {true};
    WorkerControl control(runFlag);
    const WorkerSetup setup {stamps, clock, [](const QString &, const CancelSignal *) {}};
    for (auto _ : state) {
        if (!runCycleOnWorker(setup, control, st))
            state.SkipWithError("the cycle raised");
    }
    state.SetItemsProcessed(state.iterations() * kTaskCount);
}

void BM_CycleAllDue(benchmark::State &state)
{
    const NginxServer server(u"location / { return 200 \"ok\"; }"_s);
    QStringList st;
    for (int i = 0; i < kTaskCount; ++i)
        st.append(u"task%1||||||是|"_s.arg(i) + server.url(u"/run?id=%1"_s.arg(i)));
    const FixedClock clock;
    LastRunRegister stamps;
    std::atomic<bool> runFlag {true};
    WorkerControl control(runFlag);
    const WorkerSetup setup {stamps, clock,
        [](const QString &address, const CancelSignal *cancel) { VisitPage(address, {.cancel = cancel}); }};
    for (auto _ : state) {
        state.PauseTiming();
        stamps.clear(); // a new minute for every task
        state.ResumeTiming();
        if (!runCycleOnWorker(setup, control, st))
            state.SkipWithError("the cycle raised");
    }
    state.SetItemsProcessed(state.iterations() * kTaskCount);
}

} // namespace

BENCHMARK(BM_CycleNoneDue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CycleAllDue)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
