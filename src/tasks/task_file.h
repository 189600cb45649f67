#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The task file, named relative to the working directory at each access.
inline const QString kTaskFileName = QStringLiteral("task.txt");

// Writes taskLines as the task file: EF BB BF, then each line as UTF-8 followed by CR LF.
// The file is replaced atomically: the bytes go to a temporary file beside it, which is
// flushed to disk and renamed over it with the old file's owner, group (where the system
// allows) and permissions, so a crash or a full disk never leaves half a task list. A symbolic
// link stays and the file it leads to is replaced; other hard links keep the old content.
// An existing file that cannot be opened for writing (read-only, no rights, a folder) fails
// as a direct rewrite would, and stays as it was. In a folder that refuses new files, a file
// the operator may write is rewritten in place once the space for its new content has been
// reserved (a full disk fails first, the old content intact).
// Raises AppError "Cannot create file \"<full path>\". <reason>" when the file cannot be
// created, "Cannot write file \"<full path>\". <reason>" when writing or replacing fails.
void SaveTaskFile(const QStringList &taskLines, const QString &path = kTaskFileName);

// Replaces the content of list with the lines of the task file. On failure list is left as
// it was and AppError is raised: "Cannot open file \"<full path>\". <reason>" (also for what
// is not a regular file: a folder, a FIFO, a device, which is never opened blocking),
// "Cannot read file ..." or, for a file marked UTF-8 that holds invalid UTF-8, "Cannot decode
// file ...".
void LoadTaskFile(QStringList &list, const QString &path = kTaskFileName);

// The bytes SaveTaskFile writes for taskLines.
QByteArray encodeTaskFile(const QStringList &taskLines);

// The text of a task file, decoded by its byte-order mark: EF BB BF UTF-8, FF FE UTF-16
// little-endian, FE FF UTF-16 big-endian (the mark skipped), otherwise the whole content in
// the locale's code page. Nothing when the UTF-8 after its mark is not valid UTF-8.
std::optional<QString> decodeTaskFileText(QByteArrayView bytes);

// The lines of a task file's text: a line ends at CR LF, CR or LF (LF then CR is two ends);
// text after the last end is a line only if not empty; a NUL ends the text.
QStringList splitTaskFileLines(QStringView text);

// Keeps a task file that the program never loaded from being replaced.
//
// A task.txt that exists but fails to load at start-up leaves TaskLines empty; the editor's
// next SaveTaskFile would then replace every task the operator had with the new list. So the
// editor calls this in each operation that changes TaskLines (Save of a new task, Save of an
// edited task, Delete): after the operation's own checks have passed and before TaskLines is
// changed, passing TaskLines as it stands then.
//
// When the file exists and either does not load now, or loads lines although heldLines is
// empty (the start-up load failed and the cause has gone since), the file is renamed beside
// itself to "<name>.unreadable" ("<name>.unreadable.2", ".3", ... when that is taken) and kept
// as it is; the SaveTaskFile that follows then writes a new file. Returns the full path of the
// kept file, or the empty text when nothing was moved (the usual case). When the file cannot
// be moved it raises AppError "Cannot rename file \"<full path>\" to \"<full path>\". <reason>"
// and nothing has changed: the editor ends its operation there, as after a failed save.
QString keepUnloadedTaskFile(const QStringList &heldLines, const QString &path = kTaskFileName);
