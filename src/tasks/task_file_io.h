#pragma once

#include "tasks/file_calls.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <sys/stat.h>

// The task file's save steps: rewrite, replace, set aside. Paths are named relative to the
// working directory at each access; messages give full paths.

// Replaces the content of the file that path leads to (symbolic links followed) with bytes,
// as SaveTaskFile in task_file.h describes. Temporary files that earlier saves of it left
// behind when they were killed go first (tasks/save_temp_file.h).
void rewriteFile(const QByteArray &bytes, const QString &path);

// Puts a new file holding bytes under the name path, replacing whatever stands there (a file
// the caller has set aside, a symbolic link, a FIFO, nothing): atomically, with the default
// permissions of a new file. Raises as rewriteFile, and removes stale temporary files as it does.
void replaceName(const QByteArray &bytes, const QString &path);

// A file kept beside the task file for a write that is about to replace it: under a second
// name, or as a copy.
struct Aside {
    enum class Method { None, Link, Rename, Copy };
    Method method = Method::None;
    QString path; // as named, relative or full like the task file's name
};

// The first free name of "<path><suffix>", "<path><suffix>.2", ".3", ...: no kept file is
// ever replaced.
//
// setAsideByName gives the file at path that name: a hard link, so that the file keeps its
// name until the new one replaces it; where hard links are refused (a file system without
// them, a file of another user under protected_hardlinks, a folder) the file is renamed, and
// undoAside renames it back. Raises "Cannot rename file \"<full path>\" to \"<full path>\".
// <reason>" with nothing changed.
Aside setAsideByName(const QString &path, const QString &suffix);

// Writes bytes, read from the file at path, to a new file under that name, with the owner and
// permissions of status (the file's). Raises "Cannot create file ..." or "Cannot write file
// ..." naming the new file, which is then removed.
Aside setAsideByCopy(const QString &path, const QString &suffix, const QByteArray &bytes, const struct stat &status);

// Takes an aside back after the write it went with failed: the second name is removed, or the
// renamed file gets its name back. Best effort: a file that cannot be moved back stays under
// its kept name, whole.
void undoAside(const Aside &aside, const QString &path);
