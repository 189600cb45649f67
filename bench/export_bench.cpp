// --export of a 10,000-task file to each target, files written to a fresh folder each time
// (scripts/bench_export.sh checks it against its goal). The CPU time of the exports is the
// process's, so it counts the thread that writes the files.
#include "cli/export_command.h"
#include "interchange/kubernetes_export.h"
#include "interchange/systemd_export.h"
#include "qt_benchmark_main.h"
#include "typical_task_line.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

// Enabled tasks as operators write them, names in Chinese and in ASCII: a UTF-8 task file.
QByteArray taskFile(int count)
{
    QByteArray bytes = "\xEF\xBB\xBF";
    for (int i = 0; i < count; ++i) {
        const QString name = (i % 2 ? u"日报任务"_s : u"report-"_s) + QString::number(i);
        const QString address = u"http://10.0.0.5/job.php?id="_s + QString::number(i) + u"&x=%20"_s;
        bytes += typicalTaskLine(i, name, true, address).toUtf8() + "\r\n";
    }
    return bytes;
}

void runExport(benchmark::State &state, const QString &kind)
{
    QTemporaryDir dir;
    const QString taskPath = dir.filePath(u"task.txt"_s);
    QFile file(taskPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(taskFile(int(state.range(0)))) < 0) {
        state.SkipWithError("cannot write the task file");
        return;
    }
    file.close();
    int round = 0;
    for (auto _ : state) {
        const QString out = dir.filePath(u"out"_s + QString::number(++round));
        QString messages;
        QTextStream stream(&messages);
        if (runExportCommand({kind, taskPath, out, u"Etc/UTC"_s}, stream, stream) != 0) {
            state.SkipWithError("export failed");
            return;
        }
        state.PauseTiming();
        QDir(out).removeRecursively();
        state.ResumeTiming();
    }
}

void BM_Export_systemd(benchmark::State &state)
{
    runExport(state, u"systemd"_s);
}
void BM_Export_crontab(benchmark::State &state)
{
    runExport(state, u"crontab"_s);
}
void BM_Export_kubernetes(benchmark::State &state)
{
    runExport(state, u"kubernetes"_s);
}
// The files' contents alone, nothing written: what the writes add is the difference.
void BM_Contents_systemd(benchmark::State &state)
{
    const QStringList lines = QString::fromUtf8(taskFile(int(state.range(0))).mid(3)).split(u"\r\n"_s);
    for (auto _ : state)
        benchmark::DoNotOptimize(exportToSystemd(lines));
}
void BM_Contents_kubernetes(benchmark::State &state)
{
    const QStringList lines = QString::fromUtf8(taskFile(int(state.range(0))).mid(3)).split(u"\r\n"_s);
    for (auto _ : state)
        benchmark::DoNotOptimize(exportToKubernetes(lines, {u"Etc/UTC"_s, u"chengyu-tasks:1"_s}));
}
BENCHMARK(BM_Contents_systemd)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Contents_kubernetes)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Export_systemd)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Export_crontab)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Export_kubernetes)->Arg(10000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return runQtBenchmarks(argc, argv);
}
