#pragma once

#include "tasks/task_file.h"

#include <QString>

#include <optional>

// What SIGHUP reads before the running list is given up for the file's: a reload that cannot
// read the whole file keeps the list it has. An editor may be writing task.txt in place right
// then, so the file is read twice, a moment apart, and taken only when both reads agree, it
// loaded whole (no NUL, nothing undecodable) and it ends with a line end, as every line the
// window writes does: a file cut off in the middle of a line does not.

// One read of the task file; never raises.
struct ReloadRead {
    std::optional<TaskFileContent> content; // nothing when the file could not be read
    QString error; // why not
};
ReloadRead readForReload(const QString &path = kTaskFileName);

// Why the second of two reads cannot take the running list's place, or nothing when it can.
std::optional<QString> reloadRefusal(const ReloadRead &first, const ReloadRead &second);

// The line on standard output for a refused reload.
QString refusedReloadLine(const QString &reason);
