#include "gui/app_main.h"
#include "launcher/sibling_program.h"
#include "ui/font_config_load.h"

#include <QApplication>

#include <sys/prctl.h>

// The window, which chengyu-tasks becomes when started without arguments (launcher/launcher.c).
int main(int argc, char *argv[])
{
    // Seen by ps, top and the journal under the name it was started with, not this file's.
    prctl(PR_SET_NAME, "chengyu-tasks");
    // Any argument is a command for the command line, which needs no display: the program
    // becomes it, as the launcher does, or says why it cannot.
    if (argc > 1) {
        becomeSiblingProgram("chengyu-tasks-cli", argv);
        return siblingProgramMissing();
    }
    startFontConfigLoad();
    QApplication app(argc, argv);
    return runMainSequence(app);
}
