#include "gui/process_values.h"

QStringList TaskLines;
TaskFileKeeper TaskFile;
LastRunRegister LastRunStamps;
std::atomic<bool> RunFlag {false};
int EditMode = kEditModeNone;
QString EditedTaskName;
