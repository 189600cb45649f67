// The run records: record() on the caller's thread while the writer works; retention steps over
// a 1,000,000-row runs.db until it is under its size cap; the history model's first page and
// its filters over the same rows; a tooltip's summary. Each reports its figures as counters
// (scripts/bench_records.sh checks them against their goals).
#include "records/retention.h"
#include "records/run_history_model.h"
#include "records/run_store.h"
#include "records/run_summary.h"
#include "records/runs_schema.h"
#include "records/sql_connection.h"
#include "support/runs_fixture.h"

#include "qt_benchmark_main.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int kRows = 1000000;
constexpr int kTasks = 100;
constexpr qint64 kDay = 24LL * 60 * 60 * 1000;
const qint64 kNow = QDateTime::currentMSecsSinceEpoch();

using Clock = std::chrono::steady_clock;

// CPU time of the calling thread in milliseconds: the machine is shared, wall times are noisy.
double threadCpuMilliseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The calling thread's context switches: voluntary (it waited: I/O, a lock) and involuntary (the
// scheduler took the core away: other programs' turns on a loaded machine).
struct Switches {
    long waited = 0;
    long preempted = 0;
    long majorFaults = 0;
    long minorFaults = 0;
};
Switches threadSwitches()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw, usage.ru_majflt, usage.ru_minflt};
}

// Milliseconds the host gave this virtual machine's CPUs to others so far (all CPUs, from
// /proc/stat; 0 where there is none): time in which a step neither ran nor was switched out.
double stolenMilliseconds()
{
    QFile stat(u"/proc/stat"_s);
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = stat.readLine().simplified().split(' ');
    return fields.size() > 8 ? fields[8].toDouble() * 1000 / static_cast<double>(sysconf(_SC_CLK_TCK)) : 0;
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The value at fraction q (0.5: the median) of the sorted values.
double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())))];
}

RunRecord typicalRun(int i)
{
    using Outcome = RunRecord::Outcome;
    const Outcome outcome = i % 97 == 0 ? Outcome::Missed
        : i % 20 == 0                   ? Outcome::HttpFailure
        : i % 33 == 0                   ? Outcome::NetworkFailure
                                        : Outcome::Success;
    // 120 days of runs, 10,000 per task: over the age limit, the rows per task and the size cap.
    RunRecord run = makeRun(u"任务%1"_s.arg(i % kTasks), kNow - 120 * kDay + (120 * kDay / kRows) * i, outcome);
    run.finalAddress = u"http://10.0.0.5/job%1.php"_s.arg(i % kTasks);
    return run;
}

// A runs.db of kRows rows, made once per process (a few minutes), or copied from the file that
// RECORDS_BENCH_DB names when that exists (made by an earlier run with the variable set).
const QString &bigDatabase()
{
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(u"runs.db"_s);
        const QString kept = qEnvironmentVariable("RECORDS_BENCH_DB");
        if (!kept.isEmpty() && QFile::copy(kept, file))
            return file;
        RunsFixture fixture(file);
        fixture.insert(kRows, typicalRun);
        fixture.scalar(u"PRAGMA wal_checkpoint(TRUNCATE)"_s);
        if (!kept.isEmpty())
            QFile::copy(file, kept);
        return file;
    }();
    return path;
}

