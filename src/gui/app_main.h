#pragma once

class QApplication;

// The main sequence after the application object exists: names, style "Light", application
// title, the main window Form3 with its FormCreate, then the message loop until the window is
// closed. Returns the process's exit code, 0.
int runMainSequence(QApplication &app);
