#include "cli/command_main.h"

#include "cli/command_line.h"
#include "cli/export_command.h"
#include "cli/import_command.h"
#include "cli/next_runs_listing.h"
#include "cli/task_check.h"
#include "core/app_error.h"
#include "core/file_name_codec.h"
#include "core/peer_text.h"
#include "log/run_log.h"
#include "net/http_address.h"
#include "scheduler/visit_page.h"
#include "service/console_output.h"
#include "service/headless_service.h"
#include "service/service_reload.h"
#include "service/task_file_reading.h"
#include "settings/app_settings.h"
#include "settings/program_names.h"
#include "settings/visit_settings.h"
#include "tasks/task_file.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTextStream>

#include <cerrno>
#include <chrono>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Loads task.txt of the working directory (the --dir folder by now); false, with the reason on
// standard error, when it cannot.
bool loadTaskLines(QStringList &lines)
{
    try {
        lines = readCommandTaskFile().lines;
        return true;
    } catch (...) {
        writeConsoleLine(stderr, currentErrorMessage());
        return false;
    }
}

int runCheck()
{
    QStringList lines;
    if (!loadTaskLines(lines))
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

// A log line of --visit as it goes to standard error. The address was typed on the command line,
// where nothing keeps it from holding a line break or another control character: those show as
// "?", so it cannot forge a line. An address without a host fails with an empty message in the
// window, as it always has; here the line says why.
QString visitLineShown(const QString &line, const QString &address, const VisitResult &result)
{
    const QString masked = maskedAddress(address);
    const QString head = u"网页访问错误："_s;
    const QString prefix = head + masked + u';';
    if (!line.startsWith(prefix))
        return line;
    QString message = line.mid(prefix.size());
    if (message.isEmpty())
        message = result.outcome == RunRecord::Outcome::HttpFailure ? u"服务器的状态行是空的"_s : u"网址中没有主机名"_s;
    return head + shownPeerText(masked) + u';' + message;
}

// One visit as a task's: a failure is the log line the window would show, here on standard error.
int runVisit(const CommandLine &command)
{
    QStringList lines;
    setLogView([&lines](const QString &line) { lines.append(line); });
    VisitResult result;
    try {
        useHttpsOptions(httpsOptionsOf(loadAppSettings()));
        result = VisitPage(command.visitAddress, visitSettings(nullptr));
    } catch (...) {
        // What the worker writes for an error out of a visit.
        AppendLogLine(u"产生错误2"_s + currentErrorMessage());
    }
    setLogView({});
    for (const QString &line : lines)
        writeConsoleLine(stderr, visitLineShown(line, command.visitAddress, result));
    return lines.isEmpty() ? ExitCode::kSuccess : ExitCode::kProblems;
}

int runNext(const CommandLine &command)
{
    QStringList lines;
    if (!loadTaskLines(lines))
        return ExitCode::kNoInput;
    const QByteArray text = listNextRuns(lines, QDateTime::currentMSecsSinceEpoch(), command.nextCount).toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    return ExitCode::kSuccess;
}

int runExport(const CommandLine &command)
{
    QTextStream out(stdout);
    QTextStream errors(stderr);
    const ExportRequest request {command.exportKind, kTaskFileName, command.outDir, command.timeZone};
    const int code = runExportCommand(request, out, errors);
    out.flush();
    errors.flush();
    return code;
}

int runImport(const CommandLine &command)
{
    QTextStream out(stdout);
    QTextStream errors(stderr);
    const ImportRequest request {command.importFile, kTaskFileName, command.dryRun};
    const int code = runImportCommand(request, out, errors);
    out.flush();
    errors.flush();
    return code;
}

// How long --reload waits for the service: below systemd's default time-out of a reload (90 s),
// so that the unit's reload fails with our words rather than with systemd's time-out.
constexpr std::chrono::seconds kReloadWait(80);

// --reload PID: asks the headless service to reload and waits for the outcome (service_reload.h).
int runReload(const CommandLine &command)
{
    QString error;
    switch (askServiceToReload(pid_t(command.reloadPid), kReloadWait, error)) {
    case ReloadOutcome::Done:
        return ExitCode::kSuccess;
    case ReloadOutcome::Refused:
        writeConsoleLine(stderr, u"服务没有重新读取 task.txt，继续执行原来的任务（原因见服务的日志）"_s);
        break;
    case ReloadOutcome::NoAnswer:
        writeConsoleLine(
            stderr, u"服务（进程 %1）在 %2 秒内没有回答"_s.arg(command.reloadPid).arg(kReloadWait.count()));
        break;
    case ReloadOutcome::NoService:
        writeConsoleLine(stderr, u"无法通知进程 %1：%2"_s.arg(command.reloadPid).arg(error));
        break;
    }
    return ExitCode::kProblems;
}

int runCommand(const CommandLine &command)
{
    switch (command.mode) {
    case CommandMode::Check:
        return runCheck();
    case CommandMode::Visit:
        return runVisit(command);
    case CommandMode::Next:
        return runNext(command);
    case CommandMode::Export:
        return runExport(command);
    case CommandMode::Import:
        return runImport(command);
    case CommandMode::Headless:
        return runHeadlessService(HeadlessOptions {.trace = command.trace, .metricsListen = command.metricsListen});
    case CommandMode::Reload:
        return runReload(command);
    case CommandMode::Window:
    case CommandMode::Version:
    case CommandMode::Help:
        break;
    }
    return ExitCode::kSoftware;
}

// Enters the folder of --dir, so that task.txt, its lock, runs.db and log.txt are all named
// relative to it, as in the window; an --out folder given relative to where the program was
// started is made absolute first, and so is --import's file. False, with the reason on standard
// error, when it cannot.
bool enterFolder(CommandLine &command)
{
    QString *const fromStart = command.mode == CommandMode::Export          ? &command.outDir
        : command.mode == CommandMode::Import && command.importFile != u"-" ? &command.importFile
                                                                            : nullptr;
    if (fromStart && !fromStart->startsWith(u'/')) {
        const QString start = workingDirectoryName();
        if (start.isEmpty()) {
            writeConsoleLine(stderr, u"无法读取当前文件夹：%1"_s.arg(qt_error_string(errno)));
            return false;
        }
        *fromStart = fromStart->isEmpty() ? start : (start.endsWith(u'/') ? start : start + u'/') + *fromStart;
    }
    if (command.dir.isEmpty())
        return true;
    if (::chdir(encodeFileName(command.dir).constData()) != 0) {
        writeConsoleLine(stderr, u"无法进入文件夹：%1（%2）"_s.arg(command.dir, qt_error_string(errno)));
        return false;
    }
    return true;
}

} // namespace

int runCommandLine(int argc, char *argv[])
{
    // Every byte of an argument is kept, also one that is no UTF-8: a folder's name may hold it.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(decodeFileName(argv[i]));
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.error.isEmpty()) {
        writeConsoleLine(stderr, kProgramName + u": "_s + parsed.error);
        writeConsoleLine(stderr, u"用法见 chengyu-tasks --help（see --help）"_s);
        return parsed.exitCode();
    }
    CommandLine command = parsed.command;
    if (command.mode == CommandMode::Help) {
        std::fputs(commandLineHelp().toUtf8().constData(), stdout);
        return ExitCode::kSuccess;
    }
    if (command.mode == CommandMode::Version) {
        writeConsoleLine(stdout, commandLineVersion(QString::fromLatin1(CHENGYU_VERSION)));
        return ExitCode::kSuccess;
    }

    if (!enterFolder(command))
        return ExitCode::kNoInput;
    if (command.mode == CommandMode::Headless)
        blockServiceSignals();
    if (command.mode == CommandMode::Reload)
        blockReloadAnswers();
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