void BM_RecordOnCallerThread(benchmark::State &state)
{
    QTemporaryDir dir;
    RunStore store(dir.path());
    constexpr int kCalls = 20000;
    std::vector<double> micros;
    micros.reserve(kCalls);
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            const RunRecord run = typicalRun(i);
            const Clock::time_point start = Clock::now();
            store.record(run);
            micros.push_back(millisecondsSince(start) * 1000);
            // Runs come apart from each other; the writer works meanwhile.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        store.waitUntilIdle(60000);
    }
    state.counters["record_median_us"] = quantile(micros, 0.5);
    state.counters["record_p99_us"] = quantile(micros, 0.99);
    state.counters["record_missing"] = static_cast<double>(store.missingCount());
}
BENCHMARK(BM_RecordOnCallerThread)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// One retention step or checkpoint as measured: wall and CPU time, and what the thread met.
struct Sample {
    const char *what = ""; // the round's part, or "checkpoint"
    int rows = 0;
    int pages = 0;
    double wallMs = 0;
    double cpuMs = 0;
    bool waited = false; // slept in the kernel: I/O, a sync, a lock
    bool preempted = false; // the scheduler gave the core to another program meanwhile
    bool faulted = false; // read a page from the disk
    long minorFaults = 0; // pages of memory touched for the first time
    bool afterCheckpoint = false; // the first step after a checkpoint
};

const char *phaseName(RetentionRunner::Phase phase)
{
    switch (phase) {
    case RetentionRunner::Phase::Cuts:
        return "cuts";
    case RetentionRunner::Phase::OldRows:
        return "old_rows";
    case RetentionRunner::Phase::SizeCap:
        return "size_cap";
    case RetentionRunner::Phase::Vacuum:
        return "vacuum";
    case RetentionRunner::Phase::Done:
        break;
    }
    return "done";
}

// Times action on the calling thread.
Sample measured(const std::function<void(Sample &)> &action)
{
    Sample sample;
    const Switches before = threadSwitches();
    const Clock::time_point start = Clock::now();
    const double cpuStart = threadCpuMilliseconds();
    action(sample);
    sample.cpuMs = threadCpuMilliseconds() - cpuStart;
    sample.wallMs = millisecondsSince(start);
    const Switches after = threadSwitches();
    sample.waited = after.waited > before.waited;
    sample.preempted = after.preempted > before.preempted;
    sample.faulted = after.majorFaults > before.majorFaults;
    sample.minorFaults = after.minorFaults - before.minorFaults;
    return sample;
}

// Every step and checkpoint in order, as CSV, to the file RECORDS_BENCH_STEPS names (if any):
// the script shows the slowest ones from it.
void writeSamples(const std::vector<Sample> &samples)
{
    const QString path = qEnvironmentVariable("RECORDS_BENCH_STEPS");
    if (path.isEmpty())
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    file.write("index,what,rows,pages,wall_ms,cpu_ms,waited,preempted,faulted,after_checkpoint,minor_faults\n");
    for (size_t i = 0; i < samples.size(); ++i) {
        const Sample &s = samples[i];
        file.write(QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8,%9,%10,%11\n")
                       .arg(i)
                       .arg(QLatin1String(s.what))
                       .arg(s.rows)
                       .arg(s.pages)
                       .arg(s.wallMs, 0, 'f', 3)
                       .arg(s.cpuMs, 0, 'f', 3)
                       .arg(int(s.waited))
                       .arg(int(s.preempted))
                       .arg(int(s.faulted))
                       .arg(int(s.afterCheckpoint))
                       .arg(s.minorFaults)
                       .toLatin1());
    }
}

