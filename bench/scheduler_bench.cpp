// Polling cycles with the real window's log view installed, as in the program: every run line
// is handed over to it while the worker waits. One cycle over 10,000 tasks with none due; one
// over 1,000 due tasks against nginx on loopback with the trace off and on; and the visit alone,
// the same 1,000 visits without the scheduler, as the anchor of a due task. Last, without a goal,
// the 1,000 due tasks with the lines handed over but appended nowhere.
#include "core/app_error.h"
#include "core/clock.h"
#include "core/ui_handover.h"
#include "gui/tform3.h"
#include "log/run_log.h"
#include "scheduler/last_run_stamps.h"
#include "scheduler/scheduler_worker.h"
#include "scheduler/visit_page.h"
#include "scheduler/worker_control.h"
#include "support/nginx_server.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMetaObject>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr int kIdleTaskCount = 10000;
constexpr int kDueTaskCount = 1000;

std::unique_ptr<NginxServer> g_nginx;

// CPU time of the calling thread, nanoseconds.
qint64 threadCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The CPU time of the benchmark's own thread (the UI thread) is the report's "CPU" column;
// the worker's goes into this counter, microseconds per due task.
void reportWorkerCpu(benchmark::State &state, qint64 workerCpuNs, int tasksPerIteration)
{
    state.counters["worker_cpu_us"] = double(workerCpuNs) / 1000.0 / double(state.iterations() * tasksPerIteration);
}

class FixedClock final : public Clock {
public:
    LocalTime now() const override { return {QDate(2026, 12, 16), QTime(12, 0)}; }
};

// Runs one cycle on a worker thread while this (the UI) thread takes the run lines, as in
// the program. Returns false when the cycle raised. Adds the worker's CPU time to workerCpuNs.
bool runCycleOnWorker(const WorkerSetup &setup, WorkerControl &control, const QStringList &st, qint64 &workerCpuNs)
{
    std::atomic<bool> ok {true};
    // A loop of its own: quitting the application would close the window.
    QEventLoop loop;
    std::thread worker([&] {
        const qint64 cpuStart = threadCpuNs();
        try {
            runPollingCycle(setup, control, st);
        } catch (...) {
            std::fprintf(stderr, "the cycle raised: %s\n", qPrintable(currentErrorMessage()));
            ok = false;
        }
        workerCpuNs += threadCpuNs() - cpuStart;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    return ok;
}

void BM_CycleNoneDue(benchmark::State &state)
{
    // Wednesday 12:00: the weekday list matches, the hour list does not.
    QStringList st;
    for (int i = 0; i < kIdleTaskCount; ++i)
        st.append(u"task%1|5,35|8,20|1,2,3,4,5||是|http://127.0.0.1:9/run?id=%1"_s.arg(i));
    const FixedClock clock;
    LastRunRegister stamps;
    std::atomic<bool> runFlag {true};
    WorkerControl control(runFlag);
    const WorkerSetup setup {stamps, clock, [](const QString &, const CancelSignal *) {}};
    qint64 workerCpuNs = 0;
    for (auto _ : state) {
        if (!runCycleOnWorker(setup, control, st, workerCpuNs))
            state.SkipWithError("the cycle raised");
    }
    state.SetItemsProcessed(state.iterations() * kIdleTaskCount);
}

// Every task due; each run line is handed over to the UI thread, where the log view installed
// now appends it.
void runAllDueCycles(benchmark::State &state, bool traced)
{
    QStringList st;
    for (int i = 0; i < kDueTaskCount; ++i)
        st.append(u"task%1||||||是|"_s.arg(i) + g_nginx->url(u"/run?id=%1"_s.arg(i)));
    const FixedClock clock;
    LastRunRegister stamps;
    std::atomic<bool> runFlag {true};
    WorkerControl control(runFlag);
    const WorkerSetup setup {stamps, clock,
        [](const QString &address, const CancelSignal *cancel) { VisitPage(address, {.cancel = cancel}); }};
    qint64 workerCpuNs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        stamps.clear(); // a new minute for every task
        QFile::remove(u"log.txt"_s);
        setTraceEnabled(traced);
        state.ResumeTiming();
        if (!runCycleOnWorker(setup, control, st, workerCpuNs)) {
            state.SkipWithError("the cycle raised");
            break;
        }
    }
    setTraceEnabled(false);
    state.SetItemsProcessed(state.iterations() * kDueTaskCount);
    reportWorkerCpu(state, workerCpuNs, kDueTaskCount);
}

// The window's log view takes every run line. Argument: the trace switch.
void BM_CycleAllDue(benchmark::State &state)
{
    runAllDueCycles(state, state.range(0) != 0);
}

// Every run line is still made and handed over, and the worker waits while the UI thread takes
// it, but nothing appends it: what the hand-over costs a due task before any log view does its
// part. Argument: the worker waits on a condition variable (1) or on the step's atomic state (0).
void BM_CycleAllDueHandOverOnly(benchmark::State &state)
{
    const LogViewAppender windowLogView = setLogView([](const QString &) {});
    setHandOverWait(state.range(0) != 0 ? HandOverWait::ConditionVariable : HandOverWait::AtomicState);
    runAllDueCycles(state, false);
    setHandOverWait(HandOverWait::AtomicState);
    setLogView(windowLogView);
}

// The anchor: the same visits on a worker thread, nothing else.
void BM_VisitAlone(benchmark::State &state)
{
    QStringList addresses;
    for (int i = 0; i < kDueTaskCount; ++i)
        addresses.append(g_nginx->url(u"/run?id=%1"_s.arg(i)));
    qint64 workerCpuNs = 0;
    for (auto _ : state) {
        std::thread worker([&] {
            const qint64 cpuStart = threadCpuNs();
            for (const QString &address : addresses)
                VisitPage(address);
            workerCpuNs += threadCpuNs() - cpuStart;
        });
        worker.join();
    }
    state.SetItemsProcessed(state.iterations() * kDueTaskCount);
    reportWorkerCpu(state, workerCpuNs, kDueTaskCount);
}

} // namespace

BENCHMARK(BM_CycleNoneDue)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VisitAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CycleAllDue)
    ->ArgName("trace")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_CycleAllDueHandOverOnly)
    ->ArgName("cv")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

int main(int argc, char *argv[])
{
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QTemporaryDir folder; // the window's task file and the trace file log.txt
    QDir::setCurrent(folder.path());
    try {
        g_nginx = std::make_unique<NginxServer>(u"location / { return 200 \"ok\"; }"_s);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    auto window = std::make_unique<TForm3>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        std::fprintf(stderr, "the window was not shown\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    window->close();
    window.reset();
    g_nginx.reset();
    return 0;
}
