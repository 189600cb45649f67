#pragma once

#include "records/run_record.h"
#include "records/store_fault.h"

#include <QHash>
#include <QString>

#include <optional>

// What the operator is told about a task, and its text (Chinese).
struct Alert {
    enum class Kind { Failed, StillFailing, Recovered, Missed, RecordsNotSaved, RecordsMovedAside };
    Kind kind;
    QString taskName; // empty for RecordsNotSaved and RecordsMovedAside
    QString text;

    bool operator==(const Alert &) const = default;
};

// Decides from the runs of each task, in the order they end, when to alert:
// - a failure after a success or on a task's first run, once;
// - while it keeps failing, a reminder after each further hour;
// - "恢复" when it succeeds again after a failure the operator was told of;
// - a missed run, or a stretch of them with their count, first and last minute (the first row
//   of the stretch carries them, RunRecord::missedInGap; its other rows say nothing more);
// and never more than one alert per task within an hour, except the recovery, which always
// comes and does not count towards the hour, and a failure after a recovery the operator was
// told of, which always comes too: the last word about a task is never a stale "recovered".
// A cancelled run (the program exits) says nothing.
//
// The alerts of one polling cycle are summed up into one notification by AlertCycle
// (engine/alert_cycle.h).
//
// With alerts off nothing is said, but the runs are still followed, so that turning them on
// later starts from what the tasks really did: a failure that was never said is said at the
// next failure, and no recovery is said for it.
class AlertPolicy {
public:
    static constexpr qint64 kHourMs = qint64 {60} * 60 * 1000;

    // A run or missed minute that has just been recorded; its time is when it ended (the start
    // plus the duration).
    std::optional<Alert> observe(const RunRecord &run, bool alertsEnabled);

    // A fault of the run records has begun (as RunStoreFaultFollower tells it): said with its
    // cause and the rows lost so far, except within an hour of the last one said of the same
    // cause (a disk that fills and frees again and again).
    std::optional<Alert> observeRecordsFault(const RunStoreFault &fault, qint64 nowMs, bool alertsEnabled);
    // A damaged or foreign runs.db was moved aside to keptPath: said each time.
    std::optional<Alert> observeRecordsMovedAside(const QString &keptPath, bool alertsEnabled);

private:
    enum class Health { Unknown, Succeeding, Failing };
    struct TaskState {
        Health health = Health::Unknown;
        qint64 failingSinceMs = 0;
        bool failureSaid = false; // of the failing spell under way
        bool recoverySaid = false; // the last word about the task was its recovery
        std::optional<qint64> lastAlertMs; // the last alert that counts towards the hour
        QString missedToldUntil; // the last minute of the last stretch of missed minutes told
    };

    QHash<QString, TaskState> m_tasks;
    QString m_faultCauseSaid;
    std::optional<qint64> m_faultSaidMs;
};
