#include "app/service_notifier.h"

#include <systemd/sd-daemon.h>

void notifyServiceManager(const char *state)
{
    // A manager that cannot be told is no reason to stop running tasks: the result is not
    // looked at. The variable stays set, so every later state reaches the same socket.
    sd_notify(0, state);
}
