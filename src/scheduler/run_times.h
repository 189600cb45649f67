#pragma once

#include <QtGlobal>

// The readings the run records take beside the local wall clock (Clock), which alone decides
// what is due. Each in milliseconds from its own origin.
class RunTimes {
public:
    virtual ~RunTimes() = default;
    // The UTC wall clock: a run's start. Jumps when someone sets the clock.
    virtual qint64 utcMs() const = 0;
    // Counts while the machine is awake only (CLOCK_MONOTONIC): a run's length, time spent in visits.
    virtual qint64 steadyMs() const = 0;
    // Counts time suspended too (CLOCK_BOOTTIME), and is never set: beside the two above it
    // tells a sleep from a clock change.
    virtual qint64 bootMs() const = 0;
};

// The system's clocks.
const RunTimes &systemRunTimes();
