#include "oracle_support.h"

#include "scheduler/next_runs.h"
#include "support/time_zone_files.h"

#include <QDateTime>
#include <QProcess>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

const QList<ScheduleCase> &exportableSchedules()
{
    static const QList<ScheduleCase> cases = {
        {"every_minute", {}, {}, {}, {}},
        {"half_hours", u"0,30"_s, {}, {}, {}},
        {"office_hours", u"15"_s, u"9,10,11,12,13,14,15,16,17"_s, u"1,2,3,4,5"_s, {}},
        {"weekend_only", u"5"_s, u"8"_s, u"6,7"_s, {}},
        {"sunday_is_seven", u"59"_s, u"23"_s, u"7"_s, {}},
        {"day_and_weekday_both", u"0,20,40"_s, u"0,12"_s, u"1,5"_s, u"1,13,15"_s},
        {"month_ends", u"0"_s, u"6,18"_s, {}, u"29,30,31"_s},
        {"thirty_first_on_sunday", u"0,10,20,30,40,50"_s, u"0,6,12,18"_s, u"7"_s, u"31"_s},
        {"typed_disorder_repeats", u"45,05,5,+30, 15"_s, u"023,7,7"_s, {}, {}},
        {"night_of_the_spring_change", u"0,15,30,45"_s, u"1,2,3"_s, {}, {}},
    };
    return cases;
}

QString taskLine(const QString &name, const ScheduleCase &schedule, const QString &address)
{
    return QStringList {
        name, schedule.minutes, schedule.hours, schedule.weekdays, schedule.days, QString(), u"是"_s, address}
        .join(u'|');
}

QStringList comparisonZones()
{
    return {u"UTC"_s, u"Asia/Kolkata"_s, u"Europe/Berlin"_s};
}

QList<qint64> comparisonBases()
{
    return {
        QDateTime(QDate(2026, 12, 17), QTime(10, 7), Qt::UTC).toSecsSinceEpoch(),
        // Europe/Berlin moves from 02:00 to 03:00 on 2027-03-28.
        QDateTime(QDate(2027, 3, 27), QTime(23, 50), Qt::UTC).toSecsSinceEpoch(),
    };
}

QList<qint64> ourNextRuns(const QString &line, const QString &zone, qint64 from, int count)
{
    const TzScope tz(zone.toStdString());
    const NextRunsAnswer answer = nextRuns(line, (from / 60 + 1) * 60 * 1000, count);
    QList<qint64> runs;
    for (const PlannedRun &run : answer.runs)
        runs.append(run.utcMs / 1000);
    return runs;
}

std::optional<ToolResult> runTool(
    const QString &program, const QStringList &arguments, const QStringList &environment, const QByteArray &input)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &entry : environment) {
        const qsizetype equals = entry.indexOf(u'=');
        env.insert(entry.left(equals), entry.mid(equals + 1));
    }
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForStarted())
        return std::nullopt;
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    return ToolResult {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        process.readAllStandardOutput(), process.readAllStandardError()};
}

bool pythonHasModule(const QString &module)
{
    const std::optional<ToolResult> result = runTool(kDebianPython, {u"-c"_s, u"import "_s + module});
    return result && result->exitCode == 0;
}

void skipProgram(const QString &message)
{
    std::fprintf(stdout, "SKIPPED: %s (scripts/setup.sh installs it)\n", message.toUtf8().constData());
    std::fflush(stdout);
    std::exit(77);
}

QString scriptPath(const QString &name)
{
    return QStringLiteral(CHENGYU_EXPORT_TEST_DIR) + u'/' + name;
}

QString describeInstants(const QList<qint64> &instants)
{
    QStringList texts;
    for (const qint64 instant : instants)
        texts.append(QDateTime::fromSecsSinceEpoch(instant, Qt::UTC).toString(u"yyyy-MM-dd HH:mm"_s));
    return texts.join(u", "_s) + u" UTC"_s;
}

QList<qint64> croniterRuns(const QString &fields, const QString &weekdays, const QString &zone, qint64 from, int count)
{
    const std::optional<ToolResult> result = runTool(kDebianPython,
        {scriptPath(u"cron_next_runs.py"_s), fields, zone, QString::number(from), QString::number(count), weekdays});
    if (!result || result->exitCode != 0) {
        ADD_FAILURE() << "croniter failed on " << fields.toStdString() << ": "
                      << (result ? result->err.toStdString() : std::string("not started"));
        return {};
    }
    QList<qint64> runs;
    for (const QByteArray &line : result->out.split('\n')) {
        if (!line.isEmpty())
            runs.append(line.toLongLong());
    }
    return runs;
}
