#pragma once

#include "core/unique_fd.h"

#include <QByteArray>

#include <sys/types.h>

// The temporary files a save writes before it renames them into place: "<name>.tmp-XXXXXX"
// beside the file they become (six letters or digits), a pattern that belongs to this program
// alone.
//
// A save killed before its rename leaves its temporary file behind, and nothing else would
// ever remove it. So each file is locked (flock, exclusive) from the moment it is created
// until it has been renamed or removed, and the next save removes every file of the pattern
// that nobody holds locked: a live save's file is locked, a dead one's lock went with its
// process. The lock rather than a process id in the name: a lock cannot outlive its holder,
// while a process id may since belong to another process, or to a process on another host
// that shares the folder.
struct SaveTempFile {
    UniqueFd fd; // open for writing
    // A second descriptor of the same open file: its lock lasts after fd's close, whose error
    // the caller reports, until the file has its final name.
    UniqueFd lock;
    QByteArray name;
};

// Creates a new temporary file for finalName exclusively with mode (as open(2) takes it, so
// the umask applies), locked. A file whose lock a cleaner took first, which it is about to
// remove, is given up for another name. fd is not open when the file cannot be made; errno
// then tells why. A file system without flock gives an unlocked file, which no cleaner
// removes.
SaveTempFile createSaveTempFile(const QByteArray &finalName, mode_t mode);

// Removes the temporary files of finalName's pattern that no live process holds locked.
// Best effort: a file that cannot be opened (another user's), locked or removed stays.
void removeStaleSaveTempFiles(const QByteArray &finalName);

// Whether fileName (without its folder) is a temporary file name of finalName's pattern.
bool isSaveTempFileName(const QByteArray &fileName, const QByteArray &finalName);
