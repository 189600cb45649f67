#pragma once

#include "interchange/export_files.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The schedule of one task as the exports write it: each list's values in ascending order
// without repeats, an empty list meaning any value, as in the due rule.
struct ExportSchedule {
    QList<int> minutes;
    QList<int> hours;
    QList<int> weekdays; // 1 Monday to 7 Sunday
    QList<int> days;
};

// An enabled task of the task file, read for export.
struct ExportTask {
    int lineNumber = 0; // 1 for the file's first line
    QString name; // the name field as it stands, like the worker's
    QString address; // the address field as it stands; empty when the line lacks it
    std::optional<ExportSchedule> schedule; // nothing when the lists cannot be written exactly
    QString reason; // why not, when schedule is nothing
};

// The tasks the worker could run, in file order: every line that is not blank and not disabled
// by exactly "否". A line of fewer than seven fields, which the worker never tests, and a line of
// `refused` get no schedule and the reason (kShortTaskLineText, the refusal's).
//
// A list is exported only when every element is a plain decimal number (blanks and "+" before
// it allowed, as the integer test allows) within the list's range: minutes 0-59, hours 0-23,
// weekdays 1-7, days 1-31. Otherwise the task gets a reason and no schedule: an element that
// fails the integer test makes the due rule raise an error at run time; hexadecimal, negative
// and out-of-range elements have no place in a cron or systemd list, and writing them another
// way would put a rewritten schedule in place of the one the operator typed.
QList<ExportTask> readExportTasks(const QStringList &taskLines, const LineRefusals &refused = {});

// A text safe inside a one-line comment or message: control characters (and the Unicode line
// and paragraph separators) become \xNN or \uNNNN, a backslash is doubled.
QString printableText(const QString &text);
// The text that printableText made `shown` from; nothing when no text gives it.
std::optional<QString> readPrintableText(QStringView shown);
