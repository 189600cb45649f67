#pragma once

#include <QIcon>

// The program's icon (our own drawing, 64 x 64, 32 bits per pixel): window, taskbar and tray.
QIcon applicationIcon();
