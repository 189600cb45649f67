#pragma once

#include "scheduler/next_runs.h"

#include <QString>
#include <QStringView>

#include <array>
#include <bit>
#include <map>
#include <optional>
#include <vector>

class LastRunRegister;

// The engine under nextRuns and scanMissedRuns: a task line's lists turned into tables of what
// the due rule answers for each value, the local zone's offsets as spans of instants, and a walk
// over minutes that skips by days, then hours, then minutes.
namespace timetable {

// What the due rule's scan of one list gives for one value.
enum class Verdict : quint8 { NoMatch, Match, Error };

// One list's verdict for every value its field can take. The scan stops at the first match or at
// the first element that is not an integer, so a value matched before that element is a Match,
// every other value an Error, and a list without such an element has no Error at all.
struct ListTable {
    // Bit v set: the verdict for value v. Values outside the field's range never match. As bits,
    // so that turning a list into its table is a few operations: a preview compiles every line.
    quint64 matchBits = 0;
    quint64 errorBits = 0;
    QString cycleError; // the log line of the element that raises, or empty
    QStringView text; // the list as written, in the caller's line
    bool empty = true;
    bool anyMatch = false;

    Verdict at(int value) const
    {
        return (matchBits >> value) & 1 ? Verdict::Match : (errorBits >> value) & 1 ? Verdict::Error : Verdict::NoMatch;
    }
    // The count of Match among the values below `value` (0 to 61).
    int matchesBefore(int value) const { return std::popcount(matchBits & ((quint64(1) << value) - 1)); }
};

struct CompiledLine {
    enum class Kind { NotATask, Disabled, Active } kind = Kind::NotATask;
    QString name;
    QString nameKey; // case-folded, the register's key
    ListTable days; // 1 to 31
    ListTable weekdays; // 1 Monday to 7 Sunday
    ListTable hours; // 0 to 23
    ListTable minutes; // 0 to 59
    // The four lists as written, "minutes|hours|weekdays|days", in the caller's line: lines
    // alike here run alike.
    QStringView schedule;
    bool canRaise = false;

    // The due rule's verdict for a date: the day-of-month list, then the weekday list.
    Verdict dayVerdict(int day, int weekday) const
    {
        const Verdict v = days.at(day);
        return v == Verdict::Match ? weekdays.at(weekday) : v;
    }
    // The cycle error of a date whose dayVerdict() is Error.
    const QString &dayError(int day) const
    {
        return days.at(day) == Verdict::Error ? days.cycleError : weekdays.cycleError;
    }
};

CompiledLine compileLine(QStringView line);

// The answer for a line that the tables alone show never runs; None otherwise.
struct StaticNever {
    NeverReason never = NeverReason::None;
    QString reason;
    QString cycleError;
};
StaticNever staticNever(const CompiledLine &line);

// The C library's local zone as spans of instants with one offset each, asked of localtime_r
// lazily and kept. A span is at most a day long. Not thread-safe.
class ZoneTimeline {
public:
    struct Span {
        qint64 from; // seconds since the epoch, included
        qint64 to; // excluded
        qint64 offset; // local seconds minus epoch seconds
    };
    Span spanAt(qint64 second);
    qint64 offsetAt(qint64 second) const;

private:
    std::map<qint64, Span> m_spans;
};

// The key of a local minute: its local seconds as though they were UTC, divided by 60.
qint64 minuteKeyOfStamp(const QString &stamp); // -1 when not a stamp
LocalTime localTimeOfKey(qint64 key);

// The lines of one name group (a name shared, letter case ignored) and the lines that can raise
// before its last member, in file order, for the walk.
struct WalkLine {
    const CompiledLine *line;
    qsizetype index; // in the task lines
    int member; // index among the group's members, or -1 for a line that only can raise
};

// Receives the group's runs in time order, the stamp rule applied.
class RunSink {
public:
    virtual ~RunSink() = default;
    // One run of member `member` in the local minute `key` beginning at `utcSecond`; false stops.
    virtual bool run(int member, qint64 key, qint64 utcSecond) = 0;
    // The runs of `member` in the minutes of `table` from `fromMinute` to `toMinute` (excluded) of
    // the local hour beginning at key `hourKey`; at least one. False stops.
    virtual bool runs(int member, const ListTable &table, int fromMinute, int toMinute, qint64 hourKey, qint64 offset);
    // A cycle error on line `index` in a stretch where the group's lines at or after it are not
    // tested.
    virtual void cycleError(const QString &text, qsizetype index) = 0;
};

// Walks the instants [fromSecond, toSecond) (whole minutes) and hands the group's runs to `sink`.
// `lastKey` is the stamp the group's name holds (-1: none) and is left at the last run's.
void walk(const std::vector<WalkLine> &lines, ZoneTimeline &zone, qint64 fromSecond, qint64 toSecond, qint64 &lastKey,
    RunSink &sink);

// The name groups of the lines that can run, in the order of their first lines.
struct Group {
    std::vector<qsizetype> members; // line indexes in file order
    std::vector<WalkLine> walkLines;
    QString nameKey;
};
std::vector<Group> groupLines(const std::vector<CompiledLine> &lines);

} // namespace timetable
