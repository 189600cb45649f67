#include "scheduler/next_runs.h"

#include "scheduler/last_run_stamps.h"
#include "scheduler/run_timetable.h"

#include <QHash>

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace timetable;

namespace {

constexpr qint64 kSearchSeconds = qint64(kNextRunsSearchDays) * 86400;

// Collects each member's first runs and the first cycle error that holds each one back.
class CollectingSink final : public RunSink {
public:
    CollectingSink(const Group &group, int count) : m_group(group), m_count(count), m_answers(group.members.size()) { }

    bool run(int member, qint64 key, qint64 utcSecond) override
    {
        QList<PlannedRun> &runs = m_answers[size_t(member)].runs;
        if (runs.isEmpty())
            runs.reserve(std::min(m_count, 64));
        if (runs.size() < m_count) {
            runs.append({utcSecond * 1000, localTimeOfKey(key)});
            if (runs.size() == m_count)
                ++m_complete;
        }
        return m_complete < m_group.members.size();
    }

    void cycleError(const QString &text, qsizetype index) override
    {
        for (size_t i = 0; i < m_group.members.size(); ++i) {
            NextRunsAnswer &answer = m_answers[i];
            if (m_group.members[i] >= index && answer.cycleError.isEmpty() && answer.runs.size() < m_count)
                answer.cycleError = text;
        }
    }

    std::vector<NextRunsAnswer> &answers() { return m_answers; }

private:
    const Group &m_group;
    int m_count;
    size_t m_complete = 0;
    std::vector<NextRunsAnswer> m_answers;
};

QString noneWithinSearchReason(const Group &group)
{
    if (group.members.size() > 1)
        return u"不会执行：同名的其他任务行总在它该执行的分钟先执行"_s;
    return u"不会执行：五十年内没有它执行的分钟"_s;
}

// Fills in the answers of one group's members, each from its static answer or the walk.
void answerGroup(const Group &group, const std::vector<StaticNever> &nevers, ZoneTimeline &zone, qint64 fromUtcMs,
    int count, qint64 lastKey, QList<NextRunsAnswer> &answers)
{
    CollectingSink sink(group, count);
    // A group none of whose lines can ever run is not walked: its answers are all static.
    const bool anyMayRun = std::any_of(group.members.begin(), group.members.end(),
        [&](qsizetype index) { return nevers[size_t(index)].never == NeverReason::None; });
    if (count > 0 && anyMayRun) {
        const qint64 from = fromUtcMs >= 0 ? fromUtcMs / 1000 : -((-fromUtcMs + 999) / 1000);
        walk(group.walkLines, zone, from, from + kSearchSeconds, lastKey, sink);
    }
    for (size_t i = 0; i < group.members.size(); ++i) {
        NextRunsAnswer answer = std::move(sink.answers()[i]);
        const qsizetype index = group.members[i];
        const StaticNever &never = nevers[size_t(index)];
        if (never.never != NeverReason::None) {
            answer.runs.clear();
            answer.never = never.never;
            answer.reason = never.reason;
            answer.cycleError = never.cycleError;
        } else if (answer.runs.isEmpty() && count > 0) {
            answer.never = answer.cycleError.isEmpty() ? NeverReason::NoneWithinSearch : NeverReason::CycleError;
            answer.reason
                = answer.cycleError.isEmpty() ? noneWithinSearchReason(group) : u"不会执行："_s + answer.cycleError;
        }
        answers[index] = std::move(answer);
    }
}

} // namespace

NextRunsAnswer nextRuns(QStringView line, qint64 fromUtcMs, int count, const QString &storedStamp)
{
    const std::vector<CompiledLine> lines {compileLine(line)};
    QList<NextRunsAnswer> answers(1);
    const std::vector<StaticNever> nevers {staticNever(lines.front())};
    if (nevers.front().never != NeverReason::None)
        return {{}, nevers.front().never, nevers.front().reason, nevers.front().cycleError};
    ZoneTimeline zone;
    const std::vector<Group> groups = groupLines(lines);
    answerGroup(groups.front(), nevers, zone, fromUtcMs, count, minuteKeyOfStamp(storedStamp), answers);
    return answers.front();
}

QList<NextRunsAnswer> nextRunsOfAll(
    const QStringList &lines, qint64 fromUtcMs, int count, const LastRunRegister *stamps)
{
    std::vector<CompiledLine> compiled;
    compiled.reserve(size_t(lines.size()));
    for (const QString &line : lines)
        compiled.push_back(compileLine(line));
    QList<NextRunsAnswer> answers(lines.size());
    std::vector<StaticNever> nevers;
    nevers.reserve(compiled.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const StaticNever &never = nevers.emplace_back(staticNever(compiled[size_t(i)]));
        if (never.never != NeverReason::None)
            answers[i] = {{}, never.never, never.reason, never.cycleError};
    }
    // One zone for every line: the lines mostly run within the same few days.
    ZoneTimeline zone;
    // A line alone with its name and with no line that can raise before it runs by its four lists
    // alone: task files repeat a few schedules ("every 5 minutes") over many lines, worked out once.
    QHash<QStringView, qsizetype> aloneBySchedule;
    for (const Group &group : groupLines(compiled)) {
        const qsizetype first = group.members.front();
        const qint64 lastKey = stamps != nullptr ? minuteKeyOfStamp(stamps->lookup(compiled[size_t(first)].name)) : -1;
        const bool alone = group.walkLines.size() == 1 && lastKey == -1;
        if (alone) {
            const QStringView schedule = compiled[size_t(first)].schedule;
            const auto found = aloneBySchedule.constFind(schedule);
            if (found != aloneBySchedule.cend()) {
                answers[first] = answers[*found];
                continue;
            }
            aloneBySchedule.insert(schedule, first);
        }
        answerGroup(group, nevers, zone, fromUtcMs, count, lastKey, answers);
    }
    return answers;
}
