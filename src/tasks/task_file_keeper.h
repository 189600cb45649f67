#pragma once

#include "tasks/task_file.h"
#include "tasks/task_file_io.h"

#include <QString>
#include <QStringList>

// Why a write set the task file on disk aside before it replaced it.
enum class TaskFileKept {
    Nothing,
    // The start-up load failed (its error box named the file then).
    LoadFailed,
    // The file is not one the program read or wrote: it does not load now.
    ChangedOnDisk,
};

class TaskFileWrite;

// The program's hold on its task file from the start-up load on, so that no write replaces
// tasks the program never held.
//
// A task.txt that fails to load at start-up leaves the list empty, and the editor's next save
// would replace every task the file held. So the keeper remembers that the load failed, and
// the first write after it keeps the file aside, renamed beside itself to "<name>.unreadable"
// (".unreadable.2", ".3", ... when taken). So does any write while the file does not load. An
// empty list alone (the last task deleted, a write refused) never sets a file aside.
class TaskFileKeeper {
public:
    explicit TaskFileKeeper(QString path = kTaskFileName);

    // The start-up load: as LoadTaskFile when the file exists (nothing when it does not),
    // raising as it does. Forgets what came before.
    void load(QStringList &list);

    // Before a write: call it after the operation's own checks have passed and before the list
    // changes, then commit the changed list. When the file is to be kept, it gets its second
    // name here; should that fail, AppError "Cannot rename file \"<full path>\" to \"<full
    // path>\". <reason>" is raised and nothing has changed. The aside lasts only together with
    // a write that succeeds: a failed commit, or a write never committed, takes it back.
    [[nodiscard]] TaskFileWrite prepareWrite();

private:
    friend class TaskFileWrite;

    QString m_path;
    // Set by a start-up load that did not take the file in, until a write has replaced it.
    TaskFileKept m_keepFirst = TaskFileKept::Nothing;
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

private:
    friend class TaskFileKeeper;
    TaskFileWrite(TaskFileKeeper &keeper, Aside aside, TaskFileKept kept);
    void takeBack();

    TaskFileKeeper *m_keeper;
    Aside m_aside;
    TaskFileKept m_kept;
    bool m_pending = true;
};
