#pragma once

#include <QString>
#include <QTextStream>

// The exit codes of --export.
namespace ExportExit {
inline constexpr int kDone = 0; // every enabled task exported
inline constexpr int kSkipped = 1; // files written, but some tasks could not be exported (listed)
inline constexpr int kUsage = 64; // unknown export target, or no IANA zone name for the CronJobs
inline constexpr int kNoInput = 66; // the task file cannot be read
inline constexpr int kCannotWrite = 73; // the output folder or a file in it cannot be written or removed
} // namespace ExportExit

// What --export was asked for.
struct ExportRequest {
    QString kind; // "systemd", "crontab" or "kubernetes"
    QString taskFilePath;
    QString outDir; // the output folder; empty: the working directory
    QString timeZone; // --time-zone for the CronJobs; empty: the machine's (machineZoneName)
};

// --export: writes the export of the task file into the output folder, which is made when missing,
// whole or not at all (see ExportFolderWriter). Each line that --check refuses is not exported but
// listed with --check's words; the files of an earlier export of the kind that this one does not
// make again are removed. What was done goes to `out`, one line a file: "已写入 <path>", "已覆盖
// <path>" for a file that took the place of one of that name, "已删除 <path>". What went wrong
// goes to `errors`: the tasks not exported, each with its reason, and a failure that ends the
// export. Returns an ExportExit code.
int runExportCommand(const ExportRequest &request, QTextStream &out, QTextStream &errors);
