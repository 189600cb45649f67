#include "engine/alert_policy.h"

#include "records/run_texts.h"

using namespace Qt::StringLiterals;

namespace {

// "2 小时 5 分钟", "45 分钟".
QString spanText(qint64 ms)
{
    const qint64 minutes = ms / 60000;
    if (minutes < 60)
        return u"%1 分钟"_s.arg(minutes);
    return u"%1 小时 %2 分钟"_s.arg(minutes / 60).arg(minutes % 60);
}

QString withDetail(const QString &head, const QString &detail)
{
    return detail.isEmpty() ? head : head + u'\n' + detail;
}

} // namespace

std::optional<Alert> AlertPolicy::observe(const RunRecord &run, bool alertsEnabled)
{
    TaskState &task = m_tasks[run.taskName];
    const qint64 now = run.startedUtcMs + run.durationMs;
    const bool hourPassed = !task.lastAlertMs || now - *task.lastAlertMs >= kHourMs;
    const auto said = [&](Alert::Kind kind, const QString &text) -> std::optional<Alert> {
        if (kind != Alert::Kind::Recovered)
            task.lastAlertMs = now;
        return Alert {kind, run.taskName, text};
    };

    switch (run.outcome) {
    case RunRecord::Outcome::Cancelled:
        return std::nullopt;
    case RunRecord::Outcome::Missed: {
        // The rows after the first of a stretch of missed minutes were told with it.
        if (run.missedInGap == 0 && !task.missedToldUntil.isEmpty() && run.plannedMinute <= task.missedToldUntil)
            return std::nullopt;
        if (!alertsEnabled || !hourPassed)
            return std::nullopt;
        if (run.missedInGap > 1) {
            task.missedToldUntil = run.lastMissedMinute;
            return said(Alert::Kind::Missed,
                withDetail(u"任务“%1”错过了 %2 次执行：%3 至 %4。"_s.arg(run.taskName)
                               .arg(run.missedInGap)
                               .arg(plannedMinuteText(run.plannedMinute), plannedMinuteText(run.lastMissedMinute)),
                    run.message));
        }
        return said(Alert::Kind::Missed,
            withDetail(
                u"任务“%1”错过了 %2 的执行。"_s.arg(run.taskName, plannedMinuteText(run.plannedMinute)), run.message));
    }
    case RunRecord::Outcome::Success: {
        const bool recovered = task.health == Health::Failing && task.failureSaid;
        task.health = Health::Succeeding;
        task.failureSaid = false;
        if (!recovered || !alertsEnabled)
            return std::nullopt;
        task.recoverySaid = true;
        return said(Alert::Kind::Recovered, u"任务“%1”已恢复，执行成功。"_s.arg(run.taskName));
    }
    case RunRecord::Outcome::HttpFailure:
    case RunRecord::Outcome::NetworkFailure:
        break;
    }
    Q_ASSERT(isFailure(run.outcome));

    if (task.health != Health::Failing) {
        task.health = Health::Failing;
        task.failingSinceMs = now;
        task.failureSaid = false;
    }
    // After a recovery that was said, holding the failure back for the hour would leave the
    // operator believing the task works.
    if (!alertsEnabled || (!hourPassed && !task.recoverySaid))
        return std::nullopt;
    if (!task.failureSaid) {
        task.failureSaid = true;
        task.recoverySaid = false;
        return said(Alert::Kind::Failed, withDetail(u"任务“%1”执行失败。"_s.arg(run.taskName), run.message));
    }
    return said(Alert::Kind::StillFailing,
        withDetail(
            u"任务“%1”仍在失败，已持续 %2。"_s.arg(run.taskName, spanText(now - task.failingSinceMs)), run.message));
}

std::optional<Alert> AlertPolicy::observeRecordsFault(const RunStoreFault &fault, qint64 nowMs, bool alertsEnabled)
{
    if (!alertsEnabled)
        return std::nullopt;
    if (m_faultSaidMs && fault.cause == m_faultCauseSaid && nowMs - *m_faultSaidMs < kHourMs)
        return std::nullopt;
    m_faultCauseSaid = fault.cause;
    m_faultSaidMs = nowMs;
    return Alert {Alert::Kind::RecordsNotSaved, {}, fault.text()};
}

std::optional<Alert> AlertPolicy::observeRecordsMovedAside(const QString &keptPath, bool alertsEnabled)
{
    if (!alertsEnabled)
        return std::nullopt;
    return Alert {Alert::Kind::RecordsMovedAside, {}, movedAsideText(keptPath)};
}
