#include "scheduler/missed_run_watch.h"

#include "core/time_text.h"
#include "net/http_address.h"
#include "records/run_record.h"
#include "records/run_texts.h"
#include "scheduler/last_run_stamps.h"
#include "scheduler/missed_runs.h"
#include "scheduler/run_times.h"
#include "scheduler/task_run.h"
#include "tasks/task_line.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kMinutesPerDay = 24 * 60;
constexpr qint64 kMinuteMs = 60'000;
constexpr qsizetype kAllLines = std::numeric_limits<qsizetype>::max();

qint64 minuteOrdinal(const LocalTime &time)
{
    return time.date.toJulianDay() * kMinutesPerDay + time.time.hour() * 60 + time.time.minute();
}

// The instant of a reading of the worker's clock, in the zone the scan reads minutes in.
qint64 instantOf(const LocalTime &time)
{
    return time.toDateTime().toMSecsSinceEpoch();
}

QString nameKey(const QString &name)
{
    return name.toCaseFolded();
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

void MissedRunWatch::beginCycle(const QStringList &lines, const LastRunRegister &stamps, RunRecorder &recorder)
{
    m_lines = &lines;
    m_stamps = &stamps;
    m_recorder = &recorder;
    m_current.clear();
    if (!m_seen.isEmpty())
        m_seen.clear();
    const Mark begin = mark();
    if (!m_started) {
        m_started = true;
        // As though every line had been tested just before the minute the worker begins in.
        m_startStamp = minuteStamp(begin.local);
        for (const QString &line : lines) {
            const QString name = SplitTaskLine(line).value(TaskField::kName);
            if (stamps.lookup(name) == m_startStamp)
                m_ranInStartMinute.insert(nameKey(name));
        }
        m_tested.push_back({0, kAllLines, begin, begin, true});
    }
    m_current.push_back({0, 0, begin, {}, false});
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
    recordAgainstTested(open);
}

void MissedRunWatch::recordAgainstTested(const Stretch &now)
{
    if (m_lines == nullptr || m_recorder == nullptr)
        return;
    try {
        // m_tested is sorted by line and its ranges are disjoint.
        for (const Stretch &o : m_tested) {
            if (o.last <= now.first)
                continue;
            if (o.first >= now.last)
                break;
            const qsizetype first = std::max(o.first, now.first);
            const qsizetype last = std::min(o.last, now.last);
            if (first < last)
                recordGap(first, last, o.end, now.begin, o.beforeStart);
        }
    } catch (...) {
        // A fault in the records never touches a run or the log view.
    }
}

void MissedRunWatch::beforeVisit(qsizetype index)
{
    closeStretch(index + 1);
    m_visitStart = m_current.empty() ? mark() : m_current.back().end;
}

void MissedRunWatch::afterVisit(qsizetype index)
{
    m_visitMs += std::max<qint64>(0, m_times.steadyMs() - m_visitStart.steadyMs);
    m_current.push_back({index + 1, index + 1, mark(), {}, false});
}

void MissedRunWatch::busy(qsizetype index, const QString &name, const QString &stamp)
{
    const QString key = nameKey(name);
    const auto it = m_busy.constFind(key);
    if (it != m_busy.cend() && it->stamp == stamp)
        return;
    // An earlier minute in which the name stayed busy is over: it was missed.
    if (it != m_busy.cend()) {
        try {
            recordBusy(it.key(), *it);
        } catch (...) {
        }
    }
    const LocalTime now = m_clock.now();
    const qint64 minuteUtc = instantOf(now) - now.time.second() * 1000 - now.time.msec();
    m_busy.insert(key, Busy {index, name, stamp, minuteUtc});
}

void MissedRunWatch::ran(const QString &name, const QString &stamp)
{
    if (m_busy.isEmpty())
        return;
    const auto it = m_busy.constFind(nameKey(name));
    if (it != m_busy.cend() && it->stamp == stamp)
        m_busy.erase(it);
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

void MissedRunWatch::recordGap(
    qsizetype first, qsizetype last, const Mark &earlier, const Mark &later, bool beforeStart)
{
    const QStringList &lines = *m_lines;
    last = std::min(last, lines.size());
    if (first >= last)
        return;
    // Minutes strictly between the two tests; from the worker's start, its own minute too.
    if (minuteOrdinal(later.local) - minuteOrdinal(earlier.local) < (beforeStart ? 1 : 2))
        return;
    const qint64 from = instantOf(earlier.local) - (beforeStart ? kMinuteMs : 0);
    const MissedRunScan scan
        = scanMissedRuns(lines.mid(first, last - first), from, instantOf(later.local), m_stamps, kRowsPerLine);
    if (scan.tasks.isEmpty())
        return;
    const QString reason = reasonBetween(earlier, later);
    for (const MissedTask &task : scan.tasks) {
        const QString address = SplitTaskLine(lines.at(first + task.line)).value(TaskField::kAddress);
        const QString key = nameKey(task.name);
        QList<RunRecord> rows;
        for (const PlannedRun &minute : task.minutes) {
            const QString stamp = minuteStamp(minute.local);
            if (beforeStart && stamp == m_startStamp && m_ranInStartMinute.contains(key))
                continue; // it ran in that minute before this worker began
            // Lines of one name share the once-per-minute rule, also across stretches.
            const QString seenKey = key + u'\n' + stamp;
            if (m_seen.contains(seenKey))
                continue;
            m_seen.insert(seenKey);
            RunRecord missed;
            missed.taskName = task.name;
            missed.trigger = RunRecord::Trigger::Schedule;
            missed.plannedMinute = stamp;
            missed.startedUtcMs = minute.utcMs;
            missed.outcome = RunRecord::Outcome::Missed;
            missed.finalAddress = maskedAddress(address);
            missed.message = reason;
            rows.append(missed);
        }
        if (rows.isEmpty())
            continue;
        const qint64 unlisted = task.count - task.minutes.size();
        const QString lastStamp = unlisted > 0 ? minuteStamp(task.last.local) : rows.back().plannedMinute;
        rows.front().missedInGap = rows.size() + std::max<qint64>(0, unlisted);
        rows.front().lastMissedMinute = lastStamp;
        if (unlisted > 0)
            rows.back().message = reason + missedBeyondRowsText(unlisted, lastStamp);
        for (const RunRecord &row : rows)
            recordRun(*m_recorder, row);
    }
}

void MissedRunWatch::recordBusy(const QString &key, const Busy &busy)
{
    const QString seenKey = key + u'\n' + busy.stamp;
    if (m_recorder == nullptr || m_lines == nullptr || busy.line >= m_lines->size() || m_seen.contains(seenKey))
        return;
    m_seen.insert(seenKey);
    RunRecord missed;
    missed.taskName = busy.name;
    missed.trigger = RunRecord::Trigger::Schedule;
    missed.plannedMinute = busy.stamp;
    missed.startedUtcMs = busy.minuteUtcMs;
    missed.outcome = RunRecord::Outcome::Missed;
    missed.finalAddress = maskedAddress(SplitTaskLine(m_lines->at(busy.line)).value(TaskField::kAddress));
    missed.message = MissedReason::kLate;
    missed.missedInGap = 1;
    missed.lastMissedMinute = busy.stamp;
    recordRun(*m_recorder, missed);
}

void MissedRunWatch::recordPastBusy(const QString &currentStamp)
{
    for (auto it = m_busy.begin(); it != m_busy.end();) {
        if (it->stamp == currentStamp) {
            ++it;
            continue;
        }
        recordBusy(it.key(), *it);
        it = m_busy.erase(it);
    }
}

void MissedRunWatch::endCycle(qsizetype reached)
{
    // The last stretch's end is the cycle's end; a cycle that closed its last stretch before a
    // visit (or tested nothing) reads the clocks once more.
    const bool endsWithStretch = !m_current.empty() && m_current.back().first < reached;
    closeStretch(reached);
    m_lastCycleEnd = endsWithStretch ? m_current.back().end : mark();
    if (!m_busy.isEmpty()) {
        try {
            recordPastBusy(minuteStamp(m_lastCycleEnd->local));
        } catch (...) {
        }
    }
    // Lines past `reached` keep their earlier test. The two lists trade their buffers, so an
    // idle cycle allocates nothing.
    m_spare.clear();
    m_spare.swap(m_current);
    for (const Stretch &o : m_tested) {
        if (o.last <= reached)
            continue;
        Stretch kept = o;
        kept.first = std::max(o.first, reached);
        m_spare.push_back(kept);
    }
    m_tested.swap(m_spare);
}

void MissedRunWatch::finish()
{
    if (!m_lastCycleEnd || m_lines == nullptr)
        return;
    m_seen.clear();
    Stretch end {0, kAllLines, *m_lastCycleEnd, *m_lastCycleEnd, false};
    recordAgainstTested(end);
}
