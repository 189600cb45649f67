#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What the export oracle tests share: the table of schedules, the runs our own rule gives, and
// the outside programs they ask.

// A schedule of the table: the four lists as typed in a task line.
struct ScheduleCase {
    const char *name;
    QString minutes;
    QString hours;
    QString weekdays;
    QString days;
};

// Schedules whose lists every export can write, chosen to reach the corners: empty lists, both
// day and weekday lists (which cron ORs), Sunday as 7, the 29th to 31st, elements in typed
// disorder with repeats, leading zeros, blanks and "+".
const QList<ScheduleCase> &exportableSchedules();

// An enabled task line with the lists and the address.
QString taskLine(
    const QString &name, const ScheduleCase &schedule, const QString &address = QStringLiteral("http://127.0.0.1/a"));

// The zones the runs are compared in: UTC, and local zones with and without daylight saving.
// The base instants of the comparison (seconds since the epoch), one of them just before the
// spring change of Europe/Berlin.
QStringList comparisonZones();
QList<qint64> comparisonBases();

// The next `count` minutes after the one holding `from` (seconds since the epoch) in which the
// worker runs the task line, by the scheduler's nextRuns with TZ set to the zone, as seconds
// since the epoch.
QList<qint64> ourNextRuns(const QString &line, const QString &zone, qint64 from, int count);

// The next runs by Debian's croniter of the five cron fields in the zone's wall-clock time, on
// days whose weekday is one of `weekdays` ("1|5", 1 Monday to 7 Sunday; empty: every day).
QList<qint64> croniterRuns(const QString &fields, const QString &weekdays, const QString &zone, qint64 from, int count);

// Runs a program to its end with extra environment variables; nothing when it cannot start.
struct ToolResult {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};
std::optional<ToolResult> runTool(const QString &program, const QStringList &arguments,
    const QStringList &environment = {}, const QByteArray &input = {});

// Debian's Python with its own modules (the python3 on PATH may be another one).
inline const QString kDebianPython = QStringLiteral("/usr/bin/python3");
// Whether the Debian Python can import the module.
bool pythonHasModule(const QString &module);

// Ends the test program with exit code 77 (ctest's "skipped") and the message, when an oracle
// tool is missing: scripts/setup.sh installs them.
[[noreturn]] void skipProgram(const QString &message);

// The folder of this test's helper scripts.
QString scriptPath(const QString &name);

// Times for failure messages: "2027-02-05 00:30 UTC" for each second count.
QString describeInstants(const QList<qint64> &instants);
