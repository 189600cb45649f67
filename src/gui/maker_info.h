#pragma once

#include <QString>
#include <QUrl>

// The maker's contact line shown at the top of the window.
QString contactLine();

// Where "使用教程？" leads: the "tutorialUrl" setting when the operator has set one (a web
// address or a file path, in ~/.config/chengyu-tasks/chengyu-tasks.conf), otherwise the
// Chinese usage page shipped with the program.
QUrl tutorialPageUrl();

// The shipped usage page: installed under share/chengyu-tasks/ beside the program's bin/
// folder, or next to the program in a build tree.
QString shippedTutorialPath();
