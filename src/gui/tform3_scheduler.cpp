#include "gui/tform3.h"

#include "core/ui_handover.h"
#include "engine/real_scheduler.h"
#include "gui/process_values.h"
#include "gui/window_run_recorder.h"
#include "settings/program_names.h"

#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

// Added to the caption while tasks run.
const QString kRunningSuffix = u"  - 任务执行中"_s;

} // namespace

void TForm3::createScheduler()
{
    // Over the process-wide register and run flag; every run goes to runs.db and to the alerts.
    m_scheduler = std::make_unique<RealScheduler>(RealScheduler::Setup {
        .runFlag = RunFlag,
        .lastRunStamps = LastRunStamps,
        .recorder = m_recorder.get(),
    });
}

void TForm3::Button4Click()
{
    // First, so that a Start refused because another copy runs the tasks of this folder
    // changes nothing here: the error box says so and the window stays stopped. It sets
    // RunFlag, writes the start line and returns at once; a worker from an earlier Start that
    // is still finishing its cycle is waited for by the new worker, not here.
    m_scheduler->start();
    setWindowTitle(kWindowCaption + kRunningSuffix);
    ShowLogPage();
    Button4->setEnabled(false);
    Button5->setEnabled(true);
}

void TForm3::Button5Click()
{
    // Clears RunFlag, wakes a worker that sleeps between cycles and writes the stop line; does
    // not wait for the worker.
    m_scheduler->stop();
    Button5->setEnabled(false);
    Button4->setEnabled(true);
    setWindowTitle(kWindowCaption);
}

void TForm3::FormClose()
{
    // Before any widget goes, in this order: the workers are told to leave and a visit in
    // progress (scheduled or run now) is cancelled; the hand-over closes, which frees a worker
    // waiting for this thread and makes every later hand-over fail instead of waiting; then the
    // workers are joined, so none is left when this returns.
    m_scheduler->abort();
    closeUiHandover();
    m_scheduler->shutdown();
}
