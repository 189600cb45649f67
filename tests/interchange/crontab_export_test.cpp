#include "interchange/crontab_export.h"

#include "fake_commands.h"
#include "hostile_texts.h"
#include "oracle_support.h"

#include "support/qstring_printer.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class CrontabExportTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!pythonHasModule(u"croniter"_s))
            skipProgram(u"Debian's python3-croniter missing"_s);
        if (!QFile::exists(u"/bin/sh"_s))
            skipProgram(u"/bin/sh missing"_s);
    }
};

// The lines of the exported crontab that are not comments.
QStringList cronLines(const ExportResult &result)
{
    QStringList lines;
    for (const QString &line : QString::fromUtf8(result.files.value(0).content).split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(u'#'))
            lines.append(line);
    }
    return lines;
}

struct CronLine {
    QString fields; // the five time fields
    QString command;
};

CronLine splitCronLine(const QString &line)
{
    static const QRegularExpression form(u"^(\\S+ \\S+ \\S+ \\S+ \\S+) (.*)$"_s);
    const QRegularExpressionMatch match = form.match(line);
    EXPECT_TRUE(match.hasMatch()) << line.toStdString();
    return {match.captured(1), match.captured(2)};
}

// What cron hands to the shell, as Debian's cron reads a command: "\\" gives "\", "\%" gives "%",
// a backslash before any other character stays as it is, and a "%" on its own ends the
// command (what follows would be its input): then nothing, since the export must never leave one.
std::optional<QString> commandCronRuns(const QString &command)
{
    QString result;
    for (qsizetype i = 0; i < command.size(); ++i) {
        const QChar c = command[i];
        if (c == u'\\' && i + 1 < command.size() && (command[i + 1] == u'\\' || command[i + 1] == u'%'))
            result.append(command[++i]);
        else if (c == u'%')
            return std::nullopt;
        else
            result.append(c);
    }
    return result;
}

// The weekdays the command tests, "1|5", or the empty text when it tests none.
QString testedWeekdays(const QString &command)
{
    static const QRegularExpression test(u"^case \\$\\(date \\+\\\\%u\\) in ([0-9|]+)\\) "_s);
    return test.match(command).captured(1);
}

// For each schedule, zone and base instant: the next 50 runs by croniter on the exported line,
// on days that pass the line's own weekday test, are the next 50 runs by our rule.
TEST_F(CrontabExportTest, LineRunsWhenTheTaskRuns)
{
    constexpr int kRuns = 50;
    for (const ScheduleCase &schedule : exportableSchedules()) {
        const QString task = taskLine(u"t"_s, schedule);
        const QStringList lines = cronLines(exportToCrontab({task}));
        ASSERT_EQ(lines.size(), 1) << schedule.name;
        const CronLine line = splitCronLine(lines.first());
        const QString weekdays = testedWeekdays(line.command);
        // cron ORs a restricted day field with a restricted weekday field: never both.
        EXPECT_TRUE(line.fields.section(u' ', 2, 2) == u"*" || line.fields.section(u' ', 4, 4) == u"*")
            << line.fields.toStdString();
        for (const QString &zone : comparisonZones()) {
            for (const qint64 base : comparisonBases()) {
                const QList<qint64> expected = ourNextRuns(task, zone, base, kRuns);
                const QList<qint64> actual = croniterRuns(line.fields, weekdays, zone, base, kRuns);
                EXPECT_EQ(actual, expected) << schedule.name << " in " << zone.toStdString() << " from " << base
                                            << "\n  line: " << lines.first().toStdString()
                                            << "\n  croniter: " << describeInstants(actual).toStdString()
                                            << "\n  ours:     " << describeInstants(expected).toStdString();
            }
        }
    }
}

