#pragma once

#include "interchange/export_schedule.h"

#include <QList>
#include <QString>

// A schedule in the five fields of cron ("minute hour day month weekday"), as crontab and
// Kubernetes read them.
//
// cron runs a line when the day OR the weekday matches if both fields are restricted, where
// the due rule wants both. So when both lists are set the weekday field stays "*" and the
// weekdays go into weekdayTest, for the command to check; when only the weekday list is set
// cron already ANDs it with "*" and it goes into the field (Sunday 7 written 0, which every
// cron reads).
struct CronForm {
    QString fields;
    QList<int> weekdayTest; // empty: the fields say everything
};

CronForm cronForm(const ExportSchedule &schedule);

// The weekdays as a pattern of the shell's case: "1|3|5", matched against `date +%u` (1 Monday
// to 7 Sunday, as in our weekday list).
QString weekdayPattern(const QList<int> &weekdays);

// A shell word that stands for exactly the text: in single quotes, each "'" written '\''.
QString shellQuote(const QString &text);
