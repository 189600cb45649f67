#include "scheduler/missed_run_watch.h"

#include "core/time_text.h"
#include "net/http_address.h"
#include "records/run_record.h"
#include "scheduler/last_run_stamps.h"
#include "scheduler/missed_runs.h"
#include "scheduler/run_times.h"
#include "scheduler/task_run.h"
#include "tasks/task_line.h"

#include <algorithm>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kMinutesPerDay = 24 * 60;

qint64 minuteOrdinal(const LocalTime &time)
{
    return time.date.toJulianDay() * kMinutesPerDay + time.time.hour() * 60 + time.time.minute();
}

// The instant of a reading of the worker's clock, in the zone the scan reads minutes in.
qint64 instantOf(const LocalTime &time)
{
    return time.toDateTime().toMSecsSinceEpoch();
}

} // namespace

MissedRunWatch::MissedRunWatch(const Clock &clock, const RunTimes &times) : m_clock(clock), m_times(times) { }

MissedRunWatch::Mark MissedRunWatch::mark() const
{
    return Mark {
        .local = m_clock.now(),
        .utcMs = m_times.utcMs(),
        .steadyMs = m_times.steadyMs(),
        .bootMs = m_times.bootMs(),
        .visitMs = m_visitMs,
    };
}

void MissedRunWatch::beginCycle()
{
    m_current.clear();
    m_current.push_back({0, 0, mark(), {}});
}

void MissedRunWatch::closeStretch(qsizetype last)
{
    if (m_current.empty())
        return;
    Stretch &open = m_current.back();
    if (open.first >= last) {
        m_current.pop_back();
        return;
    }
    open.last = last;
    open.end = mark();
}

void MissedRunWatch::beforeVisit(qsizetype index)
{
    closeStretch(index + 1);
    m_visitStart = m_current.empty() ? mark() : m_current.back().end;
}

void MissedRunWatch::afterVisit(qsizetype index)
{
    m_visitMs += std::max<qint64>(0, m_times.steadyMs() - m_visitStart.steadyMs);
    m_current.push_back({index + 1, index + 1, mark(), {}});
}

QString MissedRunWatch::reasonBetween(const Mark &earlier, const Mark &later) const
{
    const qint64 utc = later.utcMs - earlier.utcMs;
    const qint64 boot = later.bootMs - earlier.bootMs;
    const qint64 local = (minuteOrdinal(later.local) - minuteOrdinal(earlier.local)) * 60'000
        + (later.local.time.second() - earlier.local.time.second()) * 1000
        + (later.local.time.msec() - earlier.local.time.msec());
    if (std::abs(utc - boot) > kClockSlackMs || std::abs(local - utc) > kClockSlackMs)
        return MissedReason::kClockChange;
    const qint64 inVisits = later.visitMs - earlier.visitMs;
    return 2 * inVisits >= boot ? MissedReason::kLate : MissedReason::kAsleep;
}

void MissedRunWatch::recordGap(qsizetype first, qsizetype last, const Mark &earlier, const Mark &later,
    const QStringList &lines, const LastRunRegister &stamps, RunRecorder &recorder, QSet<QString> &seen) const
{
    const MissedRunScan scan = scanMissedRuns(
        lines.mid(first, last - first), instantOf(earlier.local), instantOf(later.local), &stamps, kRowsPerLine);
    if (scan.tasks.isEmpty())
        return;
    const QString reason = reasonBetween(earlier, later);
    for (const MissedTask &task : scan.tasks) {
        const QString address = SplitTaskLine(lines.at(first + task.line)).value(TaskField::kAddress);
        for (const PlannedRun &minute : task.minutes) {
            const QString stamp = minuteStamp(minute.local);
            // Lines of one name share the once-per-minute rule, also across stretches.
            const QString key = task.name.toCaseFolded() + u'\n' + stamp;
            if (seen.contains(key))
                continue;
            seen.insert(key);
            RunRecord missed;
            missed.taskName = task.name;
            missed.trigger = RunRecord::Trigger::Schedule;
            missed.plannedMinute = stamp;
            missed.startedUtcMs = minute.utcMs;
            missed.outcome = RunRecord::Outcome::Missed;
            missed.finalAddress = maskedAddress(address);
            missed.message = reason;
            recordRun(recorder, missed);
        }
    }
}

void MissedRunWatch::endCycle(
    qsizetype reached, const QStringList &lines, const LastRunRegister &stamps, RunRecorder &recorder)
{
    closeStretch(reached);
    // Lines of one name share the once-per-minute rule: one missed row per name and minute.
    QSet<QString> seen;
    try {
        // Both lists are sorted, disjoint ranges: walk them side by side.
        auto old = m_tested.cbegin();
        for (const Stretch &now : m_current) {
            while (old != m_tested.cend() && old->last <= now.first)
                ++old;
            for (auto o = old; o != m_tested.cend() && o->first < now.last; ++o) {
                const qsizetype first = std::max(o->first, now.first);
                const qsizetype last = std::min(o->last, now.last);
                if (first < last && minuteOrdinal(now.begin.local) - minuteOrdinal(o->end.local) >= 2)
                    recordGap(first, last, o->end, now.begin, lines, stamps, recorder, seen);
            }
        }
    } catch (...) {
        // A fault in the records never touches a run or the log view.
    }
    // Lines past `reached` keep their earlier test.
    std::vector<Stretch> tested = std::move(m_current);
    for (const Stretch &o : m_tested) {
        if (o.last <= reached)
            continue;
        Stretch kept = o;
        kept.first = std::max(o.first, reached);
        tested.push_back(kept);
    }
    m_tested = std::move(tested);
    m_current.clear();
}