// The command, as cron gives it to the shell, runs chengyu-tasks with the address as one
// argument, exactly as typed, on the weekdays of the list and on no other.
TEST_F(CrontabExportTest, CommandVisitsTheAddressWholeOnTheRightWeekdays)
{
    const FakeCommands fake;
    for (const QString &address : hostileTexts()) {
        for (const QString &weekdays : {QString(), u"1,5"_s}) {
            const QString task
                = QStringList {u"t"_s, u"0"_s, u"8"_s, weekdays, u"13"_s, QString(), u"是"_s, address}.join(u'|');
            const QStringList lines = cronLines(exportToCrontab({task}));
            ASSERT_EQ(lines.size(), 1) << address.toStdString();
            const std::optional<QString> shellCommand = commandCronRuns(splitCronLine(lines.first()).command);
            ASSERT_TRUE(shellCommand.has_value()) << "unescaped % in " << lines.first().toStdString();
            for (int weekday = 1; weekday <= 7; ++weekday) {
                const bool runs = weekdays.isEmpty() || weekday == 1 || weekday == 5;
                const std::optional<QStringList> visited = fake.run({u"/bin/sh"_s, u"-c"_s, *shellCommand}, weekday);
                if (runs)
                    EXPECT_EQ(visited, (QStringList {u"--visit"_s, address})) << lines.first().toStdString();
                else
                    EXPECT_FALSE(visited.has_value())
                        << "ran on weekday " << weekday << ": " << lines.first().toStdString();
            }
        }
    }
}

struct CommentCase {
    const char *name;
    QString minutes;
    QString hours;
    QString weekdays;
    QString days;
    QString reason;
};

// A task whose lists cron cannot hold becomes a comment with the reason; the tasks around it
// are still exported, and lines the worker would not run are not exported at all.
TEST_F(CrontabExportTest, ListsCronCannotHoldBecomeComments)
{
    const CommentCase cases[] = {
        {"hex_minute", u"0,$1E"_s, {}, {}, {}, u"分钟列表中的 '$1E' 是十六进制"_s},
        {"zero_x_hour", {}, u"0x8"_s, {}, {}, u"小时列表中的 '0x8' 是十六进制"_s},
        {"negative_day", {}, {}, {}, u"-1"_s, u"日期列表中的 '-1' 是负数"_s},
        {"minus_zero", u"-0"_s, {}, {}, {}, u"分钟列表中的 '-0' 是负数"_s},
        {"minute_sixty", u"60"_s, {}, {}, {}, u"分钟列表中的 '60' 超出范围 0-59"_s},
        {"hour_24", {}, u"24"_s, {}, {}, u"小时列表中的 '24' 超出范围 0-23"_s},
        {"weekday_zero", {}, {}, u"0"_s, {}, u"星期列表中的 '0' 超出范围 1-7"_s},
        {"day_zero", {}, {}, {}, u"0,1"_s, u"日期列表中的 '0' 超出范围 1-31"_s},
        {"day_32", {}, {}, {}, u"32"_s, u"日期列表中的 '32' 超出范围 1-31"_s},
        {"word", u"5,x"_s, {}, {}, {}, u"分钟列表中的 'x' 不是整数"_s},
        {"empty_element", {}, u",8"_s, {}, {}, u"小时列表中的 '' 不是整数"_s},
        {"trailing_blank", {}, {}, u"1 "_s, {}, u"星期列表中的 '1 ' 不是整数"_s},
        {"control_character_shown_escaped", u"\x01"_s, {}, {}, {}, u"分钟列表中的 '\\x01' 不是整数"_s},
    };
    for (const CommentCase &c : cases) {
        const QStringList taskLines {
            u"before|0|||||是|http://h/1"_s,
            QStringList {u"odd"_s, c.minutes, c.hours, c.weekdays, c.days, QString(), u"是"_s, u"http://h/2"_s}.join(
                u'|'),
            u"after|0|||||是|http://h/3"_s,
        };
        const ExportResult result = exportToCrontab(taskLines);
        const QString text = QString::fromUtf8(result.files.value(0).content);
        EXPECT_TRUE(text.contains(u"# 第2行 任务 'odd' 未导出: "_s + c.reason + u'\n')) << c.name << "\n"
                                                                                        << text.toStdString();
        const QStringList lines = cronLines(result);
        EXPECT_EQ(lines,
            (QStringList {
                u"0 * * * * chengyu-tasks --visit 'http://h/1'"_s, u"0 * * * * chengyu-tasks --visit 'http://h/3'"_s}))
            << c.name;
        ASSERT_EQ(result.skipped.size(), 1) << c.name;
        EXPECT_EQ(result.skipped.first().reason, c.reason) << c.name;
    }

    // A disabled or blank line is no task to export; a line of fewer than seven fields, which the
    // worker never tests, is listed rather than dropped, as a line the command refuses is.
    const QStringList notRun {u"off|0|||||否|http://h/off"_s, u"short|0|||||"_s, u"  \t"_s, QString(),
        u"ftp|0|||||是|ftp://h/"_s, u"ok|0|||||是|http://h/ok"_s};
    const ExportResult result = exportToCrontab(notRun, {{5, u"网址应以http开头"_s}});
    EXPECT_EQ(cronLines(result), QStringList {u"0 * * * * chengyu-tasks --visit 'http://h/ok'"_s});
    ASSERT_EQ(result.skipped.size(), 2);
    EXPECT_EQ(result.skipped[0].lineNumber, 2);
    EXPECT_EQ(result.skipped[0].reason, u"任务行不足七个字段"_s);
    EXPECT_EQ(result.skipped[1].lineNumber, 5);
    EXPECT_EQ(result.skipped[1].reason, u"网址应以http开头"_s);
    const QString text = QString::fromUtf8(result.files.value(0).content);
    EXPECT_TRUE(text.contains(u"\n# 第2行 任务 'short' 未导出: 任务行不足七个字段\n"_s)) << text.toStdString();
    EXPECT_TRUE(text.contains(u"\n# 第5行 任务 'ftp' 未导出: 网址应以http开头\n"_s)) << text.toStdString();
}

