#pragma once

#include "core/app_error.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <sys/stat.h>

// The file-system steps under the task file's load and save, with the program's error texts.
// Paths are named relative to the working directory at each access; messages give full paths.

QString fullPath(const QString &path);
// The system's text for an error number, e.g. "Permission denied".
QString systemReason(int error);
// "Cannot <action> file \"<full path>\". <reason>"
AppError fileError(QStringView action, const QString &path, const QString &reason);

// The bytes of the regular file at path (symbolic links followed). Something else under that
// name (a folder, a FIFO, a device, a socket) is refused without being opened blocking: a FIFO
// would wait for a writer for ever. Raises "Cannot open file ..." ("Is a directory" for a
// folder, "Invalid argument" for the other kinds) and "Cannot read file ...". status, when
// given, receives the file's owner, permissions and so on.
QByteArray readRegularFile(const QString &path, struct stat *status = nullptr);

// Replaces the content of the file that path leads to (symbolic links followed) with bytes,
// as SaveTaskFile in task_file.h describes.
void rewriteFile(const QByteArray &bytes, const QString &path);
