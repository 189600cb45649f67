#include "ui/system_tray.h"

#include <QSystemTrayIcon>

namespace {

std::optional<bool> g_override; // UI thread only

} // namespace

bool isSystemTrayAvailable()
{
    return g_override.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void setSystemTrayAvailableForTesting(std::optional<bool> available)
{
    g_override = available;
}
