#include "app/process_values.h"

QStringList TaskLines;
LastRunRegister LastRunStamps;
std::atomic<bool> RunFlag {false};
int EditMode = kEditModeNone;
QString EditedTaskName;
