#pragma once

#include "interchange/export_files.h"

#include <QString>
#include <QStringList>

// The crontab file the export writes.
inline const QString kCrontabFileName = QStringLiteral("chengyu-tasks.crontab");

// A command for a crontab line, which cron reads before the shell does: it turns "\\" into "\" and
// "\%" into "%", and a "%" on its own ends the command (the rest becomes its input). So every "\"
// is written "\\" and every "%" "\%"; cron then hands the shell the command exactly.
QString cronEscapeCommand(const QString &shellCommand);

// One crontab file: a comment naming each task, then its line; a task whose lists cron cannot
// hold, whose line would exceed what cron reads, or that is refused (readExportTasks), becomes a
// comment with the reason.
ExportResult exportToCrontab(const QStringList &taskLines, const LineRefusals &refused = {});
