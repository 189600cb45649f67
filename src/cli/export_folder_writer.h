#pragma once

#include "interchange/export_files.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <mutex>
#include <thread>

// What an ExportFolderWriter did.
struct ExportFolderWrite {
    // The files in place, each whole, in the order given; replaced[i] tells whether written[i]
    // took the place of a file of that name.
    QStringList written;
    QList<bool> replaced;
    // The files of an earlier export removed, in the order of their names.
    QStringList removed;
    // The message line when it stopped early (the folder or a file could not be written);
    // empty when every file is in place.
    QString failure;
};

// Writes an export's files into the folder `folder` (an absolute path) on a thread of its own,
// in the order they are added, while the export is still making the later ones: making them
// and creating thousands of files each take their own core. A file is never left under its
// name half-written, whatever fails:
// - a folder that does not exist yet is filled as a hidden folder beside it and renamed into
//   place at the end, so it appears with every file or not at all (a hidden
//   ".<name>.chengyu-export-<pid>" stays only when the program is killed meanwhile);
// - in a folder that exists, each file is written in place in turn, a file of the same name
//   replaced as before (its mode, owner and links kept); a file that fails part-way is emptied
//   and removed, the files before it stay, each whole, and the rest are not written. Once every
//   file is written, each regular file that starts with `mark` (exportFileMark) and was not
//   written now is removed: what an earlier export made for a task that is gone, disabled or
//   renamed. Files without the mark are never touched.
// The folder's path keeps its bytes (core/file_name_codec.h).
// No fsync: the files can be made again from task.txt, and a flush per file would cost more
// than all the rest (see scripts/bench_export.sh).
class ExportFolderWriter {
public:
    ExportFolderWriter(const QString &folder, const QString &mark);
    // Waits for the thread, as finish() does.
    ~ExportFolderWriter();
    ExportFolderWriter(const ExportFolderWriter &) = delete;
    ExportFolderWriter &operator=(const ExportFolderWriter &) = delete;

    // The next file. From one thread, before finish().
    void add(ExportFile &&file);
    // Every file added is written (or a failure stopped it) and the new folder is in place.
    ExportFolderWrite finish();

private:
    void run();

    QString m_folder;
    QByteArray m_mark;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    QList<ExportFile> m_waiting;
    bool m_allAdded = false;
    ExportFolderWrite m_result;
    std::thread m_thread;
};
