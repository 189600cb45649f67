#pragma once

#include "tasks/task_file.h"

#include <QString>

// Reads the task file as the worker does (readTaskFile), raising as it does, but a path that is
// no regular file and no folder (a FIFO, a device, a socket) is named for what it is,
// "Cannot open file "<full path>". 不是普通文件，而是命名管道（FIFO）", rather than by the
// system's "Invalid argument". For the command line and the headless service.
TaskFileContent readCommandTaskFile(const QString &path = kTaskFileName);
