#pragma once

#include "scheduler/visit_limits.h"
#include "settings/app_settings.h"

// The visit limits of the settings' values.
VisitLimits visitLimitsOf(const AppSettings &values);

// The limits the real scheduler's workers (as each Start begins) and run now use from now on:
// set at start-up from the settings file, and again when the operator saves the settings. Any
// thread.
void useVisitLimits(const VisitLimits &limits);
VisitLimits visitLimitsInUse();
