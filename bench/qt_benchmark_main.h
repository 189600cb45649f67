#pragma once

#include <QCoreApplication>

#include <benchmark/benchmark.h>

// The main() of a benchmark program whose code needs a Qt application object.
inline int runQtBenchmarks(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
