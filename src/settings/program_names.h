#pragma once

#include <QString>

// The program's name as the system knows it: the application and desktop-file name, the
// settings file (~/.config/chengyu-tasks/chengyu-tasks.conf) and the shared-data folder.
inline const QString kProgramName = QStringLiteral("chengyu-tasks");

// The main window's caption while no task runs.
inline const QString kWindowCaption = QStringLiteral("澄屿定时执行计划任务");

// The application title: the caption of every message box, and the title of the alerts the
// channels send.
inline const QString kApplicationTitle = QStringLiteral("澄屿计划任务");
