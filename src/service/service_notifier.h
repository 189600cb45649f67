#pragma once

// Tells the service manager how a headless service is doing (systemd's Type=notify): one
// state such as "READY=1", "STOPPING=1" or "WATCHDOG=1". Nothing happens when the program was
// not started by a manager that listens (no NOTIFY_SOCKET). Any thread.
void notifyServiceManager(const char *state);
