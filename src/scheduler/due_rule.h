#pragma once

#include "core/clock.h"

#include <QStringView>

// Whether a task line is due in the current local minute. The line's lists are tested in the
// order day of month, weekday, hour, minute (TaskField::kDays down to kMinutes); an empty list
// matches any value, a non-empty one must hold the current value, and the first list that fails
// decides.
// Within a list the elements are compared first to last and the first match ends the scan.
// Each compared day, hour and minute element gets a fresh clock reading taken before it is
// converted, so one call can straddle a change of minute; the weekday list reads the date once.
// A line whose enabled field is exactly kDisabledText ("否") is never due, and one that ends
// before its enabled field (fewer than seven fields) is not a task and is never due; neither
// reads the clock nor converts anything.
// An element that must be converted and is not an integer raises AppError
// "'<element>' is not a valid integer value".
bool IsTaskDue(QStringView line, const Clock &clock = systemClock());
