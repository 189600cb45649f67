#pragma once

#include <functional>

// Runs one window handler. An error that leaves it (AppError or any other) ends it and is
// shown in the error box; whatever the handler changed before stays as it is.
void runGuarded(const std::function<void()> &handler);
