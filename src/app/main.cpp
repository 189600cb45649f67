#include "app/app_main.h"
#include "app/command_main.h"
#include "app/command_program.h"
#include "ui/font_config_load.h"

#include <QApplication>

#include <sys/prctl.h>

// The window, which chengyu-tasks becomes when started without arguments (launcher_main.cpp).
int main(int argc, char *argv[])
{
    // Seen by ps, top and the journal under the name it was started with, not this file's.
    prctl(PR_SET_NAME, "chengyu-tasks");
    // Any argument is a command for the command line, which needs no display.
    if (argc > 1) {
        becomeCommandLineProgram(argv);
        return runCommandLine(argc, argv);
    }
    startFontConfigLoad();
    QApplication app(argc, argv);
    return runMainSequence(app);
}
