#include "app/task_check.h"

#include "core/app_error.h"
#include "tasks/editor_values.h"
#include "tasks/integer_text.h"
#include "tasks/schedule_list.h"
#include "tasks/task_line.h"
#include "tasks/task_validation.h"

#include <optional>

using namespace Qt::StringLiterals;

namespace {

bool isBlankLine(QStringView line)
{
    return std::all_of(line.begin(), line.end(), [](QChar c) { return c.unicode() <= 0x20; });
}

// The editor's load of the minute list into its list box, then its Save.
std::optional<QString> editorProblem(const TaskRecord &fields, const QStringList &tableNames, qsizetype row)
{
    try {
        EditorValues values;
        values.name = fields.value(TaskField::kName);
        values.dayList = fields.value(TaskField::kDays);
        values.weekdayList = fields.value(TaskField::kWeekdays);
        values.hourList = fields.value(TaskField::kHours);
        values.address = fields.value(TaskField::kAddress);
        values.enabled = fields.value(TaskField::kEnabled) == kEnabledText;
        for (const QString &piece : splitScheduleList(fields.value(TaskField::kMinutes))) {
            const qint32 minute = StrToInt(piece);
            if (minute < 0 || minute >= kMinutesPerHour)
                throw AppError(u"List index out of bounds (%1)"_s.arg(minute));
            values.minutes[static_cast<size_t>(minute)] = true;
        }
        ValidateTask(values, trimControlChars(values.name), values.name, tableNames, static_cast<int>(row));
    } catch (...) {
        return currentErrorMessage();
    }
    return std::nullopt;
}

// The due rule's integer test over the lists it converts, in its order.
std::optional<QString> cycleProblem(const TaskRecord &fields)
{
    if (fields.size() <= TaskField::kEnabled || fields.at(TaskField::kEnabled) == kDisabledText)
        return std::nullopt;
    for (const int field : {TaskField::kDays, TaskField::kWeekdays, TaskField::kHours, TaskField::kMinutes}) {
        for (const QString &element : splitScheduleList(fields.at(field))) {
            if (!parseIntegerText(element)) {
                try {
                    StrToInt(element);
                } catch (...) {
                    return u"产生错误"_s + currentErrorMessage();
                }
            }
        }
    }
    return std::nullopt;
}

} // namespace

QList<TaskLineProblem> checkTaskLines(const QStringList &lines)
{
    // The table has one row per line, blank ones included; its name column is the name field.
    QStringList tableNames;
    tableNames.reserve(lines.size());
    for (const QString &line : lines)
        tableNames.append(SplitTaskLine(line).value(TaskField::kName));

    QList<TaskLineProblem> problems;
    for (qsizetype row = 0; row < lines.size(); ++row) {
        if (isBlankLine(lines.at(row)))
            continue;
        const TaskRecord fields = SplitTaskLine(lines.at(row));
        if (const std::optional<QString> message = editorProblem(fields, tableNames, row))
            problems.append({row + 1, *message});
        if (const std::optional<QString> message = cycleProblem(fields))
            problems.append({row + 1, *message});
    }
    return problems;
}
