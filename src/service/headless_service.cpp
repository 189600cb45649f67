#include "service/headless_service.h"

#include "core/app_error.h"
#include "core/ui_handover.h"
#include "core/unique_fd.h"
#include "engine/notifying_run_recorder.h"
#include "engine/real_scheduler.h"
#include "engine/run_alerts.h"
#include "engine/visit_limits_in_use.h"
#include "log/run_log.h"
#include "metrics/metrics_feed.h"
#include "records/run_store.h"
#include "scheduler/last_run_stamps.h"
#include "scheduler/run_times.h"
#include "service/console_queue.h"
#include "service/exit_codes.h"
#include "service/service_notifier.h"
#include "service/service_reload.h"
#include "service/task_file_reading.h"
#include "service/task_file_reload.h"
#include "service/watchdog_pacer.h"
#include "settings/app_settings.h"
#include "settings/visit_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <sys/signalfd.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The pause between a reload's two reads of task.txt (see task_file_reload.h).
constexpr int kReloadSecondReadMs = 150;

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
bool taskFileReadable(ConsoleQueue &console)
{
    try {
        readCommandTaskFile();
        return true;
    } catch (...) {
        console.writeLine(ConsoleQueue::Stream::Error, currentErrorMessage());
        return false;
    }
}

// RELOADING=1 with the monotonic time, as systemd wants it to tell reloads apart.
void notifyReloading()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const qint64 micros = qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    notifyServiceManager(("RELOADING=1\nMONOTONIC_USEC=" + QByteArray::number(micros)).constData());
}

// The askers of reloads (service_reload.h) that wait for their answer: those of the reload under
// way, answered by its outcome, and those of reloads whose new worker has not begun to poll yet,
// answered by the first cycle that begins. The first cycle runs on the worker's thread.
class ReloadAskers {
public:
    void add(pid_t pid) { m_current.push_back(pid); }
    // The reload under way kept the old list (or the service is ending): its askers hear so.
    void refuseCurrent()
    {
        for (const pid_t pid : std::exchange(m_current, {}))
            answerReloadAsker(pid, false);
    }
    // The reload under way started a new worker: its askers wait for the first cycle.
    void awaitFirstCycle()
    {
        const std::scoped_lock lock(m_mutex);
        m_waiting.insert(m_waiting.end(), m_current.begin(), m_current.end());
        m_current.clear();
    }
    // Any thread.
    void answerWaiting(bool done)
    {
        std::vector<pid_t> pids;
        {
            const std::scoped_lock lock(m_mutex);
            pids.swap(m_waiting);
        }
        for (const pid_t pid : pids)
            answerReloadAsker(pid, done);
    }

private:
    std::vector<pid_t> m_current; // the main thread's
    std::mutex m_mutex;
    std::vector<pid_t> m_waiting;
};

} // namespace

