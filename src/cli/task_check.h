#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One problem of a task line: its number in the file (from 1) and the exact message that the
// window would show for it.
struct TaskLineProblem {
    qsizetype lineNumber;
    QString message;

    friend bool operator==(const TaskLineProblem &, const TaskLineProblem &) = default;
};

// --check over the lines of a task file, in file order. Blank lines are skipped, as the worker
// skips them; a line of fewer than seven fields, which the worker never tests, has the one
// problem kShortTaskLineText. For every other line:
//   - the editor's: what the window says when the line's row is selected and saved unchanged.
//     Selecting it loads the minute list ("'<x>' is not a valid integer value", "List index out
//     of bounds (<n>)"); Save runs ValidateTask with the file's names as the table's rows and
//     the line's own row selected, so a name on another line too is "任务名不能重复";
//   - the cycle's: for a line the due rule looks at (not disabled with "否"), the first element of
//     its day, weekday, hour or minute list, in the rule's order, that fails the integer test, as
//     the log line "产生错误'<x>' is not a valid integer value" that ends the cycle; left out when
//     the editor's problem is that same element, so that one bad element is said once;
//   - the register's: for such a line whose name another such line spells in other letter case,
//     that the two share one last-run stamp (the worker then runs only the earlier one in a
//     minute), naming the first such other line.
QList<TaskLineProblem> checkTaskLines(const QStringList &lines);