// Where the crontab cannot keep the task's meaning, as the README says: on the night the clock is
// put forward, Debian's cron runs a line whose minute and hour are both fixed right after the
// change for the times it skipped (cron(8)), while the task never runs a minute that does not
// exist. Here the line is such a line, its times do not exist that night in Berlin, and the task
// runs next on the day after.
TEST_F(CrontabExportTest, TheSpringChangeIsWhereCronRunsWhatTheTaskDoesNot)
{
    const QString task = u"t|15,30|2||||是|http://h/"_s;
    const QStringList lines = cronLines(exportToCrontab({task}));
    ASSERT_EQ(lines.size(), 1);
    const QStringList fields = splitCronLine(lines.first()).fields.split(u' ');
    EXPECT_EQ(fields.mid(0, 2), (QStringList {u"15,30"_s, u"2"_s})) << "minute and hour fixed: cron's catch-up applies";
    // At 01:00 UTC that night the offset goes from +01:00 to +02:00: local 02:00-02:59 is skipped.
    const QTimeZone berlin("Europe/Berlin");
    const QDateTime change(QDate(2027, 3, 28), QTime(1, 0), Qt::UTC);
    EXPECT_EQ(berlin.offsetFromUtc(change.addSecs(-1)), 3600);
    EXPECT_EQ(berlin.offsetFromUtc(change), 7200);
    // From just before the change: ours skips the night; cron's catch-up would run at 03:00 CEST.
    const qint64 before = QDateTime(QDate(2027, 3, 27), QTime(23, 50), Qt::UTC).toSecsSinceEpoch();
    const qint64 catchUp = change.toSecsSinceEpoch();
    const QList<qint64> ours = ourNextRuns(task, u"Europe/Berlin"_s, before, 2);
    EXPECT_FALSE(ours.contains(catchUp));
    EXPECT_EQ(describeInstants(ours), u"2027-03-29 00:15, 2027-03-29 00:30 UTC"_s);
}

} // namespace
