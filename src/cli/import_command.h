#pragma once

#include "service/exit_codes.h"

#include <QString>
#include <QTextStream>

// The exit codes of --import.
namespace ImportExit {
inline constexpr int kDone = ExitCode::kSuccess; // every task line of the crontab imported (or none to import)
inline constexpr int kSkipped = ExitCode::kProblems; // some lines not imported (listed with the reason)
inline constexpr int kNoInput = ExitCode::kNoInput; // the crontab or the task file cannot be read
inline constexpr int kCannotWrite = ExitCode::kCannotCreate; // the task file cannot be written, or changed meanwhile
} // namespace ImportExit

// What --import was asked for.
struct ImportRequest {
    QString crontabPath; // "-": standard input
    QString taskFilePath;
    bool dryRun = false;
};

// --import crontab: the task lines of the crontab (interchange/crontab_import.h) are appended to
// the task file through its keeper, after the lines it holds, which stay as they are; the file is
// replaced whole and at once, as the window saves it. Each appended line goes to `out`; each
// crontab line not imported goes to `errors` as "第N行：reason". With dryRun the lines go to `out`
// and nothing is written. The file is not written when its load did not take in all it holds, or
// when another program changed it between the load and the write. Returns an ImportExit code.
int runImportCommand(const ImportRequest &request, QTextStream &out, QTextStream &errors);