void BM_RetentionStep(benchmark::State &state)
{
    const RetentionPolicy policy; // the defaults: 90 days, 5,000 rows a task, 50 failures, 100 MiB
    const RunStoreOptions options;
    QTemporaryDir dir;
    const QString path = dir.filePath(u"runs.db"_s);
    QFile::copy(bigDatabase(), path);
    std::vector<Sample> samples; // steps and checkpoints in order
    std::vector<double> millis, cpuMillis, checkpointMillis, checkpointCpuMillis;
    qint64 before = QFileInfo(path).size();
    qint64 walMax = 0;
    qint64 deleted = 0;
    int slow = 0, slowCpu = 0, slowWaited = 0, slowPreempted = 0, slowFaulted = 0, slowWithoutRows = 0,
        slowAfterCheckpoint = 0, slowUnseen = 0;
    const double stolenBefore = stolenMilliseconds();
    for (auto _ : state) {
        SqlConnection connection(path, u"QSQLITE_BUSY_TIMEOUT=100"_s);
        QSqlError error;
        const qint64 walLimit = RunsSchema::walLimitBytes(policy.sizeCapBytes);
        if (!RunsSchema::prepareForWriting(connection.database(), &error)
            || !RunsSchema::takeOverCheckpoints(connection.database(), &error)
            || !RunsSchema::limitWal(connection.database(), walLimit, &error)) {
            state.SkipWithError(error.text().toUtf8().constData());
            return;
        }
        RetentionRunner runner(connection.database());
        runner.startRound();
        bool afterCheckpoint = false;
        int commits = 0;
        for (;;) {
            RetentionRunner::Step step;
            Sample sample = measured([&](Sample &s) {
                step = runner.step(policy, kNow, options.retentionRowsPerStep);
                s.what = phaseName(step.phase);
                s.rows = step.rowsDeleted;
                s.pages = step.pagesFreed;
            });
            sample.afterCheckpoint = std::exchange(afterCheckpoint, false);
            samples.push_back(sample);
            millis.push_back(sample.wallMs);
            cpuMillis.push_back(sample.cpuMs);
            if (sample.cpuMs > 5)
                ++slowCpu;
            // A step over the goal: did it wait (I/O, a lock), or was it only put off by the
            // scheduler while other programs had the cores?
            if (sample.wallMs > 5) {
                ++slow;
                slowWaited += sample.waited;
                slowPreempted += sample.preempted;
                slowFaulted += sample.faulted;
                slowWithoutRows += step.rowsDeleted == 0;
                slowAfterCheckpoint += sample.afterCheckpoint;
                slowUnseen += !sample.waited && !sample.preempted && sample.cpuMs <= 5;
            }
            deleted += step.rowsDeleted;
            if (!step.ok) {
                state.SkipWithError(step.error.text().toUtf8().constData());
                return;
            }
            if (step.roundFinished)
                break;
            // As the store's writer: a checkpoint after so many commits or when the write-ahead
            // file has grown past its limit (timed apart), a pause before the next step.
            walMax = std::max(walMax, QFileInfo(path + u"-wal"_s).size());
            if (++commits >= options.commitsPerCheckpoint || RunsSchema::walOver(path, walLimit)) {
                commits = 0;
                Sample checkpoint = measured([&](Sample &s) {
                    s.what = "checkpoint";
                    RunsSchema::checkpoint(connection.database(), nullptr);
                });
                samples.push_back(checkpoint);
                checkpointMillis.push_back(checkpoint.wallMs);
                checkpointCpuMillis.push_back(checkpoint.cpuMs);
                afterCheckpoint = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(options.retentionStepPauseMs));
        }
        // As the writer after a round that shrank the file: the checkpoint cuts both files back.
        RunsSchema::checkpoint(connection.database(), nullptr);
        state.counters["file_bytes_after"]
            = static_cast<double>(QFileInfo(path).size() + QFileInfo(path + u"-wal"_s).size());
    }
    state.counters["stolen_ms"] = stolenMilliseconds() - stolenBefore;
    writeSamples(samples);
    state.counters["steps"] = static_cast<double>(millis.size());
    state.counters["rows_deleted"] = static_cast<double>(deleted);
    state.counters["step_median_ms"] = quantile(millis, 0.5);
    state.counters["step_p99_ms"] = quantile(millis, 0.99);
    state.counters["step_max_ms"] = quantile(millis, 1.0);
    state.counters["step_cpu_median_ms"] = quantile(cpuMillis, 0.5);
    state.counters["step_cpu_p99_ms"] = quantile(cpuMillis, 0.99);
    state.counters["step_cpu_max_ms"] = quantile(cpuMillis, 1.0);
    state.counters["slow_steps"] = slow;
    state.counters["slow_steps_cpu"] = slowCpu;
    state.counters["slow_steps_waited"] = slowWaited;
    state.counters["slow_steps_preempted"] = slowPreempted;
    state.counters["slow_steps_faulted"] = slowFaulted;
    state.counters["slow_steps_without_rows"] = slowWithoutRows;
    state.counters["slow_steps_after_checkpoint"] = slowAfterCheckpoint;
    state.counters["slow_steps_unseen"] = slowUnseen;
    state.counters["checkpoints"] = static_cast<double>(checkpointMillis.size());
    state.counters["checkpoint_median_ms"] = quantile(checkpointMillis, 0.5);
    state.counters["checkpoint_p99_ms"] = quantile(checkpointMillis, 0.99);
    state.counters["checkpoint_max_ms"] = quantile(checkpointMillis, 1.0);
    state.counters["checkpoint_cpu_median_ms"] = quantile(checkpointCpuMillis, 0.5);
    state.counters["checkpoint_cpu_max_ms"] = quantile(checkpointCpuMillis, 1.0);
    state.counters["wal_bytes_max"] = static_cast<double>(walMax);
    state.counters["file_bytes_before"] = static_cast<double>(before);
    state.counters["cap_bytes"] = static_cast<double>(policy.sizeCapBytes);
}
BENCHMARK(BM_RetentionStep)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs step five times; its median and slowest in milliseconds under name.
void timed(benchmark::State &state, const char *name, const std::function<void(int)> &step)
{
    std::vector<double> millis;
    for (int round = 0; round < 5; ++round) {
        const Clock::time_point start = Clock::now();
        step(round);
        millis.push_back(millisecondsSince(start));
    }
    state.counters[name] = quantile(millis, 0.5);
    state.counters[std::string(name) + "_max"] = quantile(millis, 1.0);
}

