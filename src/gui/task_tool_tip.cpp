#include "gui/task_tool_tip.h"

#include "core/time_text.h"
#include "records/run_texts.h"
#include "scheduler/last_run_stamps.h"
#include "tasks/task_line.h"

using namespace Qt::StringLiterals;

namespace {

constexpr int kShownRuns = 3;

} // namespace

QString taskToolTipText(const NextRunsAnswer &next, const TaskRunSummary &summary)
{
    QStringList lines;
    if (next.runs.isEmpty()) {
        lines << next.reason;
    } else {
        lines << u"下次执行："_s;
        for (const PlannedRun &run : next.runs)
            lines << u"  "_s + displayTime(run.local);
    }
    if (summary.hasLastRun) {
        lines << u"最后执行：%1 %2，耗时 %3 毫秒"_s.arg(runTimeText(summary.lastStartedUtcMs),
            outcomeText(summary.lastOutcome), QString::number(summary.lastDurationMs));
    } else {
        lines << u"最后执行：无记录"_s;
    }
    lines << u"最近 24 小时：执行 %1 次，失败 %2 次，错过 %3 次"_s.arg(summary.runs24h)
                 .arg(summary.failures24h)
                 .arg(summary.missed24h);
    return lines.join(u'\n');
}

QString taskToolTip(
    const QString &line, qint64 nowUtcMs, const RunSummaryReader &summaries, const LastRunRegister &stamps)
{
    const QString name = SplitTaskLine(line).value(TaskField::kName);
    const NextRunsAnswer next = nextRuns(line, nowUtcMs, kShownRuns, stamps.lookupShared(name));
    return taskToolTipText(next, summaries.summary(name, nowUtcMs));
}
