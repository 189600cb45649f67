#pragma once

#include <QString>
#include <QStringList>

// --next: the text that lists each task's next `count` runs from the minute holding fromUtcMs,
// as the worker would meet them (nextRunsOfAll). One line per run, "<name>\t<time>", the time
// the local minute as ISO 8601 with its offset from UTC ("2026-03-29T03:00:00+02:00"); a task
// that never runs has one line "<name>\tnever\t<reason>". Blank lines are left out.
QString listNextRuns(const QStringList &lines, qint64 fromUtcMs, int count);
