#pragma once

#include <QString>
#include <QtGlobal>

// One run of a task as the run records keep it: a scheduled or manual visit, or a minute in
// which a due task was never tested (missed).
struct RunRecord {
    // Stored as these numbers: never renumber.
    enum class Trigger { Schedule = 0, Manual = 1 };
    enum class Outcome { Success = 0, HttpFailure = 1, NetworkFailure = 2, Cancelled = 3, Missed = 4 };

    QString taskName;
    Trigger trigger = Trigger::Schedule;
    QString plannedMinute; // the minute stamp yyyy-mm-dd-hh-nn the run belongs to
    qint64 startedUtcMs = 0;
    qint64 durationMs = 0;
    Outcome outcome = Outcome::Success;
    int statusCode = 0; // 0 when no answer arrived
    QString statusLine;
    qint64 bytesReceived = 0; // the last answer's body bytes (VisitResult::bodyBytes)
    int redirects = 0;
    QString finalAddress; // password masked (maskedAddress), cleaned (shownPeerText)
    // The failure line's text exactly as the log view showed it; for a missed run, its reason.
    QString message;
    // Not stored; for the operator's notice of a missed run. The first row of a stretch of one
    // task's missed minutes carries the stretch's count (also the minutes past the row cap,
    // which get no row) and the stamp of its last minute; every other row 0 and empty.
    qint64 missedInGap = 0;
    QString lastMissedMinute;
};

// Where runs go. Called on the worker's or a manual run's own thread; never raises and never
// waits long, so a fault in the records never touches a run or the log view.
class RunRecorder {
public:
    virtual ~RunRecorder() = default;
    virtual void record(const RunRecord &run) = 0;
};
