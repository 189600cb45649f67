#pragma once

/* The programs of this package find each other here: the launcher becomes the window or the
 * command line, and the window's program started with arguments becomes the command line.
 * Plain C, so the launcher loads no library but the C library. */

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces this process with the program `name`, looked for beside this one (a build tree) and
 * in ../libexec/chengyu-tasks/ (an installed copy). The process id stays, and so do systemd's
 * notifications and the arguments (argv[0] included). Returns only when neither can be started,
 * with errno telling why. */
void becomeSiblingProgram(const char *name, char *const argv[]);

/* Says on standard error that the program could not be started, with errno's reason, and
 * returns the exit code for it (127, as a shell gives for a command it cannot run). */
int siblingProgramMissing(void);

#ifdef __cplusplus
}
#endif
