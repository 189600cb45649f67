// One scrape of the metrics endpoint with 10,000 tasks that have run (each with a success, a
// failure and missed minutes counted): connect, GET /metrics, the whole answer read, over
// loopback, as Prometheus does it; the endpoint serves in this thread's event loop, the client
// is a thread of its own. scripts/bench_metrics.sh checks it against 50 ms.
#include "metrics/metrics_server.h"
#include "metrics/task_metrics.h"

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QString>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr int kTasks = 10000;

void fillMetrics(TaskMetrics &metrics)
{
    for (int i = 0; i < kTasks; ++i) {
        RunRecord run;
        run.taskName = u"任务 %1 \"quoted\""_s.arg(i);
        run.startedUtcMs = 1'700'000'000'000 + i;
        run.durationMs = i % 3000;
        run.outcome = RunRecord::Outcome::Success;
        metrics.countRun(run);
        run.outcome = RunRecord::Outcome::HttpFailure;
        metrics.countRun(run);
        run.outcome = RunRecord::Outcome::Missed;
        run.message = u"电脑休眠或程序停顿"_s;
        run.missedInGap = 3;
        metrics.countRun(run);
    }
    metrics.setTaskCounts(kTasks, 0);
}

size_t scrape(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size_t total = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        const std::string request = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            for (ssize_t n = 0; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                total += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    return total;
}

void BM_ScrapeTenThousandTasks(benchmark::State &state)
{
    TaskMetrics metrics;
    fillMetrics(metrics);
    MetricsServer server(MetricsListenAddress {u"127.0.0.1"_s, 0}, metrics);
    size_t bytes = 0;
    for (auto _ : state) {
        // The client wakes this loop when it is done, so the loop sleeps rather than spins.
        std::promise<size_t> result;
        std::future<size_t> done = result.get_future();
        std::thread client([&server, &result] {
            result.set_value(scrape(server.port()));
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        });
        while (done.wait_for(std::chrono::microseconds(0)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        client.join();
        bytes = done.get();
        benchmark::DoNotOptimize(bytes);
    }
    if (bytes < 1'000'000)
        state.SkipWithError("the answer is too short to hold 10,000 tasks");
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScrapeTenThousandTasks)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The text alone, in this thread: what a scrape costs beside the connection.
void BM_TextTenThousandTasks(benchmark::State &state)
{
    TaskMetrics metrics;
    fillMetrics(metrics);
    for (auto _ : state)
        benchmark::DoNotOptimize(metrics.text());
}
BENCHMARK(BM_TextTenThousandTasks)->Unit(benchmark::kMillisecond)->UseRealTime();

// What the text is made of: prometheus-cpp's Collect() of the families alone.
void BM_CollectTenThousandTasks(benchmark::State &state)
{
    TaskMetrics metrics;
    fillMetrics(metrics);
    for (auto _ : state)
        benchmark::DoNotOptimize(metrics.schedulerFigures()->Collect());
}
BENCHMARK(BM_CollectTenThousandTasks)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
