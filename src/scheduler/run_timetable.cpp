#include "scheduler/run_timetable.h"

#include "core/app_error.h"
#include "tasks/integer_text.h"
#include "tasks/schedule_list.h"
#include "tasks/task_line.h"
#include "tasks/task_line_kind.h"

#include <QHash>

#include <algorithm>
#include <bit>

#include <time.h>

using namespace Qt::StringLiterals;

namespace timetable {

namespace {

constexpr qint64 kSecondsPerDay = 86400;
constexpr qint64 kMinutesPerDay = 1440;
constexpr qint64 kUnixEpochJulianDay = 2440588;

qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

qint64 ceilDiv(qint64 a, qint64 b)
{
    return -floorDiv(-a, b);
}

// The day of month and weekday (1 Monday to 7 Sunday) of days counted from 1970-01-01, by integer
// arithmetic and stepping a day at a time: the walk passes over every day between two runs, and
// QDate's conversion of each costs far more than the rest of the walk.
class DayCursor {
public:
    explicit DayCursor(qint64 day) : m_day(day)
    {
        // Days from 0000-03-01 in 400-year eras: the usual proleptic Gregorian conversion.
        const qint64 z = day + 719468;
        const qint64 era = floorDiv(z, 146097);
        const qint64 dayOfEra = z - era * 146097;
        const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
        const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
        const qint64 monthFromMarch = (5 * dayOfYear + 2) / 153;
        m_dayOfMonth = int(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
        m_month = int(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
        m_year = yearOfEra + era * 400 + (m_month <= 2 ? 1 : 0);
        m_weekday = int(day + 3 - floorDiv(day + 3, 7) * 7) + 1;
        m_monthLength = lengthOfMonth();
    }

    qint64 day() const { return m_day; }
    int dayOfMonth() const { return m_dayOfMonth; }
    int weekday() const { return m_weekday; }
    int monthLength() const { return m_monthLength; }

    // To the first day of the next month.
    void nextMonth()
    {
        const int ahead = m_monthLength - m_dayOfMonth + 1;
        m_day += ahead;
        m_weekday = (m_weekday - 1 + ahead) % 7 + 1;
        m_dayOfMonth = 1;
        if (++m_month > 12) {
            m_month = 1;
            ++m_year;
        }
        m_monthLength = lengthOfMonth();
    }

    void next()
    {
        ++m_day;
        m_weekday = m_weekday == 7 ? 1 : m_weekday + 1;
        if (++m_dayOfMonth > m_monthLength) {
            m_dayOfMonth = 1;
            if (++m_month > 12) {
                m_month = 1;
                ++m_year;
            }
            m_monthLength = lengthOfMonth();
        }
    }

private:
    int lengthOfMonth() const
    {
        static constexpr int kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = m_year % 4 == 0 && (m_year % 100 != 0 || m_year % 400 == 0);
        return m_month == 2 && leap ? 29 : kLengths[m_month - 1];
    }

    qint64 m_day;
    qint64 m_year;
    int m_month;
    int m_dayOfMonth;
    int m_weekday;
    int m_monthLength;
};

// The log line of the cycle that meets an element the integer test refuses: taken from the
// test's own error, so it stays what the worker writes.
QString cycleErrorOf(QStringView element)
{
    try {
        strToInt(element);
    } catch (...) {
        return u"产生错误"_s + currentErrorMessage();
    }
    return QString();
}

ListTable compileList(QStringView list, int lowest, int highest)
{
    ListTable table;
    table.text = list;
    table.empty = list.isEmpty();
    const quint64 range = ((quint64(1) << (highest - lowest + 1)) - 1) << lowest;
    if (table.empty) {
        table.matchBits = range;
    } else {
        PieceCutter cutter(list, u',');
        QStringView element;
        while (cutter.next(element)) {
            const std::optional<qint32> value = parseIntegerText(element);
            if (!value) {
                // Every value not matched so far reaches this element and raises.
                table.cycleError = cycleErrorOf(element);
                table.errorBits = range & ~table.matchBits;
                break;
            }
            if (*value >= lowest && *value <= highest)
                table.matchBits |= quint64(1) << *value;
        }
    }
    table.anyMatch = table.matchBits != 0;
    return table;
}

} // namespace

CompiledLine compileLine(QStringView line)
{
    CompiledLine compiled;
    std::array<QStringView, TaskField::kEnabled + 1> fields;
    size_t count = 0;
    PieceCutter cutter(line, u'|');
    while (count < fields.size() && cutter.next(fields[count]))
        ++count;
    // The worker takes the name as SplitTaskLine cuts it: the first piece.
    compiled.name = count > 0 ? fields[TaskField::kName].toString() : QString();
    compiled.nameKey = stampKey(compiled.name);
    switch (taskLineKind(line)) {
    case TaskLineKind::Blank:
    case TaskLineKind::Short:
        return compiled;
    case TaskLineKind::Disabled:
        compiled.kind = CompiledLine::Kind::Disabled;
        return compiled;
    case TaskLineKind::Active:
        break;
    }
    compiled.kind = CompiledLine::Kind::Active;
    const QStringView lastList = fields[TaskField::kDays];
    compiled.schedule = QStringView(fields[TaskField::kMinutes].data(), lastList.data() + lastList.size());
    compiled.days = compileList(fields[TaskField::kDays], 1, 31);
    compiled.weekdays = compileList(fields[TaskField::kWeekdays], 1, 7);
    compiled.hours = compileList(fields[TaskField::kHours], 0, 23);
    compiled.minutes = compileList(fields[TaskField::kMinutes], 0, 59);
    compiled.canRaise = !compiled.days.cycleError.isEmpty() || !compiled.weekdays.cycleError.isEmpty()
        || !compiled.hours.cycleError.isEmpty() || !compiled.minutes.cycleError.isEmpty();
    return compiled;
}

StaticNever staticNever(const CompiledLine &line)
{
    switch (line.kind) {
    case CompiledLine::Kind::NotATask:
        return {NeverReason::NotATask, u"不会执行："_s + kShortTaskLineText, {}};
    case CompiledLine::Kind::Disabled:
        return {NeverReason::Disabled, u"不会执行：任务未启用"_s, {}};
    case CompiledLine::Kind::Active:
        break;
    }
    if (line.days.anyMatch && line.weekdays.anyMatch && line.hours.anyMatch && line.minutes.anyMatch)
        return {};
    struct Named {
        const ListTable &table;
        QString label;
        QString range;
    };
    // In the rule's order: the first list that holds no possible value decides.
    const Named lists[] = {{line.days, u"日期列表"_s, u"1 到 31"_s}, {line.weekdays, u"星期列表"_s, u"1 到 7"_s},
        {line.hours, u"小时列表"_s, u"0 到 23"_s}, {line.minutes, u"分钟列表"_s, u"0 到 59"_s}};
    for (const Named &list : lists) {
        if (list.table.anyMatch)
            continue;
        if (!list.table.cycleError.isEmpty())
            return {NeverReason::CycleError, u"不会执行："_s + list.table.cycleError, list.table.cycleError};
        return {NeverReason::ListNeverMatches,
            u"不会执行："_s + list.label + u"“"_s + list.table.text.toString() + u"”中没有 "_s + list.range
                + u" 之间的值"_s,
            {}};
    }
    return {};
}

qint64 ZoneTimeline::offsetAt(qint64 second) const
{
    const time_t t = time_t(second);
    tm local {};
    if (localtime_r(&t, &local) == nullptr)
        return 0;
    return local.tm_gmtoff;
}

ZoneTimeline::Span ZoneTimeline::spanAt(qint64 second)
{
    auto next = m_spans.upper_bound(second);
    if (next != m_spans.begin()) {
        const Span &before = std::prev(next)->second;
        if (before.to > second)
            return before;
    }
    const qint64 offset = offsetAt(second);
    qint64 limit = second + kSecondsPerDay;
    if (next != m_spans.end())
        limit = std::min(limit, next->first);
    // No zone changes its offset twice within a day, so equal ends mean one offset throughout;
    // otherwise the change is searched for to the second.
    qint64 to = limit;
    if (offsetAt(limit) != offset) {
        qint64 low = second;
        while (to - low > 1) {
            const qint64 middle = low + (to - low) / 2;
            (offsetAt(middle) == offset ? low : to) = middle;
        }
    }
    const Span span {second, to, offset};
    m_spans.emplace(second, span);
    return span;
}

qint64 minuteKeyOfStamp(const QString &stamp)
{
    // "yyyy-mm-dd-hh-nn" as minuteStamp() writes it.
    const QStringList parts = stamp.split(u'-');
    if (stamp.size() != 16 || parts.size() != 5)
        return -1;
    int numbers[5] = {};
    for (int i = 0; i < 5; ++i) {
        bool ok = false;
        numbers[i] = parts[i].toInt(&ok);
        if (!ok)
            return -1;
    }
    const QDate date(numbers[0], numbers[1], numbers[2]);
    if (!date.isValid() || numbers[3] < 0 || numbers[3] > 23 || numbers[4] < 0 || numbers[4] > 59)
        return -1;
    return (date.toJulianDay() - kUnixEpochJulianDay) * kMinutesPerDay + qint64(numbers[3]) * 60 + numbers[4];
}

LocalTime localTimeOfKey(qint64 key)
{
    const qint64 day = floorDiv(key, kMinutesPerDay);
    const int minuteOfDay = int(key - day * kMinutesPerDay);
    return {QDate::fromJulianDay(day + kUnixEpochJulianDay), QTime(minuteOfDay / 60, minuteOfDay % 60)};
}

namespace {

// Bits fromMinute to toMinute - 1 (toMinute at most 60).
quint64 minutesFrom(int fromMinute, int toMinute)
{
    return ((quint64(1) << toMinute) - 1) & ~((quint64(1) << fromMinute) - 1);
}

} // namespace

bool RunSink::runs(int member, const ListTable &table, int fromMinute, int toMinute, qint64 hourKey, qint64 offset)
{
    for (quint64 bits = table.matchBits & minutesFrom(fromMinute, toMinute); bits != 0; bits &= bits - 1) {
        const qint64 key = hourKey + std::countr_zero(bits);
        if (!run(member, key, key * 60 - offset))
            return false;
    }
    return true;
}

namespace {

// One walk over a group's lines: the lines still undecided at each level, and the first line
// that raises for the whole of that level's stretch (the lines after it are not tested).
class Walker {
public:
    Walker(const std::vector<WalkLine> &lines, qint64 &lastKey, RunSink &sink)
        : m_lines(lines), m_lastKey(lastKey), m_sink(sink)
    {
        // Kept from walk to walk on each thread: a preview walks once for every name.
        thread_local std::vector<const WalkLine *> t_dayAlive;
        thread_local std::vector<const WalkLine *> t_hourAlive;
        m_dayAlive = &t_dayAlive;
        m_hourAlive = &t_hourAlive;
    }

