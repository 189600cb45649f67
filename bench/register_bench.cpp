// The last-run register's store in a cycle of 1,000 due tasks: with the trace never on, nobody
// has asked for the register's bytes, beside the same stores once the trace has asked for them.
// Each in the locale's code page and in GB18030, a code page encoded through a codec (the locale's
// of a Chinese Windows-style setup). scripts/bench_register.sh compares them.
#include "scheduler/last_run_stamps.h"

#include <QStringList>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int kDueTasks = 1000;

// Arguments: whether the trace has asked for the bytes; the code page (0: the locale's, 1: GB18030).
void BM_StoreCycle(benchmark::State &state)
{
    QStringList names;
    for (int i = 0; i < kDueTasks; ++i)
        names.append(u"任务"_s + QString::number(i));
    LastRunRegister stamps(state.range(1) != 0 ? QByteArray("GB18030") : QByteArray());
    for (const QString &name : names)
        stamps.store(name, u"2026-12-16-12-00"_s);
    if (state.range(0) != 0)
        benchmark::DoNotOptimize(stamps.encodedText().size());
    int minute = 0;
    for (auto _ : state) {
        // A new minute of the same length for every task, as one cycle stores it.
        const QString stamp = u"2026-12-16-12-"_s + QString::number(10 + minute++ % 50);
        for (const QString &name : names)
            stamps.store(name, stamp);
        benchmark::DoNotOptimize(stamps.text().size());
    }
    state.SetItemsProcessed(state.iterations() * kDueTasks);
}

} // namespace

BENCHMARK(BM_StoreCycle)
    ->ArgNames({"bytesAsked", "gb18030"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
