#pragma once

// The window's program started with arguments becomes the command-line program
// chengyu-tasks-cli, the same process (its id, so systemd's notifications, and its arguments
// stay) with none of the window's libraries loaded: a headless service then needs about half
// the memory. The program is looked for beside this one (a build tree) and in
// ../libexec/chengyu-tasks/ (an installed copy). Returns only when it cannot be started; the
// caller then runs the command itself.
void becomeCommandLineProgram(char *argv[]);