    // The first day from `day` up to `lastDay` on which a line can be due or raise, or lastDay + 1.
    // A month at a time: a rare date (a Monday the 31st) lies years ahead.
    qint64 nextDayThatMatters(qint64 day, qint64 lastDay)
    {
        if (!m_daysKnown)
            learnDays();
        for (DayCursor cursor(day); cursor.day() <= lastDay; cursor.nextMonth()) {
            const int firstWeekday = (cursor.weekday() - cursor.dayOfMonth() + 35) % 7 + 1; // of the 1st
            quint32 days = m_daysByFirstWeekday[size_t(firstWeekday)];
            // The days from the cursor's to the month's last.
            days &= ~((quint32(1) << cursor.dayOfMonth()) - 1) & ((quint32(2) << cursor.monthLength()) - 1);
            if (days != 0)
                return std::min(lastDay + 1, cursor.day() + std::countr_zero(days) - cursor.dayOfMonth());
        }
        return lastDay + 1;
    }

    // The local minutes with keys [fromKey, toKey) of a stretch with one offset; false: stop.
    bool walkStretch(qint64 fromKey, qint64 toKey, qint64 offset)
    {
        qint64 key = fromKey;
        while (key < toKey) {
            const qint64 day = floorDiv(key, kMinutesPerDay);
            const qint64 dayKey = day * kMinutesPerDay;
            const qint64 dayStop = std::min(toKey, dayKey + kMinutesPerDay);
            if (!walkDay(day, key, dayStop, offset))
                return false;
            key = dayStop;
        }
        return true;
    }

private:
    struct Raiser {
        const WalkLine *line = nullptr;
        const QString *text = nullptr;
    };

