#include "engine/real_scheduler.h"

#include "core/clock.h"
#include "core/time_text.h"
#include "engine/visit_limits_in_use.h"
#include "log/run_log.h"
#include "scheduler/visit_page.h"
#include "settings/visit_settings.h"

using namespace Qt::StringLiterals;

namespace {

VisitResult realVisit(const QString &address, const CancelSignal *cancel)
{
    return VisitPage(address, visitSettings(cancel));
}

} // namespace

RealScheduler::RealScheduler(Setup setup)
    // One visit of a task at a time: 立即执行 is refused while the task's scheduled visit is in
    // flight, and a scheduled visit waits for the task's run now.
    : m_visitsInFlight(std::make_shared<VisitsInFlight>()),
      m_scheduler(setup.runFlag,
          WorkerSetup {
              .lastRunStamps = setup.lastRunStamps,
              .clock = systemClock(),
              .visit = realVisit,
              .recorder = setup.recorder,
              .cycleBegins = std::move(setup.cycleBegins),
              .cycleEnded = std::move(setup.cycleEnded),
              .visitsInFlight = m_visitsInFlight,
              .visitLimits = visitLimitsInUse,
          }),
      m_manualRuns(ManualRuns::Setup {
          .clock = systemClock(),
          .visit = realVisit,
          .recorder = setup.recorder,
          .finished = std::move(setup.manualRunFinished),
          .visitsInFlight = m_visitsInFlight,
          .visitLimits = visitLimitsInUse,
      })
{
}

RealScheduler::~RealScheduler() = default;

void RealScheduler::start()
{
    // First, so that a Start refused because another copy runs the folder's tasks writes no
    // line. The worker's own lines are handed over through the owner's event loop, so they
    // follow this one.
    m_scheduler.start();
    AppendLogLine(u"任务已开始!"_s + displayTime(systemClock().now()));
}

void RealScheduler::stop()
{
    m_scheduler.stop();
    AppendLogLine(u"任务已停止!"_s + displayTime(systemClock().now()));
}

void RealScheduler::abort()
{
    m_scheduler.abort();
    m_manualRuns.abort();
}

void RealScheduler::shutdown()
{
    m_scheduler.shutdown();
    m_manualRuns.shutdown();
}
