#pragma once

#include "export/export_files.h"

#include <QString>
#include <QStringList>

// The crontab file the export writes.
inline const QString kCrontabFileName = QStringLiteral("chengyu-tasks.crontab");

// A command for a crontab line: "%" (which cron turns into a new line and the start of the
// command's input) written "\%". The command's backslashes stand only inside single quotes, where
// an empty pair of quotes is put between a backslash and a "%" so that cron does not take the
// backslash as the escape of a following "\%".
QString cronEscapeCommand(const QString &shellCommand);

// One crontab file: a comment naming each task, then its line; a task whose lists cron cannot
// hold, or whose line would exceed what cron reads, becomes a comment with the reason.
ExportResult exportToCrontab(const QStringList &taskLines);
