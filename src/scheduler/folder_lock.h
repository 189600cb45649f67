#pragma once

#include "core/unique_fd.h"

#include <QString>

// Beside task.txt: the file whose lock says that a scheduler runs the tasks of this folder.
inline const QString kFolderLockFileName = QStringLiteral("task.txt.lock");

// One scheduler per folder. Two schedulers polling one task.txt would each keep their own
// register and run every task twice, so a scheduler holds exclusive locks (flock) while it has
// a worker. The window's scheduler takes them at Start, the headless service at its start.
//
// What is locked: task.txt.lock in the working directory (created when missing, never
// deleted: a copy that had opened the deleted file and one that made a new file would both
// hold "the" lock), the folder itself, and task.txt when it is there. Each is taken that can
// be opened for reading, which is all flock needs, so a copy that may not create the lock file
// (a folder of another user, read-only) still locks the folder, and one that may not even
// read the folder (mode 0711) locks task.txt. Two copies exclude each other as soon as they
// can both open one of the three; only where none can be opened (no lock file, an unreadable
// folder, no task.txt) does a Start go on without a lock, as the program did before the lock
// existed.
//
// flock, not POSIX record locks (fcntl): a record lock belongs to the process and goes with
// the first close of any descriptor of the file, so the task file's own loads and saves in
// this process would drop it. An flock belongs to the open file: it lasts until this object
// lets go of it, whatever else opens or closes the same file. Two FolderLock objects therefore
// exclude each other even within one process, and the kernel lets go when the process ends
// however it ends, so a crashed copy never blocks a folder. A save that replaces task.txt by a
// new file leaves its lock on the old one; the lock file and the folder keep theirs.
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // Takes the locks of the lock file at path (created with mode 0644 when missing), of its
    // folder, and of the task file it is named after (path without ".lock"), without waiting.
    // True when at least one is held (also when they already were). Raises AppError with a
    // Chinese text naming what another holder has locked (nothing held then). False when none
    // can be had.
    bool acquire(const QString &path = kFolderLockFileName);

    // Lets go of the locks; the lock file stays. Nothing when none is held.
    void release();

    bool isHeld() const { return m_lockFile.isOpen() || m_folder.isOpen() || m_taskFile.isOpen(); }

private:
    UniqueFd m_lockFile;
    UniqueFd m_folder;
    UniqueFd m_taskFile;
};
