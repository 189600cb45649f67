#pragma once

#include <QPalette>
#include <QString>

// The program's looks, each registered under a name. "Light" is a light palette on
// Qt's Fusion style, so the window looks the same whatever the desktop's theme is.

// Applies the look of that name (letter case ignored) to the whole application. When no
// look has that name, shows "Style '<name>' not found" in the error box, leaves the current
// look alone and returns false. UI thread.
bool TrySetStyle(const QString &name);

// The palette of the "Light" look.
QPalette lightPalette();
