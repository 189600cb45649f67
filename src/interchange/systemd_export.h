#pragma once

#include "interchange/export_files.h"
#include "interchange/export_schedule.h"

#include <QString>
#include <QStringList>

// The text as `systemd-escape` writes it: bytes of its UTF-8 kept when ASCII letters, digits,
// ":", "_" or "." (but not a "." at the start), "/" becomes "-", every other byte "\xNN".
QString systemdEscape(const QString &text);

// The OnCalendar= value for a schedule: "[weekdays ]*-*-days hours:minutes:00", "*" for an
// empty list. systemd requires the weekday and the date both to match, as the due rule does.
QString systemdCalendar(const ExportSchedule &schedule);

// One argument of a systemd command line: in double quotes, with "\" and "\"" escaped, control
// characters as \xNN, "%" doubled against specifier expansion and "$" doubled against
// environment variable expansion, so it reaches the program exactly as given.
QString systemdQuoteArgument(const QString &argument);

// A ".timer" and a ".service" per exportable task, named "chengyu-<escaped task name>"; the
// skipped and refused tasks (readExportTasks) go to kSkippedFileName. With a sink, the files go to
// it instead of the result.
ExportResult exportToSystemd(
    const QStringList &taskLines, const ExportFileSink &sink = {}, const LineRefusals &refused = {});
