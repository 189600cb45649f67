#pragma once

#include <QString>

// What --headless was given.
struct HeadlessOptions {
    bool trace = false; // --trace
};

// Keeps SIGTERM, SIGINT and SIGHUP from interrupting any thread: they are read from a file
// descriptor by the service's event loop instead. Call first thing, before the application
// object and before any thread exists, so every thread inherits the mask.
void blockServiceSignals();

// --headless: the window's worker without a window. Runs on task.txt of the working directory
// (the command line has entered --dir); the log view's lines go to standard output, a failed trace write's message and
// the refusals to standard error. Starts at once; SIGTERM and SIGINT end it as closing the window does (a visit in
// progress cancelled, the worker joined, exit code 0), SIGHUP does a Stop then a Start, which reads task.txt again.
// Tells systemd READY=1 as the first cycle of each Start begins, WATCHDOG=1 after each cycle, STOPPING=1 at the end.
// Returns the exit code: ExitCode::kNoInput when the folder or its task.txt cannot be read,
// ExitCode::kFolderBusy when another scheduler runs the folder's tasks. Needs the
// QCoreApplication and blockServiceSignals() before it.
int runHeadlessService(const HeadlessOptions &options);
