#pragma once

// The exit codes of the command line and the headless service; --help lists them all.
namespace ExitCode {

inline constexpr int kSuccess = 0;
// --check found a problem, --visit failed.
inline constexpr int kProblems = 1;
// An unknown option, a missing or bad value, options that do not go together (EX_USAGE).
inline constexpr int kUsage = 64;
// The folder or its task.txt cannot be read (EX_NOINPUT).
inline constexpr int kNoInput = 66;
// An unexpected internal error (EX_SOFTWARE).
inline constexpr int kSoftware = 70;
// --export cannot write its output folder (EX_CANTCREAT).
inline constexpr int kCannotCreate = 73;
// Another scheduler (a window or a headless copy) already runs the folder's tasks (EX_TEMPFAIL).
inline constexpr int kFolderBusy = 75;

} // namespace ExitCode