void blockServiceSignals()
{
    const sigset_t set = serviceSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int runHeadlessService(const HeadlessOptions &options)
{
    // Every line goes through the queue's own thread: a stream nobody reads never holds up the
    // worker's hand-over nor the signals below.
    ConsoleQueue console;
    // task.txt, its lock, runs.db and the trace file log.txt are all named relative to the
    // working directory, as in the window.
    if (!taskFileReadable(console))
        return ExitCode::kNoInput;

    const sigset_t set = serviceSignals();
    const UniqueFd signalFd(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signalFd.isOpen()) {
        console.writeLine(ConsoleQueue::Stream::Error, u"无法接收停止信号：%1"_s.arg(qt_error_string(errno)));
        return ExitCode::kSoftware;
    }

    setTraceEnabled(options.trace);
    setLogView([&console](const QString &line) { console.writeLine(ConsoleQueue::Stream::Out, line); });
    setMessagePresenter([&console](const QString &text) { console.writeLine(ConsoleQueue::Stream::Error, text); });
    // On every way out, before the queue goes: nothing may write to it afterwards.
    const auto unregister = qScopeGuard([] {
        setLogView({});
        setMessagePresenter({});
    });

    // The register outlives every Start, as the window's process-wide one does: a task that
    // has run in this minute does not run again after a SIGHUP within it.
    LastRunRegister stamps;
    std::atomic<bool> runFlag {false};
    ReloadAskers askers;
    // Set at each Start; the first cycle after it tells systemd that the service is ready (or
    // has reloaded) and answers the askers of the reload.
    std::atomic<bool> readyToTell {true};
    // The settings file's https options and retention, as in the window; runs.db beside task.txt.
    const AppSettings settings = loadAppSettings();
    for (const QString &problem : settingsFileProblems(settings))
        console.writeLine(ConsoleQueue::Stream::Error, problem);
    useHttpsOptions(httpsOptionsOf(settings));
    useVisitLimits(visitLimitsOf(settings));
    RunStore runStore(u"."_s, retentionPolicyOf(settings));
    // The run records' faults and moved-aside files on standard error, each once: the start of a
    // fault with its cause, its end with the rows it cost. The opening's come before the
    // connections, so they are looked at once after the first Start as well: a service refused
    // because another scheduler runs the folder says only that.
    RunStoreFaultFollower faultFollower;
    qsizetype movedAsideSaid = 0;
    const auto sayRecordsFault = [&] {
        const RunStoreFault fault = runStore.fault();
        const RunStoreFaultFollower::Change change = faultFollower.follow(fault);
        if (change.began)
            console.writeLine(ConsoleQueue::Stream::Error, fault.text());
        if (change.ended)
            console.writeLine(ConsoleQueue::Stream::Error, fault.recoveredText());
    };
    const auto sayMovedAside = [&] {
        const QStringList files = runStore.movedAsideFiles();
        for (; movedAsideSaid < files.size(); ++movedAsideSaid)
            // runs.db is opened as "./runs.db" (a --dir folder keeps its bytes that way); the
            // kept file is named in full.
            console.writeLine(ConsoleQueue::Stream::Error,
                movedAsideText(QDir::cleanPath(QDir::current().absoluteFilePath(files.at(movedAsideSaid)))));
    };
    QObject::connect(&runStore, &RunStore::faultChanged, &runStore, sayRecordsFault, Qt::QueuedConnection);
    QObject::connect(&runStore, &RunStore::movedAside, &runStore, sayMovedAside, Qt::QueuedConnection);
    // The alert channels of the settings file (a web hook, a command) with the window's policy and
    // summary per polling cycle; there is no desktop here. Without a channel the runs go to the
    // store alone, as they always did.
    RunAlerts alerts(
        settings, {}, [&console](const QString &line) { console.writeLine(ConsoleQueue::Stream::Error, line); });
    std::unique_ptr<NotifyingRunRecorder> alertingRecorder;
    if (alerts.enabled())
        alertingRecorder = std::make_unique<NotifyingRunRecorder>(
            runStore, &alerts, [&alerts](const RunRecord &run) { alerts.runRecorded(run); },
            [&alerts] { alerts.cycleEnded(); });
    // Prometheus metrics (--metrics, or the settings file's address); off, nothing of them runs.
    MetricsFeed metrics(options.metricsListen.isEmpty() ? settings.metricsListen : options.metricsListen,
        [&console](const QString &line) { console.writeLine(ConsoleQueue::Stream::Error, line); });
    WatchdogPacer watchdog(WatchdogPacer::intervalUsFromEnvironment(), systemRunTimes().steadyMs());
    RealScheduler scheduler(RealScheduler::Setup {
        .runFlag = runFlag,
        .lastRunStamps = stamps,
        .recorder
        = metrics.recorderOver(alertingRecorder ? static_cast<RunRecorder *>(alertingRecorder.get()) : &runStore),
        .cycleBegins =
            [&readyToTell, &askers, &metrics] {
                metrics.cycleBegins();
                if (readyToTell.exchange(false)) {
                    notifyServiceManager("READY=1");
                    askers.answerWaiting(true);
                }
            },
        // The worker's thread only: the pacer needs no lock.
        .cycleEnded =
            [&watchdog, &metrics, recorder = alertingRecorder.get()] {
                metrics.cycleEnded();
                if (recorder != nullptr)
                    recorder->cycleEnded();
                if (watchdog.pingDue(systemRunTimes().steadyMs()))
                    notifyServiceManager("WATCHDOG=1");
            },
    });

    const auto start = [&]() -> bool {
        try {
            readyToTell.store(true);
            if (metrics.enabled()) {
                try {
                    metrics.countTasks(readCommandTaskFile().lines);
                } catch (const AppError &) {
                    // The worker's own load says what is wrong; the counts stay as they were.
                }
            }
            scheduler.start();
        } catch (const AppError &error) {
            console.writeLine(ConsoleQueue::Stream::Error, error.message());
            return false;
        }
        return true;
    };
    if (!start())
        return ExitCode::kFolderBusy;
    sayMovedAside();
    sayRecordsFault();

    // A reload under way: its first read, taken again after a pause (task_file_reload.h).
    std::optional<ReloadRead> firstRead;
    const auto endReload = [&] {
        const ReloadRead secondRead = readForReload();
        const std::optional<QString> refusal = reloadRefusal(*firstRead, secondRead);
        firstRead.reset();
        if (refusal) {
            // The worker goes on with the list it has; nothing was stopped.
            console.writeLine(ConsoleQueue::Stream::Out, refusedReloadLine(*refusal));
            notifyServiceManager("READY=1");
            askers.refuseCurrent();
            return;
        }
        // As Stop then Start in the window: the new worker reads task.txt and waits for the old
        // one to finish its cycle. Its askers wait for its first cycle, which may begin before
        // start() returns.
        askers.awaitFirstCycle();
        scheduler.stop();
        if (!start()) {
            askers.answerWaiting(false);
            QCoreApplication::exit(ExitCode::kFolderBusy);
        }
    };

    QSocketNotifier notifier(signalFd.get(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        signalfd_siginfo info {};
        while (::read(signalFd.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo != SIGHUP) {
                QCoreApplication::exit(ExitCode::kSuccess);
                return;
            }
            if (isReloadAsk(info))
                askers.add(pid_t(info.ssi_pid));
            // A SIGHUP during a reload joins it.
            if (firstRead)
                continue;
            notifyReloading();
            firstRead = readForReload();
            QTimer::singleShot(kReloadSecondReadMs, endReload);
        }
    });

    const int code = QCoreApplication::exec();

    // As closing the window: the worker is told to leave and a visit in progress cancelled,
    // the hand-over closes so that a worker waiting for this thread is freed, then it is joined.
    notifyServiceManager("STOPPING=1");
    askers.refuseCurrent();
    scheduler.abort();
    closeUiHandover();
    scheduler.shutdown();
    askers.answerWaiting(false);
    notifier.setEnabled(false);
    // Whatever stdout does, the service ends: what it does not take soon is left.
    console.finish();
    return code;
}
