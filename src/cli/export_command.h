#pragma once

#include <QString>
#include <QTextStream>

// The exit codes of --export.
namespace ExportExit {
inline constexpr int kDone = 0; // every enabled task exported
inline constexpr int kSkipped = 1; // files written, but some tasks could not be exported (listed)
inline constexpr int kUsage = 64; // unknown export target
inline constexpr int kNoInput = 66; // the task file cannot be read
inline constexpr int kCannotWrite = 73; // the output folder or a file in it cannot be written
} // namespace ExportExit

// --export <kind> --dir DIR --out DIR: writes the export of the task file at taskFilePath
// ("systemd", "crontab" or "kubernetes") into outDir, the working directory when empty; the
// folder is made when missing, whole or not at all (see writeExportFolder). An existing file of
// the same name is replaced, and the message for it says so ("已覆盖"), as every written file
// gets a line ("已写入"); a file that cannot be written ends it with a message. Tasks that
// cannot be exported are listed with their reasons. Returns an ExportExit code.
int runExportCommand(const QString &kind, const QString &taskFilePath, const QString &outDir, QTextStream &messages);
