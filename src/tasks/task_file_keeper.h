#pragma once

#include "core/content_digest.h"
#include "tasks/task_file.h"
#include "tasks/task_file_io.h"

#include <QString>
#include <QStringList>

#include <optional>

// Why a write set the task file on disk aside before it replaced it.
enum class TaskFileKept {
    Nothing,
    // The start-up load failed (its error box named the file then).
    LoadFailed,
    // The start-up load dropped or replaced content without an error: text after a NUL, bytes
    // the code page has no character for.
    LoadDroppedContent,
    // The file is not what the program last read or wrote there: another program or a hand
    // edit changed it (it may not even load now).
    ChangedOnDisk,
    // Something else than a regular file (a FIFO, a folder, a device, a socket) now stands
    // under the name, where the program last read or wrote a file.
    NotARegularFile,
};

class TaskFileWrite;

// The program's hold on its task file from the start-up load on, so that no write replaces
// tasks the program never held.
//
// A task.txt that fails to load at start-up leaves the list empty, and the editor's next save
// would replace every task the file held. So the keeper remembers that the load failed, and
// the first write after it keeps the file aside, under the name "<name>.unreadable" beside it
// (".unreadable.2", ".3", ... when taken). So does any write while the file does not load, and
// any write that finds something else than a regular file under the name (a FIFO put there
// since), which is told apart from a changed file. A load that dropped or replaced content
// (text after a NUL, bytes without a character) counts as a failed one here, though its lines
// are shown and written as loaded. An empty list alone (the last task deleted, a write refused)
// never sets a file aside.
//
// The list is never loaded again, so a change that another program (a second copy of this
// one, an editor) made to the file would be lost to the next write. So the keeper also
// remembers the content it last read or wrote, and before each write compares the file on
// disk with it: a file that differs is first copied to "<name>.changed" (".changed.2", ...
// never replacing one), with its owner and permissions. The bytes decide, not size, time stamps
// or inode: a time stamp has the granularity of the kernel's clock tick and an inode number is
// reused, while a touch or a chmod changes no task. A 128-bit digest of the bytes is kept
// rather than the bytes themselves (core/content_digest.h): it costs no more time than a copy,
// and a long task list's file no longer stays in memory twice, as bytes and as lines.
class TaskFileKeeper {
public:
    explicit TaskFileKeeper(QString path = kTaskFileName);

    // The start-up load: as LoadTaskFile when the file exists (nothing when it does not),
    // raising as it does. Forgets what came before.
    void load(QStringList &list);

    // Before a write: call it after the operation's own checks have passed and before the list
    // changes, then commit the changed list. When the file is to be kept, it gets its second
    // name or its copy here; should that fail, AppError is raised ("Cannot rename file \"<full
    // path>\" to \"<full path>\". <reason>", or "Cannot create file ..." and "Cannot write
    // file ..." naming the copy) and nothing has changed. The aside lasts only together with a
    // write that succeeds: a failed commit, or a write never committed, takes it back.
    //
    // A change made between this look and the commit's rename is still lost: the look
    // narrows that window, it does not close it. A rewrite of the file that was killed
    // part-way is finished first (recoverInterruptedRewrite), raising as it does.
    [[nodiscard]] TaskFileWrite prepareWrite();

private:
    friend class TaskFileWrite;

    QString m_path;
    // Set by a start-up load that did not take the file in, until a write has replaced it.
    TaskFileKept m_keepFirst = TaskFileKept::Nothing;
    // The digest of the content last read or written; none while the program knows of no file.
    std::optional<ContentDigest> m_knownDigest;
};

// One write of the task file, prepared by TaskFileKeeper::prepareWrite.
class TaskFileWrite {
public:
    TaskFileWrite(TaskFileWrite &&other) noexcept;
    TaskFileWrite &operator=(TaskFileWrite &&) = delete;
    TaskFileWrite(const TaskFileWrite &) = delete;
    TaskFileWrite &operator=(const TaskFileWrite &) = delete;
    // Takes the aside back unless the write was committed.
    ~TaskFileWrite();

    // Writes taskLines as SaveTaskFile does and raises as it does; once only. After an aside the
    // file is a new one in place of the kept one (default permissions, no link followed). When
    // the write fails, the aside is taken back and kept() is Nothing again.
    void commit(const QStringList &taskLines);

    TaskFileKept kept() const { return m_kept; }
    // The full path of the kept file, or the empty text when nothing was kept.
    QString keptPath() const;
    // For NotARegularFile, what kind of thing it was, in the window's words ("命名管道" for a
    // FIFO, "文件夹", "设备文件", "套接字"); otherwise empty.
    QString keptKind() const { return m_keptKind; }

private:
    friend class TaskFileKeeper;
    TaskFileWrite(TaskFileKeeper &keeper, Aside aside, TaskFileKept kept, QString keptKind = QString());
    void takeBack();

    TaskFileKeeper *m_keeper;
    Aside m_aside;
    TaskFileKept m_kept;
    QString m_keptKind;
    bool m_pending = true;
};
