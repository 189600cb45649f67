#include "scheduler/due_rule.h"

#include "tasks/integer_text.h"
#include "tasks/schedule_list.h"
#include "tasks/task_line.h"

#include <array>

namespace {

// Scans a non-empty list for the first element equal to the value read just before it.
template<typename ReadValue> bool listHolds(QStringView list, ReadValue readValue)
{
    PieceCutter cutter(list, u',');
    QStringView element;
    while (cutter.next(element)) {
        const int current = readValue();
        if (StrToInt(element) == current)
            return true;
    }
    return false;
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
    if (fields[TaskField::kEnabled] == kDisabledText)
        return false;

    if (!days.isEmpty() && !listHolds(days, [&] { return clock.now().date.day(); }))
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
