#pragma once

#include "service/exit_codes.h"

#include <QString>
#include <QStringList>

// What the program was asked to do on its command line. Without arguments it opens the
// window; every argument is one of ours, and Qt's own options (-reverse, -style ...) are
// refused like any other unknown option, so a service or a script never gets a window's
// behaviour by accident.
enum class CommandMode {
    Window, // no arguments
    Headless, // --headless [--dir DIR] [--trace] [--metrics ADDR:PORT]
    Check, // --check [--dir DIR]
    Next, // --next [N] [--dir DIR]
    Visit, // --visit URL
    Export, // --export systemd|crontab|kubernetes [--dir DIR] [--out DIR] [--time-zone ZONE]
    Reload, // --reload PID: a headless service reloads task.txt; waits for the outcome
    Import, // --import crontab FILE [--dir DIR] [--dry-run]
    Version, // --version
    Help, // --help, -h
};

// The --next count when none is given, and the largest one taken.
inline constexpr int kDefaultNextCount = 3;
inline constexpr int kMaxNextCount = 100000;

struct CommandLine {
    CommandMode mode = CommandMode::Window;
    QString dir {}; // --dir; empty: the working directory
    bool trace = false; // --trace
    QString metricsListen {}; // --metrics ADDR:PORT, as read; empty: the settings file's
    int nextCount = kDefaultNextCount; // --next N
    QString visitAddress {}; // --visit URL
    QString exportKind {}; // --export: "systemd", "crontab" or "kubernetes"
    QString outDir {}; // --out; empty: the export's own default
    QString timeZone {}; // --time-zone, with --export kubernetes; empty: the machine's zone
    qint64 reloadPid = 0; // --reload PID
    QString importKind {}; // --import: "crontab"
    QString importFile {}; // the file after --import's kind; "-": standard input
    bool dryRun = false; // --dry-run
};

// The outcome of parsing: the command, or the message and exit code (kUsage) of a refusal.
struct ParsedCommandLine {
    CommandLine command;
    QString error; // empty when the command line is usable
    int exitCode() const { return error.isEmpty() ? ExitCode::kSuccess : ExitCode::kUsage; }
};

// Parses the arguments after the program's name. Options take their value as the next
// argument or after "=" (--dir=DIR); --next takes a count only when the next argument is a
// number (a signed one too, to refuse it with the count's rule). "--" ends the options. No
// option may be given twice; options that belong to another mode are refused.
ParsedCommandLine parseCommandLine(const QStringList &arguments);

// The --help text, in Chinese and in English, with every option and exit code.
QString commandLineHelp();

// The --version line: "chengyu-tasks <version>".
QString commandLineVersion(const QString &version);