void BM_HistoryFirstPage(benchmark::State &state)
{
    const QString &path = bigDatabase();
    for (auto _ : state) {
        timed(state, "first_page_ms", [&](int) {
            RunHistoryModel model(path);
            benchmark::DoNotOptimize(model.rowCount());
        });
    }
}
BENCHMARK(BM_HistoryFirstPage)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The filters of the history window, one after the other, five times each.
void filterRounds(benchmark::State &state, RunHistoryModel &model)
{
    using Result = RunHistoryModel::ResultFilter;
    timed(state, "filter_task_ms", [&](int round) {
        model.setFilter({.task = u"任务%1"_s.arg(round * 7 % kTasks)});
        benchmark::DoNotOptimize(model.rowCount());
    });
    timed(state, "filter_failures_ms", [&](int) {
        model.setFilter({.result = Result::Failures});
        benchmark::DoNotOptimize(model.rowCount());
    });
    timed(state, "filter_missed_ms", [&](int) {
        model.setFilter({.result = Result::Missed});
        benchmark::DoNotOptimize(model.rowCount());
    });
    timed(state, "filter_task_failures_ms", [&](int round) {
        model.setFilter({.task = u"任务%1"_s.arg(round * 7 % kTasks), .result = Result::Failures});
        benchmark::DoNotOptimize(model.rowCount());
    });
    timed(state, "filter_date_ms", [&](int round) {
        model.setFilter({.fromUtcMs = kNow - (30 + round) * kDay, .toUtcMs = kNow - (29 + round) * kDay});
        benchmark::DoNotOptimize(model.rowCount());
    });
    timed(state, "next_page_ms", [&](int) { model.fetchMore({}); });
    RunSummaryReader reader(bigDatabase());
    timed(state, "summary_ms",
        [&](int round) { benchmark::DoNotOptimize(reader.summary(u"任务%1"_s.arg(round % kTasks), kNow).runs24h); });
}

void BM_HistoryFilters(benchmark::State &state)
{
    RunHistoryModel model(bigDatabase());
    for (auto _ : state)
        filterRounds(state, model);
}
BENCHMARK(BM_HistoryFilters)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runQtBenchmarks(argc, argv);
}