    void report(const Raiser &raiser) { m_sink.cycleError(*raiser.text, raiser.line->index); }

    // For each weekday of a month's 1st, the days of the month on which some line can be due or
    // raise, as the due rule tests them: the day list first, then the weekday list.
    void learnDays()
    {
        std::array<quint32, 8> daysByWeekday {};
        for (const WalkLine &w : m_lines) {
            const CompiledLine &line = *w.line;
            for (int weekday = 1; weekday <= 7; ++weekday) {
                quint64 days = line.days.errorBits;
                if (line.weekdays.at(weekday) != Verdict::NoMatch)
                    days |= line.days.matchBits;
                daysByWeekday[size_t(weekday)] |= quint32(days);
            }
        }
        for (int firstWeekday = 1; firstWeekday <= 7; ++firstWeekday) {
            for (int weekday = 1; weekday <= 7; ++weekday) {
                m_daysByFirstWeekday[size_t(firstWeekday)]
                    |= daysByWeekday[size_t(weekday)] & kDaysAfterFirst[size_t((weekday - firstWeekday + 7) % 7)];
            }
        }
        m_daysKnown = true;
    }

    // Bit d set for the days d of a month that fall k days of the week after its 1st.
    static constexpr std::array<quint32, 7> kDaysAfterFirst = [] {
        std::array<quint32, 7> table {};
        for (int d = 1; d <= 31; ++d)
            table[size_t((d - 1) % 7)] |= quint32(1) << d;
        return table;
    }();

