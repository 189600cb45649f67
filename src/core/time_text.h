#pragma once

#include "core/clock.h"

#include <QString>

// "yyyy-mm-dd-hh-nn": the key of the once-per-minute rule; no locale-dependent character.
QString minuteStamp(const LocalTime &time);

// "yyyy-mm-dd hh:nn:ss" for log lines, ":" being the locale's time separator.
QString displayTime(const LocalTime &time);

// "mmdd hh:nn:ss" for trace records, ":" being the locale's time separator.
QString traceTime(const LocalTime &time);

// The user's locale time separator (a colon on the usual settings).
QChar localeTimeSeparator();
