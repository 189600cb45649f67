#include "cli/command_main.h"

#include "cli/command_line.h"
#include "cli/export_command.h"
#include "cli/next_runs_listing.h"
#include "cli/task_check.h"
#include "core/app_error.h"
#include "log/run_log.h"
#include "scheduler/visit_page.h"
#include "service/console_output.h"
#include "service/headless_service.h"
#include "settings/app_settings.h"
#include "settings/program_names.h"
#include "settings/visit_settings.h"
#include "tasks/task_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

using namespace Qt::StringLiterals;

namespace {

// The task file of --dir, or of the working directory.
QString taskFilePath(const CommandLine &command)
{
    return command.dir.isEmpty() ? kTaskFileName : QDir(command.dir).filePath(kTaskFileName);
}

// Loads the command's task file; false, with the reason on standard error, when it cannot.
bool loadTaskLines(const CommandLine &command, QStringList &lines)
{
    try {
        LoadTaskFile(lines, taskFilePath(command));
        return true;
    } catch (...) {
        writeConsoleLine(stderr, currentErrorMessage());
        return false;
    }
}

int runCheck(const CommandLine &command)
{
    QStringList lines;
    if (!loadTaskLines(command, lines))
        return ExitCode::kNoInput;
    const QList<TaskLineProblem> problems = checkTaskLines(lines);
    for (const TaskLineProblem &problem : problems)
        writeConsoleLine(stdout, u"第%1行：%2"_s.arg(problem.lineNumber).arg(problem.message));
    // What every visit reads besides: the settings file's fingerprint lines.
    const QStringList settingsProblems = settingsFileProblems(loadAppSettings());
    for (const QString &problem : settingsProblems)
        writeConsoleLine(stdout, problem);
    return problems.isEmpty() && settingsProblems.isEmpty() ? ExitCode::kSuccess : ExitCode::kProblems;
}

// One visit as a task's: a failure is the log line the window would show, here on standard error.
int runVisit(const CommandLine &command)
{
    bool failed = false;
    setLogView([&failed](const QString &line) {
        failed = true;
        writeConsoleLine(stderr, line);
    });
    try {
        useHttpsOptions(httpsOptionsOf(loadAppSettings()));
        VisitPage(command.visitAddress, visitSettings(nullptr));
    } catch (...) {
        // What the worker writes for an error out of a visit.
        AppendLogLine(u"产生错误2"_s + currentErrorMessage());
    }
    setLogView({});
    return failed ? ExitCode::kProblems : ExitCode::kSuccess;
}

int runNext(const CommandLine &command)
{
    QStringList lines;
    if (!loadTaskLines(command, lines))
        return ExitCode::kNoInput;
    const QByteArray text = listNextRuns(lines, QDateTime::currentMSecsSinceEpoch(), command.nextCount).toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    return ExitCode::kSuccess;
}

int runExport(const CommandLine &command)
{
    QTextStream messages(stdout);
    const int code = runExportCommand(command.exportKind, taskFilePath(command), command.outDir, messages);
    messages.flush();
    return code;
}

int runCommand(const CommandLine &command)
{
    switch (command.mode) {
    case CommandMode::Check:
        return runCheck(command);
    case CommandMode::Visit:
        return runVisit(command);
    case CommandMode::Next:
        return runNext(command);
    case CommandMode::Export:
        return runExport(command);
    case CommandMode::Headless:
        return runHeadlessService(HeadlessOptions {.dir = command.dir, .trace = command.trace});
    case CommandMode::Window:
    case CommandMode::Version:
    case CommandMode::Help:
        break;
    }
    return ExitCode::kSoftware;
}

} // namespace

int runCommandLine(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.error.isEmpty()) {
        writeConsoleLine(stderr, kProgramName + u": "_s + parsed.error);
        writeConsoleLine(stderr, u"用法见 chengyu-tasks --help（see --help）"_s);
        return parsed.exitCode();
    }
    const CommandLine &command = parsed.command;
    if (command.mode == CommandMode::Help) {
        std::fputs(commandLineHelp().toUtf8().constData(), stdout);
        return ExitCode::kSuccess;
    }
    if (command.mode == CommandMode::Version) {
        writeConsoleLine(stdout, commandLineVersion(QString::fromLatin1(CHENGYU_VERSION)));
        return ExitCode::kSuccess;
    }

    if (command.mode == CommandMode::Headless)
        blockServiceSignals();
    // Qt never sees the arguments: they are all ours, and its own options are refused above.
    int appArgc = 1;
    QCoreApplication app(appArgc, argv);
    QCoreApplication::setApplicationName(kProgramName);
    QCoreApplication::setApplicationVersion(QString::fromLatin1(CHENGYU_VERSION));
    try {
        return runCommand(command);
    } catch (...) {
        writeConsoleLine(stderr, currentErrorMessage());
        return ExitCode::kSoftware;
    }
}
