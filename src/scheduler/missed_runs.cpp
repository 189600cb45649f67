#include "scheduler/missed_runs.h"

#include "scheduler/last_run_stamps.h"
#include "scheduler/run_timetable.h"

#include <algorithm>
#include <bit>

using namespace timetable;

namespace {

// Counts each member's runs and lists the first of them.
class MissedSink final : public RunSink {
public:
    MissedSink(std::vector<MissedTask> &tasks, int listLimit) : m_tasks(tasks), m_listLimit(listLimit) { }

    bool run(int member, qint64 key, qint64 utcSecond) override
    {
        MissedTask &task = m_tasks[size_t(member)];
        ++task.count;
        task.last = {utcSecond * 1000, localTimeOfKey(key)};
        if (task.minutes.size() < m_listLimit)
            task.minutes.append({utcSecond * 1000, localTimeOfKey(key)});
        return true;
    }

    // A stretch of one line's minutes: counted from its table, listed only while the list has room.
    bool runs(int member, const ListTable &table, int fromMinute, int toMinute, qint64 hourKey, qint64 offset) override
    {
        MissedTask &task = m_tasks[size_t(member)];
        if (task.minutes.size() >= m_listLimit) {
            task.count += table.matchesBefore(toMinute) - table.matchesBefore(fromMinute);
            // The walk hands only minutes that run: the highest of them is the last so far.
            const quint64 below = (quint64(1) << toMinute) - 1;
            const quint64 from = (quint64(1) << fromMinute) - 1;
            const quint64 bits = table.matchBits & below & ~from;
            if (bits != 0) {
                const qint64 key = hourKey + (63 - std::countl_zero(bits));
                task.last = {(key * 60 - offset) * 1000, localTimeOfKey(key)};
            }
            return true;
        }
        return RunSink::runs(member, table, fromMinute, toMinute, hourKey, offset);
    }

    void cycleError(const QString &, qsizetype) override { }

private:
    std::vector<MissedTask> &m_tasks;
    int m_listLimit;
};

qint64 minuteStart(qint64 ms)
{
    const qint64 seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    return (seconds >= 0 ? seconds / 60 : -((-seconds + 59) / 60)) * 60;
}

} // namespace

MissedRunScan scanMissedRuns(
    const QStringList &lines, qint64 lastTestedUtcMs, qint64 nowUtcMs, const LastRunRegister *stamps, int listLimit)
{
    MissedRunScan scan;
    qint64 from = minuteStart(lastTestedUtcMs) + 60;
    const qint64 to = minuteStart(nowUtcMs);
    if (to - from > qint64(kMissedScanDays) * 86400) {
        from = to - qint64(kMissedScanDays) * 86400;
        scan.cutShort = true;
    }
    scan.fromUtcMs = from * 1000;
    scan.toUtcMs = std::max(from, to) * 1000;
    if (from >= to)
        return scan;

    std::vector<CompiledLine> compiled;
    compiled.reserve(size_t(lines.size()));
    for (const QString &line : lines)
        compiled.push_back(compileLine(line));
    ZoneTimeline zone;
    std::vector<std::pair<qsizetype, MissedTask>> found;
    for (const Group &group : groupLines(compiled)) {
        std::vector<MissedTask> tasks(group.members.size());
        for (size_t i = 0; i < tasks.size(); ++i) {
            tasks[i].line = group.members[i];
            tasks[i].name = compiled[size_t(group.members[i])].name;
        }
        qint64 lastKey = stamps != nullptr ? minuteKeyOfStamp(stamps->lookup(tasks.front().name)) : -1;
        MissedSink sink(tasks, listLimit);
        walk(group.walkLines, zone, from, to, lastKey, sink);
        for (MissedTask &task : tasks) {
            if (task.count > 0) {
                scan.total += task.count;
                found.emplace_back(task.line, std::move(task));
            }
        }
    }
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    scan.tasks.reserve(qsizetype(found.size()));
    for (auto &entry : found)
        scan.tasks.append(std::move(entry.second));
    return scan;
}