    bool walkDay(qint64 day, qint64 fromKey, qint64 toKey, qint64 offset)
    {
        const DayCursor cursor(day);
        const int dayOfMonth = cursor.dayOfMonth();
        const int weekday = cursor.weekday();
        m_dayAlive->clear();
        Raiser dayRaiser;
        for (const WalkLine &w : m_lines) {
            const Verdict v = w.line->dayVerdict(dayOfMonth, weekday);
            if (v == Verdict::Error) {
                dayRaiser = {&w, &w.line->dayError(dayOfMonth)};
                break;
            }
            if (v == Verdict::Match)
                m_dayAlive->push_back(&w);
        }
        if (m_dayAlive->empty()) {
            if (dayRaiser.line != nullptr)
                report(dayRaiser);
            return true;
        }
        // Without an error that holds for the whole day, an hour in which no line matches or
        // raises does nothing: such hours are passed over.
        quint64 hoursThatMatter = ~quint64(0);
        if (dayRaiser.line == nullptr) {
            hoursThatMatter = 0;
            for (const WalkLine *w : *m_dayAlive)
                hoursThatMatter |= w->line->hours.matchBits | w->line->hours.errorBits;
        }
        const qint64 dayKey = day * kMinutesPerDay;
        const int fromHour = int((fromKey - dayKey) / 60);
        const int toHour = int((toKey - dayKey + 59) / 60); // excluded
        hoursThatMatter &= ((quint64(1) << toHour) - 1) & ~((quint64(1) << fromHour) - 1);
        for (; hoursThatMatter != 0; hoursThatMatter &= hoursThatMatter - 1) {
            const qint64 hourKey = dayKey + qint64(std::countr_zero(hoursThatMatter)) * 60;
            const int fromMinute = int(std::max(fromKey, hourKey) - hourKey);
            const int toMinute = int(std::min(toKey, hourKey + 60) - hourKey);
            if (!walkHour(int((hourKey - dayKey) / 60), hourKey, fromMinute, toMinute, dayRaiser, offset))
                return false;
        }
        return true;
    }

    bool walkHour(int hour, qint64 hourKey, int fromMinute, int toMinute, Raiser raiser, qint64 offset)
    {
        m_hourAlive->clear();
        for (const WalkLine *w : *m_dayAlive) {
            const Verdict v = w->line->hours.at(hour);
            if (v == Verdict::Error) {
                raiser = {w, &w->line->hours.cycleError};
                break;
            }
            if (v == Verdict::Match)
                m_hourAlive->push_back(w);
        }
        if (m_hourAlive->empty()) {
            if (raiser.line != nullptr)
                report(raiser);
            return true;
        }
        const WalkLine &only = *m_hourAlive->front();
        if (m_hourAlive->size() == 1 && raiser.line == nullptr && only.member >= 0
            && only.line->minutes.cycleError.isEmpty())
            return walkPlainMinutes(only, hourKey, fromMinute, toMinute, offset);

        for (int minute = fromMinute; minute < toMinute; ++minute) {
            const WalkLine *decided = nullptr;
            Raiser minuteRaiser = raiser;
            for (const WalkLine *w : *m_hourAlive) {
                const Verdict v = w->line->minutes.at(minute);
                if (v == Verdict::Error) {
                    minuteRaiser = {w, &w->line->minutes.cycleError};
                    break;
                }
                // A due line that only can raise runs under its own name and the walk goes on.
                if (v == Verdict::Match && w->member >= 0) {
                    decided = w;
                    break;
                }
            }
            if (decided == nullptr) {
                if (minuteRaiser.line != nullptr)
                    report(minuteRaiser);
                continue;
            }
            const qint64 key = hourKey + minute;
            if (key == m_lastKey)
                continue;
            m_lastKey = key;
            if (!m_sink.run(decided->member, key, key * 60 - offset))
                return false;
        }
        return true;
    }

