#pragma once

#include "core/clock.h"

#include <QByteArray>
#include <QString>

// "yyyy-mm-dd-hh-nn": the key of the once-per-minute rule; no locale-dependent character.
QString minuteStamp(const LocalTime &time);

// "yyyy-mm-dd hh:nn:ss" for log lines, ":" being the locale's time separator.
QString displayTime(const LocalTime &time);

// "mmdd hh:nn:ss" for trace records, ":" being the locale's time separator.
QString traceTime(const LocalTime &time);

// The user's locale time separator (a colon on the usual settings), read once.
QChar localeTimeSeparator();

// The time separator of the locale named ("" for the user's, from the environment), read now:
// the character after the hour in its time format, decoded in the time locale's own code set.
// A colon when the locale is not there, and when a letter follows the hour ("%H時%M分%S秒" in
// Japanese and Chinese): a word, not a separator.
QChar timeSeparatorOf(const QByteArray &localeName);
