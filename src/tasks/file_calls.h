#pragma once

#include "core/app_error.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <sys/stat.h>

// Plain file calls under the task file's load and save (and its journalled rewrite), with the
// program's error texts. Paths are named relative to the working directory at each access;
// messages give full paths.

QString fullPath(const QString &path);
// The system's text for an error number, e.g. "Permission denied".
QString systemReason(int error);
// "Cannot <action> file \"<full path>\". <reason>"
AppError fileError(QStringView action, const QString &path, const QString &reason);

// The reason given for a name that does not lead to a regular file, by the kind of file of
// mode (st_mode): "Is a directory", "Is a FIFO, not a regular file", "Is a socket, not a
// regular file", "Is a device, not a regular file", otherwise "Not a regular file". Every
// message about a task file that is something else than a file says it with these words.
QString notRegularFileReason(mode_t mode);

// rename(2) that never replaces: 0, or the error number (EEXIST when to is taken). On a file
// system without "no replace" (NFS) it looks first, then renames.
int renameNoReplace(const QByteArray &from, const QByteArray &to);

// Writes all of bytes from the file offset on: 0, or the system's error number. A short
// write (the disk filling up) is followed by another, which then tells why.
int writeAll(int fd, QByteArrayView bytes);
// Reads from the file offset to the end into bytes: 0, or the system's error number.
int readAll(int fd, QByteArray &bytes);

// The bytes of the regular file at path (symbolic links followed). Something else under that
// name (a folder, a FIFO, a device, a socket) is refused without being opened blocking: a FIFO
// would wait for a writer for ever. Raises "Cannot open file ..." (with notRegularFileReason
// for what is not a regular file) and "Cannot read file ...". status, when given, receives the
// file's owner, permissions and so on.
QByteArray readRegularFile(const QString &path, struct stat *status = nullptr);
