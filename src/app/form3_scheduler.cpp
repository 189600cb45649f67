#include "app/tform3.h"

#include "app/process_values.h"
#include "app/program_names.h"
#include "app/visit_settings.h"
#include "app/window_run_recorder.h"
#include "core/clock.h"
#include "core/time_text.h"
#include "core/ui_handover.h"
#include "log/run_log.h"
#include "scheduler/manual_run.h"
#include "scheduler/scheduler.h"
#include "scheduler/visit_page.h"

#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

// Added to the caption while tasks run.
const QString kRunningSuffix = u"  - 任务执行中"_s;

} // namespace

void TForm3::createScheduler()
{
    // Over the process-wide register and run flag, with the system clock and the real visit;
    // every run goes to runs.db and to the alerts.
    const auto visit
        = [](const QString &address, const CancelSignal *cancel) { return VisitPage(address, visitSettings(cancel)); };
    // One visit of a task at a time: 立即执行 is refused while the task's scheduled visit is in flight.
    const auto visitsInFlight = std::make_shared<VisitsInFlight>();
    m_scheduler = std::make_unique<Scheduler>(RunFlag,
        WorkerSetup {
            .lastRunStamps = LastRunStamps,
            .clock = systemClock(),
            .visit = visit,
            .recorder = m_recorder.get(),
            .visitsInFlight = visitsInFlight,
        });
    m_manualRuns = std::make_unique<ManualRuns>(ManualRuns::Setup {
        .clock = systemClock(),
        .visit = visit,
        .recorder = m_recorder.get(),
        .finished = {},
        .visitsInFlight = visitsInFlight,
    });
}

void TForm3::Button4Click()
{
    // First, so that a Start refused because another copy runs the tasks of this folder
    // changes nothing here: the error box says so and the window stays stopped. It sets
    // RunFlag and returns at once; a worker from an earlier Start that is still finishing its
    // cycle is waited for by the new worker, not here. The worker's log lines reach the view
    // through this thread's event loop, so they still follow the start line below.
    m_scheduler->start();
    setWindowTitle(kWindowCaption + kRunningSuffix);
    ShowLogPage();
    Button4->setEnabled(false);
    Button5->setEnabled(true);
    AppendLogLine(u"任务已开始!"_s + displayTime(systemClock().now()));
}

void TForm3::Button5Click()
{
    // Clears RunFlag and wakes a worker that sleeps between cycles; does not wait for it.
    m_scheduler->stop();
    AppendLogLine(u"任务已停止!"_s + displayTime(systemClock().now()));
    Button5->setEnabled(false);
    Button4->setEnabled(true);
    setWindowTitle(kWindowCaption);
}

void TForm3::FormClose()
{
    // Before any widget goes, in this order: the workers are told to leave and a visit in
    // progress (scheduled or run now) is cancelled; the hand-over closes, which frees a worker waiting for this thread
    // and makes every later hand-over fail instead of waiting; then the workers are joined, so
    // none is left when this returns.
    m_scheduler->abort();
    m_manualRuns->abort();
    closeUiHandover();
    m_scheduler->shutdown();
    m_manualRuns->shutdown();
}
