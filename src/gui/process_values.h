#pragma once

#include "scheduler/last_run_stamps.h"
#include "tasks/task_file_keeper.h"

#include <QString>
#include <QStringList>

#include <atomic>

// The values the main window's handlers share for the life of the process. They are used
// on the UI thread, except that the scheduler worker reads RunFlag and uses LastRunStamps;
// functions below app/ take them as parameters.
extern QStringList TaskLines;
// What TaskLines came from: the start-up load and every write of the task file go through it.
extern TaskFileKeeper TaskFile;
extern LastRunRegister LastRunStamps;
extern std::atomic<bool> RunFlag;
extern int EditMode; // one of the kEditMode values below
extern QString EditedTaskName;

// What Save does with the editor's values.
constexpr int kEditModeNone = 0; // neither New nor a row selection yet: Save only shows the log page
constexpr int kEditModeNew = 1; // after New: Save appends a task
constexpr int kEditModeEdit = 2; // after a row selection: Save replaces the task named EditedTaskName
