#pragma once

#include <functional>

#include <QtGlobal>

// Runs the UI thread's event loop until condition() holds, so that steps handed over from
// worker threads get to run. False when it still does not hold after limitMs.
bool pumpUntil(const std::function<bool()> &condition, qint64 limitMs = 20000);

// Runs the UI thread's event loop for ms milliseconds: for checks that something does NOT
// happen (a line that must not arrive, a worker that must not start), where no condition can
// say "done".
void pumpEventsFor(qint64 ms);

// Polls condition() every 10 ms without running the event loop: for waits on other processes,
// whose progress needs nothing of this one. False when it still does not hold after limitMs.
bool waitUntil(const std::function<bool()> &condition, qint64 limitMs);
