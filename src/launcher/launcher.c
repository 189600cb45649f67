/* chengyu-tasks: the program users and the service unit start. It becomes, in the same process,
 * the command line chengyu-tasks-cli when given arguments, the window chengyu-tasks-window
 * otherwise, so a command or a headless service never pays for loading the window's libraries,
 * which cost more than the rest of its start. */
#include "launcher/sibling_program.h"

int main(int argc, char *argv[])
{
    becomeSiblingProgram(argc > 1 ? "chengyu-tasks-cli" : "chengyu-tasks-window", argv);
    return siblingProgramMissing();
}
