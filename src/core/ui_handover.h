#pragma once

#include <functional>

// Hands a step to the UI thread (the thread of the QCoreApplication) and waits until it has
// run; an error raised by the step is raised again in the caller. Called on the UI thread
// itself, the step runs at once (a queued wait there would dead-lock).
//
// Once the hand-over is closed (the window is going away) no step runs any more: a caller
// that waits is woken and, like every later caller, gets an AppError. So a worker blocked
// here can never keep the process from ending, and never reaches a window that is gone.
void runOnUiThread(const std::function<void()> &step);

// UI thread: whether the code running now is a step handed over by another thread, which waits
// for it.
bool isRunningHandedOverStep();

// UI thread, at exit. Wakes every waiting caller.
void closeUiHandover();

// Whether closeUiHandover() has been called (and not undone by reopenUiHandover()).
bool isUiHandoverClosed();

// Opens the hand-over again; for tests that close it.
void reopenUiHandover();

// How a worker waits for its step to have run: on the step's atomic state (futex; the default)
// or on a condition variable. Kept switchable for scripts/bench_scheduler.sh, which measures
// both in one run. Set it before any step is handed over.
enum class HandOverWait { AtomicState, ConditionVariable };
void setHandOverWait(HandOverWait wait);
