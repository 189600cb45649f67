#pragma once

#include "core/clock.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

class LastRunRegister;

// The minutes in which the worker will run a task, worked out from the due rule and the
// once-per-name-and-minute rule as the worker keeps them, without running anything.
//
// Minutes are the local minutes of the C library's time zone, the zone the worker's clock reads
// (TZ, or /etc/localtime). A local minute that does not exist (the clock is put forward) is never
// run. In a repeated stretch (the clock is put back) the worker tests each local minute twice,
// but its stamp "yyyy-mm-dd-hh-nn" is the same both times: the second one runs only when the
// name ran in another minute in between (a task due at 02:30 runs once; one due every minute runs
// in both passes). The worker is assumed to test every minute (its cycles are 20 s apart) and its
// minutes not to straddle a cycle.

// One minute in which the worker runs the task.
struct PlannedRun {
    qint64 utcMs = 0; // the instant at which the local minute begins
    LocalTime local; // that minute as the worker's clock shows it (seconds zero)
    friend bool operator==(const PlannedRun &, const PlannedRun &) = default;
};

// Why a task never runs.
enum class NeverReason {
    None, // it runs (or runs fewer times than asked within the search)
    NotATask, // fewer than seven fields
    Disabled, // the enabled field is exactly "否"
    ListNeverMatches, // a list holds no value its field can take
    CycleError, // the cycle raises an error whenever it tests the line (or an earlier one)
    NoneWithinSearch, // no minute found within kNextRunsSearchDays
};

struct NextRunsAnswer {
    QList<PlannedRun> runs; // in ascending order, at most the count asked for
    NeverReason never = NeverReason::None; // set when runs is empty
    // Empty when runs is not: the user text, e.g. "不会执行：任务未启用".
    QString reason;
    // The log line the cycle writes in a minute where it raises an error on this line (or on an
    // earlier line, which keeps this one from being tested), exactly as the log view shows it,
    // e.g. "产生错误'x' is not a valid integer value": the first such line met in the search,
    // also when the task does run in other minutes; empty when none was met.
    QString cycleError;
};

// How far ahead a preview looks for runs before it answers NoneWithinSearch.
inline constexpr int kNextRunsSearchDays = 50 * 366;

// The next `count` runs of one task line from the minute holding `fromUtcMs` on (that minute
// included), as though it were the only line with its name and no earlier line raised errors.
// `storedStamp` is what the worker's register holds for the name now (LastRunRegister::lookup):
// a minute with that stamp does not run again.
NextRunsAnswer nextRuns(QStringView line, qint64 fromUtcMs, int count, const QString &storedStamp = QString());

// The next `count` runs of every line of a task file, each exactly as the worker's cycle meets it:
// lines sharing a name (letter case ignored) share their stamp and the first due one runs; a line
// that raises ends the cycle, so the lines after it are not tested in that minute. `stamps` (may
// be null) is the worker's register. One answer per line, in line order; blank lines and other
// non-tasks answer NotATask.
QList<NextRunsAnswer> nextRunsOfAll(
    const QStringList &lines, qint64 fromUtcMs, int count, const LastRunRegister *stamps = nullptr);
