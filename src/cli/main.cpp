#include "cli/command_main.h"

#include <sys/prctl.h>

// The command line without the window (see command_program.h).
int main(int argc, char *argv[])
{
    // Seen by ps, top and the journal under the name it was started with, not this file's.
    prctl(PR_SET_NAME, "chengyu-tasks");
    return runCommandLine(argc, argv);
}
