#pragma once

#include <QString>

#include <functional>

// The message of the AppError that step raises; empty when it raises none.
QString errorOf(const std::function<void()> &step);

// Runs step where file permissions apply and returns the text it gives. Root may write any
// file, so as root step runs in a child process that has dropped to the unprivileged user
// "nobody" and its text comes back through a pipe; otherwise it runs here.
QString runUnprivileged(const std::function<QString()> &step);