    // One line alone decides every minute of the hour: its runs are handed over at once.
    bool walkPlainMinutes(const WalkLine &w, qint64 hourKey, int fromMinute, int toMinute, qint64 offset)
    {
        const ListTable &table = w.line->minutes;
        quint64 due = table.matchBits & minutesFrom(fromMinute, toMinute);
        if (due == 0)
            return true;
        int first = std::countr_zero(due);
        // The stamp rule: the minute the name last ran in does not run again.
        if (hourKey + first == m_lastKey) {
            due &= due - 1;
            if (due == 0)
                return true;
            first = std::countr_zero(due);
        }
        const int last = 63 - std::countl_zero(due);
        m_lastKey = hourKey + last;
        return m_sink.runs(w.member, table, first, toMinute, hourKey, offset);
    }

    const std::vector<WalkLine> &m_lines;
    qint64 &m_lastKey;
    RunSink &m_sink;
    std::vector<const WalkLine *> *m_dayAlive;
    std::vector<const WalkLine *> *m_hourAlive;
    std::array<quint32, 8> m_daysByFirstWeekday {}; // by the 1st's weekday 1 to 7, bit d for day d
    bool m_daysKnown = false;
};

} // namespace

void walk(const std::vector<WalkLine> &lines, ZoneTimeline &zone, qint64 fromSecond, qint64 toSecond, qint64 &lastKey,
    RunSink &sink)
{
    Walker walker(lines, lastKey, sink);
    qint64 second = floorDiv(fromSecond, 60) * 60;
    while (second < toSecond) {
        // The local day is the one of the offset in force at `second`, not of the stretch before
        // it: where the clock goes back at midnight, the repeated hour belongs to the day that
        // the stretch before had already left.
        qint64 offset = zone.spanAt(second).offset;
        // Days on which no line can be due or raise are passed over without asking the zone,
        // keeping a day in hand for an offset that changes meanwhile.
        const qint64 day = floorDiv(second + offset, kSecondsPerDay);
        const qint64 lastDay = floorDiv(toSecond + offset, kSecondsPerDay) + 1;
        const qint64 nextDay = walker.nextDayThatMatters(day, lastDay);
        if (nextDay > lastDay)
            return;
        if (nextDay > day + 1)
            second = std::max(second, floorDiv((nextDay - 1) * kSecondsPerDay - offset, 60) * 60);
        if (second >= toSecond)
            return;

        const ZoneTimeline::Span span = zone.spanAt(second);
        const qint64 to = std::min(span.to, toSecond);
        offset = span.offset;
        // The local minutes that begin at an instant in [second, to).
        if (!walker.walkStretch(ceilDiv(second + offset, 60), ceilDiv(to + offset, 60), offset))
            return;
        second = to;
    }
}

std::vector<Group> groupLines(const std::vector<CompiledLine> &lines)
{
    std::vector<Group> groups;
    QHash<QString, size_t> byName;
    byName.reserve(qsizetype(lines.size()));
    std::vector<qsizetype> raisers;
    for (qsizetype i = 0; i < qsizetype(lines.size()); ++i) {
        const CompiledLine &line = lines[size_t(i)];
        if (line.kind != CompiledLine::Kind::Active)
            continue;
        if (line.canRaise)
            raisers.push_back(i);
        const auto found = byName.constFind(line.nameKey);
        if (found != byName.cend()) {
            groups[*found].members.push_back(i);
            continue;
        }
        byName.insert(line.nameKey, groups.size());
        groups.push_back({{i}, {}, line.nameKey});
    }
    for (Group &group : groups) {
        // The lines that can raise before the group's last member, merged in file order.
        auto member = group.members.begin();
        auto raiser = raisers.begin();
        const qsizetype lastMember = group.members.back();
        while (member != group.members.end() || (raiser != raisers.end() && *raiser < lastMember)) {
            const bool takeMember = member != group.members.end() && (raiser == raisers.end() || *member <= *raiser);
            if (takeMember) {
                if (raiser != raisers.end() && *raiser == *member)
                    ++raiser;
                group.walkLines.push_back({&lines[size_t(*member)], *member, int(member - group.members.begin())});
                ++member;
            } else {
                group.walkLines.push_back({&lines[size_t(*raiser)], *raiser, -1});
                ++raiser;
            }
        }
    }
    return groups;
}

} // namespace timetable
