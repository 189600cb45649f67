#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

// A crontab line made into a task line.
struct ImportedTask {
    int lineNumber = 0; // in the crontab, from 1
    QString taskLine;
};

// A crontab line that did not become a task, with the reason in words.
struct ImportRefusal {
    int lineNumber = 0;
    QString reason;
};

struct CrontabImport {
    QList<ImportedTask> tasks;
    QList<ImportRefusal> refused;
};

// The tasks of a crontab (as `crontab -l` prints it), in its order: each line whose command is one
// web request (web_request_command.h) becomes an enabled task with the schedule cron gives it.
// Blank lines, comments and environment lines (NAME=value) are passed over; every other line is a
// task or a refusal.
//
// - The lists come from the fields: "*" is the empty list (any value), except for minutes, where
//   it is every minute (the editor keeps no empty minute list); anything else is its values in
//   ascending order, weekdays 1 Monday to 7 Sunday (cron's 0 and 7 are both 7). The "@" words
//   stand for their fields.
// - Refused: a month field that leaves months out (a task has no month list); a day field and a
//   weekday field that both restrict, where cron runs the line when either matches (it ANDs them
//   only when one begins with "*"; a field that begins with "*" counts as not restricting here
//   only when it holds every value, so that every cron reads the line alike); @reboot; a command
//   that is not one web request; anything cron would not read.
// - The command is read as cron hands it to the shell: "\%" is "%", "\\" is "\", and a "%" on its
//   own ends it (the rest is the command's input, which a web request does not read). The
//   export's own form, a weekday test `case $(date +%u) in 1|5) …;; esac` around the visit, gives
//   the weekday list back.
// - The name is the comment line just above (without its "#"), the export's "第N行 任务 'name'"
//   read back, or else the address's host and path (never a password); "|" becomes "/". It is
//   made unique against the names of existingTaskLines and the tasks before it, letter case
//   ignored, by "-2", "-3", ... after it.
CrontabImport importCrontab(QStringView crontab, const QStringList &existingTaskLines);

// The command as cron hands it to the shell: "\%" gives "%", "\\" gives "\", a backslash before
// anything else stays, and a "%" on its own ends the command.
QString cronCommandText(QStringView command);
