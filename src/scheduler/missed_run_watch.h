#pragma once

#include "core/clock.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <vector>

class LastRunRegister;
class RunRecorder;
class RunTimes;

// The reasons of a missed run, as the records show them.
namespace MissedReason {
inline const QString kAsleep = QStringLiteral("电脑休眠或程序停顿"); // asleep or stalled
inline const QString kLate = QStringLiteral("前面的任务执行过久"); // late behind earlier visits
inline const QString kClockChange = QStringLiteral("系统时钟被调整"); // the clock jumped
} // namespace MissedReason

// Finds, for one worker, the minutes in which a task line was due but the worker never ran it,
// and records each as a Missed run. Nothing runs in its place. While the worker runs, every
// (task, minute) in which the task was due gets one row: its run, or a missed row.
//
// A cycle tests its lines in runs between visits ("stretches"). The watch reads the clocks at
// each stretch's start and end (the cycle's start and end, before and after each visit), so it
// knows for every line the window in which it was last tested. A line tested in minute A and
// next in minute B was never tested in the minutes strictly between the minute of the end of
// A's stretch and the minute of the start of B's: each such minute in which the worker would
// have run it (scanMissedRuns: the due rule, shared names, the stamps, daylight saving) is
// missed, and recorded as soon as the stretch of B's test closes. Bounding by the stretch ends
// never calls a tested minute missed; a cycle with no visit costs two readings and a comparison.
//
// The worker's first cycle counts as following a test just before the minute it began in: a
// line first tested minutes later (behind slow visits) missed the minutes from that one on,
// unless its name ran in it before this worker (the register says so). A line tested while its
// name's earlier visit was still in flight (parallel visits, busy()) missed that minute unless
// it runs later in it. At a Stop (finish()) the minutes between each line's last test and the
// end of the last cycle are recorded too.
//
// The reason, from the clocks between the two stretches (Δ: the later reading less the earlier):
// - clock change: the UTC clock moved apart from the boot clock (the wall clock was set) or
//   the local wall clock apart from the UTC clock (the zone changed), by more than 2 s;
// - late behind earlier visits: the worker's own visits took at least half of the time;
// - asleep or stalled: otherwise, the time went in a suspend (the boot clock counts it, the
//   steady clock does not) or the process did not get to run.
// A minute lost to a visit of the task still in flight is late behind earlier visits.
//
// The scan is bounded: minutes more than kMissedScanDays before the later test are not looked
// at, and at most kRowsPerLine rows are recorded per line and gap (the first missed minutes: a
// week asleep does not write ten thousand rows for a task due every minute); the last row then
// says how many more were missed and the last of them. The first row of a gap carries the
// gap's count and last minute for the operator's notice (RunRecord::missedInGap). The worker's
// thread only.
class MissedRunWatch {
public:
    static constexpr qint64 kClockSlackMs = 2000;
    static constexpr int kRowsPerLine = 60;

    MissedRunWatch(const Clock &clock, const RunTimes &times);

    // Around one cycle over `lines`: the stretch that holds line `index` ends before its visit
    // and a new one begins after it. The lines, register and recorder outlive the cycle.
    void beginCycle(const QStringList &lines, const LastRunRegister &stamps, RunRecorder &recorder);
    void beforeVisit(qsizetype index);
    void afterVisit(qsizetype index);
    // Line `index`, due in the minute of `stamp`, was not run because a visit of its name is in
    // flight; ran() of that name and minute later in the cycle takes it back.
    void busy(qsizetype index, const QString &name, const QString &stamp);
    void ran(const QString &name, const QString &stamp);
    // Lines [0, reached) were tested in this cycle (a cycle error ends it early). Records every
    // missed minute of them since their test in an earlier cycle. Never raises.
    void endCycle(qsizetype reached);
    // The worker leaves after a Stop: the minutes between each line's last test and the end of
    // the last cycle. Never raises.
    void finish();

private:
    struct Mark {
        LocalTime local;
        qint64 utcMs = 0;
        qint64 steadyMs = 0;
        qint64 bootMs = 0;
        qint64 visitMs = 0; // steady time in this worker's visits before the mark
    };
    struct Stretch {
        qsizetype first = 0; // lines [first, last)
        qsizetype last = 0;
        Mark begin;
        Mark end;
        bool beforeStart = false; // the worker's start: its own minute counts as missed too
    };
    struct Busy {
        qsizetype line = 0;
        QString name;
        QString stamp;
        qint64 minuteUtcMs = 0;
    };

    Mark mark() const;
    void closeStretch(qsizetype last);
    void recordAgainstTested(const Stretch &now);
    QString reasonBetween(const Mark &earlier, const Mark &later) const;
    void recordGap(qsizetype first, qsizetype last, const Mark &earlier, const Mark &later, bool beforeStart);
    void recordBusy(const QString &key, const Busy &busy);
    void recordPastBusy(const QString &currentStamp);

    const Clock &m_clock;
    const RunTimes &m_times;
    const QStringList *m_lines = nullptr;
    const LastRunRegister *m_stamps = nullptr;
    RunRecorder *m_recorder = nullptr;
    qint64 m_visitMs = 0;
    Mark m_visitStart;
    std::vector<Stretch> m_current; // this cycle's, the last one open
    std::vector<Stretch> m_tested; // the latest test of every line seen, by line ranges
    std::vector<Stretch> m_spare; // the buffer endCycle() builds the next m_tested in
    // The names and minutes recorded by this cycle (case-folded name, LF, stamp): lines of one
    // name share the once-per-minute rule.
    QSet<QString> m_seen;
    bool m_started = false;
    QString m_startStamp; // the minute the worker began in
    QSet<QString> m_ranInStartMinute; // case-folded names the register had run in it then
    QHash<QString, Busy> m_busy; // by case-folded name
    std::optional<Mark> m_lastCycleEnd;
};
