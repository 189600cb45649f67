#pragma once

#include <QString>

// What --headless was given.
struct HeadlessOptions {
    bool trace = false; // --trace
    QString metricsListen {}; // --metrics; empty: [metrics] listen of the settings file
};

// Keeps SIGTERM, SIGINT and SIGHUP from interrupting any thread: they are read from a file
// descriptor by the service's event loop instead. Call first thing, before the application
// object and before any thread exists, so every thread inherits the mask.
void blockServiceSignals();

// --headless: the window's worker without a window. Runs on task.txt of the working directory
// (the command line has entered --dir); the log view's lines go to standard output, a failed
// trace write's message and the refusals to standard error, both through a ConsoleQueue, so that
// a stream nobody reads never holds up the worker or the signals. Starts at once; SIGTERM and
// SIGINT end it as closing the window does (a visit in progress cancelled, the worker joined,
// exit code 0) whatever the streams do. SIGHUP reloads: task.txt is read twice, a moment apart
// (task_file_reload.h); when it cannot be taken the running list stays and a line on standard
// output says why, otherwise a Stop then a Start runs the new list. Tells systemd READY=1 as the
// first cycle of each Start begins, RELOADING=1 at each SIGHUP (READY=1 again when it ends),
// WATCHDOG=1 after each cycle, STOPPING=1 at the end, and answers an asker that waits for the
// reload (service_reload.h). With an address for metrics (metrics/metrics_feed.h) it serves them.
// Returns the exit code: ExitCode::kNoInput when task.txt cannot be read, ExitCode::kFolderBusy
// when another scheduler runs the folder's tasks. Needs the QCoreApplication and
// blockServiceSignals() before it.
int runHeadlessService(const HeadlessOptions &options);
