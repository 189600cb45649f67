// 100,000 lines appended to the real window's log view from a worker thread, each handed over
// to the UI thread with a wait, as the scheduler does: lines per second, and the resident memory
// of the process afterwards (the view keeps at most its capacity of lines).
#include "gui/tform3.h"
#include "log/run_log.h"
#include "resident_memory.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTest>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

void appendFromWorker(benchmark::State &state)
{
    const int lines = static_cast<int>(state.range(0));
    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    long rssBefore = 0;
    long rssAfter = 0;
    for (auto _ : state) {
        auto window = std::make_unique<TForm3>();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) {
            state.SkipWithError("the window was not shown");
            return;
        }
        rssBefore = residentKilobytes();

        QEventLoop loop;
        const auto start = std::chrono::steady_clock::now();
        std::thread worker([&] {
            for (int i = 0; i < lines; ++i)
                AppendLogLine(u"执行任务:task%1,最后执行时间2026-12-16 12:00:00"_s.arg(i));
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        worker.join();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        rssAfter = residentKilobytes();
        benchmark::DoNotOptimize(window->RichEdit1->document()->blockCount());
        window->close();
    }
    state.SetItemsProcessed(state.iterations() * lines);
    state.counters["rss_before_MiB"] = static_cast<double>(rssBefore) / 1024.0;
    state.counters["rss_after_MiB"] = static_cast<double>(rssAfter) / 1024.0;
}

BENCHMARK(appendFromWorker)->Arg(100000)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

int main(int argc, char **argv)
{
    if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr)
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
