#pragma once

#include "tasks/editor_values.h"

#include <QString>
#include <QStringList>

#include <optional>

// The checks before the editor stores a task, in this order, stopping at the first failure
// (an AppError with its message):
//   1. name: "任务名不能为空！" when the name as typed is empty or made only of characters that
//      trimming removes (blanks, control characters);
//   2. address: "网址应以http开头" unless its first four characters are exactly "http";
//   3. day, weekday, then hour list: each replaced in values by NormalizeNumberList of it before
//      the next is checked, so a later failure leaves the earlier lists normalised;
//   4. name (the trimmed name passed in) equal to a row's name in tableNames: "任务名不能重复",
//      unless editedName is not empty and that row is selectedRow;
//   5. no minute selected: "分钟数不能为空";
//   6. a "|", CR or LF in the trimmed name or in the address: "任务名和网址不能包含“|”或换行符".
// name is the name text trimmed; editedName is empty for a new task, else the edited task's name.
void ValidateTask(EditorValues &values, const QString &name, const QString &editedName, const QStringList &tableNames,
    std::optional<int> selectedRow);
