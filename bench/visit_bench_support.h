#pragma once

// What the visit benchmarks (visit_bench over plain http, https_bench over TLS) share: their
// main(), the count of failed visits, the 1 GiB answer's memory measure and libcurl's body sink.
#include "log/run_log.h"
#include "scheduler/visit_page.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <optional>
#include <sys/resource.h>

// The size of the sparse file "huge" that both servers serve.
inline constexpr qint64 kHugeAnswerSize = qint64(1) << 30;

// A failed visit reports itself in the log view, which runVisitBenchmarks() points here.
inline int g_failedVisits = 0;

// libcurl's write callback that drops the body.
inline size_t discardBody(char *, size_t size, size_t count, void *)
{
    return size * count;
}

inline long peakRssKiB()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The answer body is dropped as it arrives: a 1 GiB answer (hugeUrl) must not grow the process.
inline void measureHugeAnswer(
    benchmark::State &state, const QString &smallUrl, const QString &hugeUrl, const HttpClientSettings &settings)
{
    VisitPage(smallUrl, settings); // whatever a first visit allocates belongs to the baseline
    const long before = peakRssKiB();
    for (auto _ : state)
        VisitPage(hugeUrl, settings);
    if (g_failedVisits > 0)
        state.SkipWithError("a visit failed");
    state.counters["peak_rss_growth_KiB"] = static_cast<double>(peakRssKiB() - before);
    state.SetBytesProcessed(state.iterations() * kHugeAnswerSize);
}

struct VisitBenchProgram {
    // Starts the server; what it raises is printed and ends the program with 1.
    std::function<void()> startServer;
    // The exit code of a loop of fetches (for strace) when the arguments ask for one.
    std::function<std::optional<int>(int argc, char **argv)> loopMode;
    std::function<void()> stopServer;
};

// The whole of a visit benchmark's main(): the server, then either a loop of fetches or the
// registered benchmarks (with libcurl set up for them).
inline int runVisitBenchmarks(int argc, char **argv, const VisitBenchProgram &program)
{
    QCoreApplication app(argc, argv);
    setLogView([](const QString &line) {
        ++g_failedVisits;
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    });
    try {
        program.startServer();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    if (const std::optional<int> looped = program.loopMode(argc, argv))
        return *looped;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::RunSpecifiedBenchmarks();
    curl_global_cleanup();
    benchmark::Shutdown();
    program.stopServer();
    return 0;
}
