#include "app/app_main.h"
#include "app/command_main.h"
#include "app/command_program.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    // Any argument is a command for the command line, which needs no display.
    if (argc > 1) {
        becomeCommandLineProgram(argv);
        return runCommandLine(argc, argv);
    }
    QApplication app(argc, argv);
    return runMainSequence(app);
}
