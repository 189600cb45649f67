#pragma once

#include "core/clock.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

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

// Finds, for one worker, the minutes in which a task line was due but the worker never tested
// it, and records each as a Missed run. Nothing runs in its place.
//
// A cycle tests its lines in runs between visits ("stretches"). The watch reads the clocks at
// each stretch's start and end (the cycle's start and end, before and after each visit), so it
// knows for every line the window in which it was last tested. A line tested in minute A and
// next in minute B was never tested in the minutes strictly between the minute of the end of
// A's stretch and the minute of the start of B's: each such minute in which the worker would
// have run it (scanMissedRuns: the due rule, shared names, the stamps, daylight saving) is
// missed. Bounding by the stretch ends never calls a tested minute missed; a cycle with no
// visit costs two readings and a comparison.
//
// The reason, from the clocks between the two stretches (Δ: the later reading less the earlier):
// - clock change: the UTC clock moved apart from the boot clock (the wall clock was set) or
//   the local wall clock apart from the UTC clock (the zone changed), by more than 2 s;
// - late behind earlier visits: the worker's own visits took at least half of the time;
// - asleep or stalled: otherwise, the time went in a suspend (the boot clock counts it, the
//   steady clock does not) or the process did not get to run.
//
// The scan is bounded: minutes more than kMissedScanDays before the later test are not looked
// at, and at most kRowsPerLine rows are recorded per line and gap (the first missed minutes: a
// week asleep does not write ten thousand rows for a task due every minute). Minutes before the
// worker's first cycle are never missed. The worker's thread only.
class MissedRunWatch {
public:
    static constexpr qint64 kClockSlackMs = 2000;
    static constexpr int kRowsPerLine = 60;

    MissedRunWatch(const Clock &clock, const RunTimes &times);

    // Around one cycle: the stretch that holds line `index` ends before its visit and a new one
    // begins after it.
    void beginCycle();
    void beforeVisit(qsizetype index);
    void afterVisit(qsizetype index);
    // Lines [0, reached) were tested in this cycle (a cycle error ends it early). Records every
    // missed minute of them since their test in an earlier cycle. Never raises.
    void endCycle(qsizetype reached, const QStringList &lines, const LastRunRegister &stamps, RunRecorder &recorder);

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
    };

    Mark mark() const;
    void closeStretch(qsizetype last);
    QString reasonBetween(const Mark &earlier, const Mark &later) const;
    // `seen`: the names and minutes already recorded by this cycle (case-folded name, LF, stamp).
    void recordGap(qsizetype first, qsizetype last, const Mark &earlier, const Mark &later, const QStringList &lines,
        const LastRunRegister &stamps, RunRecorder &recorder, QSet<QString> &seen) const;

    const Clock &m_clock;
    const RunTimes &m_times;
    qint64 m_visitMs = 0;
    Mark m_visitStart;
    std::vector<Stretch> m_current; // this cycle's, the last one open
    std::vector<Stretch> m_tested; // the latest test of every line seen, by line ranges
};
