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
// flushed to disk and renamed over it with the old file's owner, group and permissions, so a
// crash or a full disk never leaves half a task list. A symbolic link stays and the file it
// leads to is replaced; other hard links keep the old content. An existing file that cannot be
// opened for writing (read-only, no rights, a folder) fails as a direct rewrite would, and
// stays as it was. Where the folder refuses new files, or where the new file could not have
// the old one's owner and group (another user's file, saved by someone who may not give files
// away), a file the operator may read and write is rewritten in place instead, keeping its
// inode, owner, group and permissions, through a journal that lets the next load finish a
// rewrite that was killed part-way (tasks/in_place_rewrite.h).
// Raises AppError "Cannot create file \"<full path>\". <reason>" when the file cannot be
// created, "Cannot write file \"<full path>\". <reason>" when writing or replacing fails; for
// the journal of a rewrite in place the same texts name the journal.
void SaveTaskFile(const QStringList &taskLines, const QString &path = kTaskFileName);

// Replaces the content of list with the lines of the task file. A rewrite in place of the file
// that was killed part-way is finished first (recoverInterruptedRewrite), so the list is a
// whole one. On failure list is left as it was and AppError is raised: "Cannot open file
// \"<full path>\". <reason>" (also for what is not a regular file: a folder, a FIFO, a
// device, which is never opened blocking), "Cannot read file ...", "Cannot write file ..."
// when a torn file cannot be mended or, for a file marked UTF-8 that holds invalid UTF-8,
// "Cannot decode file ...".
void LoadTaskFile(QStringList &list, const QString &path = kTaskFileName);

// What a load of the task file took in.
struct TaskFileContent {
    QStringList lines;
    QByteArray bytes; // the file as it was read
    // False when the lines lack something the file held: text from a NUL on, or what
    // decodeTaskFileText reports as lost. A save of the lines would not give it back.
    bool whole = true;
};

// Reads the task file as LoadTaskFile does, raising as it does.
TaskFileContent readTaskFile(const QString &path = kTaskFileName);

// The bytes SaveTaskFile writes for taskLines.
QByteArray encodeTaskFile(const QStringList &taskLines);

// The text of a task file, decoded by its byte-order mark: EF BB BF UTF-8, FF FE UTF-16
// little-endian, FE FF UTF-16 big-endian (the mark skipped), otherwise the whole content in
// the locale's code page. Nothing when the UTF-8 after its mark is not valid UTF-8. lossy, when
// given, tells whether the text lost anything that a save cannot give back: bytes of the code
// page without a character (now U+FFFD), the odd last byte of UTF-16, an unpaired surrogate.
std::optional<QString> decodeTaskFileText(QByteArrayView bytes, bool *lossy = nullptr);

// The lines of a task file's text: a line ends at CR LF, CR or LF (LF then CR is two ends);
// text after the last end is a line only if not empty; a NUL ends the text.
QStringList splitTaskFileLines(QStringView text);
