#include "service/headless_service.h"

#include "core/app_error.h"
#include "core/ui_handover.h"
#include "core/unique_fd.h"
#include "engine/real_scheduler.h"
#include "engine/visit_limits_in_use.h"
#include "log/run_log.h"
#include "records/run_store.h"
#include "scheduler/last_run_stamps.h"
#include "scheduler/run_times.h"
#include "service/console_output.h"
#include "service/exit_codes.h"
#include "service/service_notifier.h"
#include "service/watchdog_pacer.h"
#include "settings/app_settings.h"
#include "settings/visit_settings.h"
#include "tasks/task_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

sigset_t serviceSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

// Whether task.txt can be read now; the reason on standard error when not.
bool taskFileReadable()
{
    try {
        readTaskFile();
        return true;
    } catch (...) {
        writeConsoleLine(stderr, currentErrorMessage());
        return false;
    }
}

} // namespace

void blockServiceSignals()
{
    const sigset_t set = serviceSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int runHeadlessService(const HeadlessOptions &options)
{
    // task.txt, its lock and the trace file log.txt are all named relative to the working
    // directory, as in the window.
    if (!options.dir.isEmpty() && !QDir::setCurrent(options.dir)) {
        writeConsoleLine(stderr, u"无法进入文件夹：%1"_s.arg(options.dir));
        return ExitCode::kNoInput;
    }
    if (!taskFileReadable())
        return ExitCode::kNoInput;

    const sigset_t set = serviceSignals();
    const UniqueFd signalFd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signalFd.isOpen()) {
        writeConsoleLine(stderr, u"无法接收停止信号：%1"_s.arg(qt_error_string(errno)));
        return ExitCode::kSoftware;
    }

    setTraceEnabled(options.trace);
    setLogView([](const QString &line) { writeConsoleLine(stdout, line); });
    setMessagePresenter([](const QString &text) { writeConsoleLine(stderr, text); });

    // The register outlives every Start, as the window's process-wide one does: a task that
    // has run in this minute does not run again after a SIGHUP within it.
    LastRunRegister stamps;
    std::atomic<bool> runFlag {false};
    // Set at each Start; the first cycle after it tells systemd that the service is ready.
    std::atomic<bool> readyToTell {true};
    // The settings file's https options and retention, as in the window; runs.db beside task.txt.
    const AppSettings settings = loadAppSettings();
    useHttpsOptions(httpsOptionsOf(settings));
    useVisitLimits(visitLimitsOf(settings));
    RunStore runStore(QDir::currentPath(), retentionPolicyOf(settings));
    // The run records' faults and moved-aside files on standard error, each once: the start of a
    // fault with its cause, its end with the rows it cost. The opening's come before the
    // connections, so they are looked at once here as well.
    RunStoreFaultFollower faultFollower;
    qsizetype movedAsideSaid = 0;
    const auto sayRecordsFault = [&] {
        const RunStoreFault fault = runStore.fault();
        const RunStoreFaultFollower::Change change = faultFollower.follow(fault);
        if (change.began)
            writeConsoleLine(stderr, fault.text());
        if (change.ended)
            writeConsoleLine(stderr, fault.recoveredText());
    };
    const auto sayMovedAside = [&] {
        const QStringList files = runStore.movedAsideFiles();
        for (; movedAsideSaid < files.size(); ++movedAsideSaid)
            writeConsoleLine(stderr, movedAsideText(files.at(movedAsideSaid)));
    };
    QObject::connect(&runStore, &RunStore::faultChanged, &runStore, sayRecordsFault, Qt::QueuedConnection);
    QObject::connect(&runStore, &RunStore::movedAside, &runStore, sayMovedAside, Qt::QueuedConnection);
    sayMovedAside();
    sayRecordsFault();
    WatchdogPacer watchdog(WatchdogPacer::intervalUsFromEnvironment(), systemRunTimes().steadyMs());
    RealScheduler scheduler(RealScheduler::Setup {
        .runFlag = runFlag,
        .lastRunStamps = stamps,
        .recorder = &runStore,
        .cycleBegins =
            [&readyToTell] {
                if (readyToTell.exchange(false))
                    notifyServiceManager("READY=1");
            },
        // The worker's thread only: the pacer needs no lock.
        .cycleEnded =
            [&watchdog] {
                if (watchdog.pingDue(systemRunTimes().steadyMs()))
                    notifyServiceManager("WATCHDOG=1");
            },
    });

    const auto start = [&]() -> bool {
        try {
            readyToTell.store(true);
            scheduler.start();
        } catch (const AppError &error) {
            writeConsoleLine(stderr, error.message());
            return false;
        }
        return true;
    };
    if (!start())
        return ExitCode::kFolderBusy;

    QSocketNotifier notifier(signalFd.get(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        signalfd_siginfo info {};
        while (::read(signalFd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo != SIGHUP) {
                QCoreApplication::exit(ExitCode::kSuccess);
                return;
            }
            // As Stop then Start in the window: the new worker reads task.txt and waits for
            // the old one to finish its cycle.
            scheduler.stop();
            taskFileReadable();
            if (!start()) {
                QCoreApplication::exit(ExitCode::kFolderBusy);
                return;
            }
        }
    });

    const int code = QCoreApplication::exec();

    // As closing the window: the worker is told to leave and a visit in progress cancelled,
    // the hand-over closes so that a worker waiting for this thread is freed, then it is joined.
    notifyServiceManager("STOPPING=1");
    scheduler.abort();
    closeUiHandover();
    scheduler.shutdown();
    setLogView({});
    setMessagePresenter({});
    notifier.setEnabled(false);
    return code;
}
