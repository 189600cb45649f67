#include "scheduler/due_rule.h"

#include "tasks/integer_text.h"
#include "tasks/schedule_list.h"
#include "tasks/task_line.h"

#include <array>
#include <limits>

namespace {

// Scans a non-empty list for the first element equal to the value read just before it.
template<typename ReadValue> bool listHolds(QStringView list, ReadValue readValue)
{
    PieceCutter cutter(list, u',');
    QStringView element;
    while (cutter.next(element)) {
        const int current = readValue();
        if (strToInt(element) == current)
            return true;
    }
    return false;
}

// The day of month of a reading's date. Working it out from the date's day number costs more
// than the reading itself, and the date changes once a day, so each thread keeps its last one.
int dayOfMonth(QDate date)
{
    thread_local qint64 t_julianDay = std::numeric_limits<qint64>::min();
    thread_local int t_day = 0;
    if (date.toJulianDay() != t_julianDay) {
        t_julianDay = date.toJulianDay();
        t_day = date.day();
    }
    return t_day;
}

} // namespace

bool IsTaskDue(QStringView line, const Clock &clock)
{
    // The fields up to the enabled text; the address is not needed.
    std::array<QStringView, TaskField::kEnabled + 1> fields;
    size_t count = 0;
    PieceCutter cutter(line, u'|');
    while (count < fields.size() && cutter.next(fields[count]))
        ++count;
    if (count < fields.size())
        return false;

    const QStringView minutes = fields[TaskField::kMinutes];
    const QStringView hours = fields[TaskField::kHours];
    const QStringView weekdays = fields[TaskField::kWeekdays];
    const QStringView days = fields[TaskField::kDays];
    // Exactly "否", compared in place rather than by a library call for every line.
    const QStringView enabled = fields[TaskField::kEnabled];
    if (enabled.size() == 1 && enabled.front() == kDisabledText.front())
        return false;

    if (!days.isEmpty() && !listHolds(days, [&] { return dayOfMonth(clock.now().date); }))
        return false;
    if (!weekdays.isEmpty()) {
        // Monday 1 to Sunday 7, the numbering the weekday list uses.
        const int weekday = clock.now().date.dayOfWeek();
        if (!listHolds(weekdays, [weekday] { return weekday; }))
            return false;
    }
    if (!hours.isEmpty() && !listHolds(hours, [&] { return clock.now().time.hour(); }))
        return false;
    return minutes.isEmpty() || listHolds(minutes, [&] { return clock.now().time.minute(); });
}
