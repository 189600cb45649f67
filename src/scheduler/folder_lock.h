#pragma once

#include "core/unique_fd.h"

#include <QString>

// Beside task.txt: the file whose lock says that a scheduler runs the tasks of this folder.
inline const QString kFolderLockFileName = QStringLiteral("task.txt.lock");

// One scheduler per folder. Two schedulers polling one task.txt would each keep their own
// register and run every task twice, so a scheduler holds an exclusive lock (flock) on
// task.txt.lock in the working directory while it has a worker. The window's scheduler takes
// it at Start; a headless service is meant to take the same one.
//
// The lock belongs to the open file, not to the process or a thread: two FolderLock objects
// exclude each other even within one process, and the kernel lets go of it when the process
// ends however it ends, so a crashed copy never blocks a folder. The file is created when
// missing and never deleted: a copy that had opened the deleted file and one that made a new
// file would both hold "the" lock.
class FolderLock {
public:
    FolderLock() = default;
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // Takes the lock of the file at path (created with mode 0644 when missing), without
    // waiting. True when it is held (also when it already was). Raises AppError with a Chinese
    // text naming the file when another holder has it. False when it cannot be had for any
    // other reason, above all a folder that refuses the new file (read-only): the caller then
    // runs without it, as the program did before the lock existed.
    bool acquire(const QString &path = kFolderLockFileName);

    // Lets go of the lock; the file stays. Nothing when it is not held.
    void release();

    bool isHeld() const { return m_fd.isOpen(); }

private:
    UniqueFd m_fd;
};
