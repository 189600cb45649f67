#pragma once

#include <optional>

// Whether the desktop has a notification area that shows tray icons. Many Linux desktops
// have none (GNOME without an extension), and a window hidden to a tray that does not exist
// could never be brought back.
bool isSystemTrayAvailable();

// Tests: pretend there is (true) or is not (false) a notification area; nullopt asks the
// desktop again.
void setSystemTrayAvailableForTesting(std::optional<bool> available);
