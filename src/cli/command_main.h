#pragma once

// The program started with arguments: parses them (ExitCode::kUsage and a message on standard
// error when they are refused) and runs the command they name without a window and without a
// display. Returns the process's exit code (see commandLineHelp()).
int runCommandLine(int argc, char *argv[]);
