#include "scheduler/next_runs.h"
#include "support/qstring_printer.h"
#include "support/time_zone_files.h"
#include "support/worker_replay.h"
#include "tasks/integer_text.h"
#include "tasks/schedule_list.h"
#include "tasks/task_line.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace Qt::StringLiterals;

namespace {

QString task(const QString &name, const QString &minutes, const QString &hours = QString(),
    const QString &weekdays = QString(), const QString &days = QString(), const QString &enabled = u"是"_s)
{
    return QStringList {name, minutes, hours, weekdays, days, QString(), enabled, u"http://127.0.0.1:9/"_s + name}.join(
        u'|');
}

qint64 utcSecond(int year, int month, int day, int hour, int minute, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC).toSecsSinceEpoch();
}

QString minuteText(const PlannedRun &run)
{
    return run.local.date.toString(u"yyyy-MM-dd"_s) + u' ' + run.local.time.toString(u"hh:mm"_s);
}

QStringList minuteTexts(const QList<PlannedRun> &runs)
{
    QStringList texts;
    for (const PlannedRun &run : runs)
        texts.append(minuteText(run));
    return texts;
}

// ---- The due rule's cases, in UTC, from Thursday 2026-12-17 10:00:30 ----

struct PreviewCase {
    const char *name;
    QString line;
    QStringList runs; // the first three, local minutes
    NeverReason never = NeverReason::None;
    QString reason = QString();
    QString cycleError = QString();
    QString storedStamp = QString();
};

const PreviewCase kPreviewCases[] = {
    {"every_minute_from_the_current_one", task(u"t"_s, QString()),
        {u"2026-12-17 10:00"_s, u"2026-12-17 10:01"_s, u"2026-12-17 10:02"_s}},
    {"the_stamp_holds_back_its_minute", task(u"t"_s, QString()),
        {u"2026-12-17 10:01"_s, u"2026-12-17 10:02"_s, u"2026-12-17 10:03"_s}, NeverReason::None, {}, {},
        u"2026-12-17-10-00"_s},
    {"hex_and_negative_values", task(u"t"_s, u"$1E,-5,60"_s, u"x0C,-12"_s),
        {u"2026-12-17 12:30"_s, u"2026-12-18 12:30"_s, u"2026-12-19 12:30"_s}},
    {"leading_blank_sign_and_zeros", task(u"t"_s, u" +05"_s, u"0X0b"_s),
        {u"2026-12-17 11:05"_s, u"2026-12-18 11:05"_s, u"2026-12-19 11:05"_s}},
    {"trailing_comma_is_no_element", task(u"t"_s, u"7,"_s, u"10"_s),
        {u"2026-12-17 10:07"_s, u"2026-12-18 10:07"_s, u"2026-12-19 10:07"_s}},
    {"day_and_weekday_both_hold", task(u"t"_s, u"0"_s, u"9"_s, u"1"_s, u"31"_s),
        {u"2027-05-31 09:00"_s, u"2028-01-31 09:00"_s, u"2028-07-31 09:00"_s}},
    {"seven_fields_without_address", u"t|0|||||是"_s,
        {u"2026-12-17 10:00"_s, u"2026-12-17 11:00"_s, u"2026-12-17 12:00"_s}},
    {"sunday_is_seven", task(u"t"_s, u"0"_s, u"0"_s, u"7"_s),
        {u"2026-12-20 00:00"_s, u"2026-12-27 00:00"_s, u"2027-01-03 00:00"_s}},
    // a run in some minutes, an error in the others
    {"bad_element_after_a_match", task(u"t"_s, u"5,x"_s),
        {u"2026-12-17 10:05"_s, u"2026-12-17 11:05"_s, u"2026-12-17 12:05"_s}, NeverReason::None, {},
        u"产生错误'x' is not a valid integer value"_s},
    {"empty_element_inside", task(u"t"_s, u"5,,6"_s),
        {u"2026-12-17 10:05"_s, u"2026-12-17 11:05"_s, u"2026-12-17 12:05"_s}, NeverReason::None, {},
        u"产生错误'' is not a valid integer value"_s},
    // never
    {"disabled", task(u"t"_s, u"x"_s, u"x"_s, u"x"_s, u"x"_s, u"否"_s), {}, NeverReason::Disabled,
        u"不会执行：任务未启用"_s},
    {"six_fields", u"t|x|x|x|x|"_s, {}, NeverReason::NotATask, u"不会执行：任务行不足七个字段"_s},
    {"minus_one_in_hex", task(u"t"_s, u"$FFFFFFFF,60"_s), {}, NeverReason::ListNeverMatches,
        u"不会执行：分钟列表“$FFFFFFFF,60”中没有 0 到 59 之间的值"_s},
    {"hour_24", task(u"t"_s, QString(), u"24"_s), {}, NeverReason::ListNeverMatches,
        u"不会执行：小时列表“24”中没有 0 到 23 之间的值"_s},
    {"weekday_zero_and_eight", task(u"t"_s, QString(), {}, u"0,8"_s), {}, NeverReason::ListNeverMatches,
        u"不会执行：星期列表“0,8”中没有 1 到 7 之间的值"_s},
    {"day_32_before_a_bad_hour", task(u"t"_s, QString(), u"x"_s, {}, u"32"_s), {}, NeverReason::ListNeverMatches,
        u"不会执行：日期列表“32”中没有 1 到 31 之间的值"_s},
    {"bad_minute", task(u"t"_s, u"x"_s), {}, NeverReason::CycleError,
        u"不会执行：产生错误'x' is not a valid integer value"_s, u"产生错误'x' is not a valid integer value"_s},
    {"leading_empty_element", task(u"t"_s, u",5"_s), {}, NeverReason::CycleError,
        u"不会执行：产生错误'' is not a valid integer value"_s, u"产生错误'' is not a valid integer value"_s},
    {"trailing_blank", task(u"t"_s, u"7 "_s), {}, NeverReason::CycleError,
        u"不会执行：产生错误'7 ' is not a valid integer value"_s, u"产生错误'7 ' is not a valid integer value"_s},
    {"bad_day_decides_before_a_minute_that_never_matches", task(u"t"_s, u"60"_s, {}, {}, u"a"_s), {},
        NeverReason::CycleError, u"不会执行：产生错误'a' is not a valid integer value"_s,
        u"产生错误'a' is not a valid integer value"_s},
    {"bad_hour_reached_on_the_first", task(u"t"_s, QString(), u"y"_s, {}, u"1"_s), {}, NeverReason::CycleError,
        u"不会执行：产生错误'y' is not a valid integer value"_s, u"产生错误'y' is not a valid integer value"_s},
};

class PreviewCases : public ::testing::TestWithParam<PreviewCase> {
protected:
    TzScope m_zone {std::string("UTC")};
};

TEST_P(PreviewCases, AnswerAsTheDueRuleDecides)
{
    const PreviewCase &c = GetParam();
    const qint64 from = utcSecond(2026, 12, 17, 10, 0, 30) * 1000;
    const NextRunsAnswer answer = nextRuns(c.line, from, 3, c.storedStamp);
    EXPECT_EQ(minuteTexts(answer.runs), c.runs);
    EXPECT_EQ(answer.never, c.never);
    EXPECT_EQ(answer.reason, c.reason);
    EXPECT_EQ(answer.cycleError, c.cycleError);
    for (const PlannedRun &run : answer.runs)
        EXPECT_EQ(run.utcMs, QDateTime(run.local.date, run.local.time, Qt::UTC).toMSecsSinceEpoch());

    // The same line alone in a task file, its name holding the same stamp, answers alike.
    LastRunRegister stamps("UTF-8");
    if (!c.storedStamp.isEmpty())
        stamps.store(u"t"_s, c.storedStamp);
    const QList<NextRunsAnswer> all = nextRunsOfAll({u""_s, c.line}, from, 3, &stamps);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].never, NeverReason::NotATask);
    EXPECT_EQ(all[1].runs, answer.runs);
    EXPECT_EQ(all[1].reason, answer.reason);
    EXPECT_EQ(all[1].cycleError, answer.cycleError);
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewCases, ::testing::ValuesIn(kPreviewCases),
    [](const auto &row) { return std::string(row.param.name); });

TEST(nextRunsOfAll, SharedNamesAndLinesThatRaiseActAsInTheCycle)
{
    TzScope zone(std::string("UTC"));
    const QStringList lines {
        task(u"Job"_s, u"10,20"_s, u"10"_s), task(u"JOB"_s, u"20,30"_s, u"10"_s), // 20 belongs to the line above
        task(u"Twin"_s, u"40"_s, u"10"_s), task(u"twin"_s, u"40"_s, u"10"_s), // always behind its twin
        task(u"Bad"_s, u"50,x"_s, u"10"_s), // raises at 10:00-10:49 and 10:51-10:59
        task(u"After"_s, u"45,50,55"_s, u"10"_s), // tested at 10:50 only
    };
    const QList<NextRunsAnswer> answers = nextRunsOfAll(lines, utcSecond(2026, 12, 17, 10, 0) * 1000, 2);
    EXPECT_EQ(minuteTexts(answers[0].runs), (QStringList {u"2026-12-17 10:10"_s, u"2026-12-17 10:20"_s}));
    EXPECT_EQ(minuteTexts(answers[1].runs), (QStringList {u"2026-12-17 10:30"_s, u"2026-12-18 10:30"_s}));
    EXPECT_EQ(minuteTexts(answers[2].runs), (QStringList {u"2026-12-17 10:40"_s, u"2026-12-18 10:40"_s}));
    EXPECT_TRUE(answers[3].runs.isEmpty());
    EXPECT_EQ(answers[3].reason, u"不会执行：同名的其他任务行总在它该执行的分钟先执行"_s);
    EXPECT_EQ(minuteTexts(answers[5].runs), (QStringList {u"2026-12-17 10:50"_s, u"2026-12-18 10:50"_s}));
    EXPECT_EQ(answers[5].cycleError, u"产生错误'x' is not a valid integer value"_s);
    EXPECT_TRUE(answers[0].cycleError.isEmpty()) << "an error after a line does not hold it back";
}

// ---- The real worker through changes of daylight saving time ----

struct ZoneChange {
    const char *name;
    const char *zone;
    qint64 fromSecond; // UTC
    int hours;
    // Runs of named lines in the stretch, worked out by hand from the zone's change.
    std::map<QString, qsizetype> expectedCounts;
};

// HalvesToo has the schedule of Halves and is worked out once for both; EachAgain and At45Again
// have those of Each and At45, but follow Bad, which holds them back where it raises.
const QStringList kDstLines {
    task(u"Each"_s, QString()),
    task(u"At0230"_s, u"30"_s, u"2"_s),
    task(u"Halves"_s, u"0,30"_s),
    task(u"At45"_s, u"45"_s),
    task(u"At15and45"_s, u"15,45"_s),
    task(u"Hour2"_s, QString(), u"2"_s),
    task(u"Shared"_s, u"10,40"_s),
    task(u"SHARED"_s, u"40,50"_s),
    task(u"HalvesToo"_s, u"0,30"_s),
    // A day or weekday list whose day ends in a repeated hour: the clock goes back at midnight.
    task(u"Day3At23"_s, u"0,30"_s, u"23"_s, {}, u"3"_s),
    task(u"Day16At23"_s, u"0,30"_s, u"23"_s, {}, u"16"_s),
    task(u"SaturdayAt23"_s, u"0,30"_s, u"23"_s, u"6"_s),
    task(u"Bad"_s, u"5,35,x"_s, u"1,2,3,4"_s),
    task(u"After"_s, u"5,6,35"_s),
    task(u"EachAgain"_s, QString()),
    task(u"At45Again"_s, u"45"_s),
};

const ZoneChange kZoneChanges[] = {
    // 02:00 CET becomes 03:00 CEST at 01:00 UTC: no local hour 2.
    {"BerlinSpring", "Europe/Berlin", utcSecond(2026, 3, 29, 0, 0), 3,
        {{u"Each"_s, 180}, {u"At0230"_s, 0}, {u"Hour2"_s, 0}, {u"Halves"_s, 6}, {u"HalvesToo"_s, 6}}},
    // 03:00 CEST becomes 02:00 CET at 01:00 UTC: local hour 2 twice.
    {"BerlinAutumn", "Europe/Berlin", utcSecond(2026, 10, 25, 0, 0), 3,
        {{u"Each"_s, 180}, {u"At0230"_s, 1}, {u"Hour2"_s, 120}, {u"Halves"_s, 6}, {u"At45"_s, 2}}},
    // 02:00 LHDT becomes 01:30 LHST at 15:00 UTC: 01:30-01:59 twice.
    {"LordHoweAutumn", "Australia/Lord_Howe", utcSecond(2026, 4, 4, 14, 0), 3,
        {{u"Each"_s, 180}, {u"At45"_s, 2}, {u"At15and45"_s, 5}, {u"Halves"_s, 5}}},
    // 02:00 LHST becomes 02:30 LHDT at 15:30 UTC: no 02:00-02:29.
    {"LordHoweSpring", "Australia/Lord_Howe", utcSecond(2026, 10, 3, 14, 0), 3,
        {{u"Each"_s, 180}, {u"Hour2"_s, 30}, {u"At0230"_s, 1}, {u"Halves"_s, 6}}},
    // Saturday 2027-04-03 24:00 -03 becomes 23:00 -04 at 03:00 UTC: 23:00-23:59 twice, the second
    // time after midnight UTC of the next local day had begun in the first offset.
    {"SantiagoAutumn", "America/Santiago", utcSecond(2027, 4, 3, 20, 0), 10,
        {{u"Each"_s, 600}, {u"Day3At23"_s, 4}, {u"SaturdayAt23"_s, 4}, {u"Day16At23"_s, 0}}},
    // Saturday 2019-02-16 24:00 -02 becomes 23:00 -03 at 02:00 UTC.
    {"SaoPauloAutumn", "America/Sao_Paulo", utcSecond(2019, 2, 16, 23, 0), 6,
        {{u"Each"_s, 360}, {u"Day16At23"_s, 4}, {u"SaturdayAt23"_s, 4}, {u"Day3At23"_s, 0}}},
};

class ZoneChangeTest : public ::testing::TestWithParam<ZoneChange> { };

TEST_P(ZoneChangeTest, ThePreviewIsWhatTheWorkerRuns)
{
    const ZoneChange &change = GetParam();
    ZoneFolder zones;
    ASSERT_TRUE(zones.isValid());
    TzScope zone(":" + zones.copy(QString::fromLatin1(change.zone), u"zone"_s).toStdString());
    const qint64 to = change.fromSecond + change.hours * 3600;

    WorkerReplay worker(kDstLines);
    worker.run(change.fromSecond, to);
    const QList<NextRunsAnswer> answers = nextRunsOfAll(kDstLines, change.fromSecond * 1000, change.hours * 60 + 1);

    for (qsizetype i = 0; i < kDstLines.size(); ++i) {
        QList<PlannedRun> previewed;
        for (const PlannedRun &run : answers[i].runs) {
            if (run.utcMs < to * 1000)
                previewed.append(run);
        }
        const QString name = kDstLines[i].section(u'|', 0, 0);
        EXPECT_EQ(minuteTexts(previewed), minuteTexts(worker.runsOf(i))) << name.toStdString();
        EXPECT_EQ(previewed, worker.runsOf(i)) << name.toStdString();
        const auto expected = change.expectedCounts.find(name);
        if (expected != change.expectedCounts.end()) {
            EXPECT_EQ(worker.runsOf(i).size(), expected->second) << name.toStdString();
        }
    }
    EXPECT_EQ(worker.errors(), QStringList {answers.last().cycleError});
    EXPECT_FALSE(answers[0].runs == answers[kDstLines.size() - 2].runs) << "a line that raises holds EachAgain back";
}

INSTANTIATE_TEST_SUITE_P(Zones, ZoneChangeTest, ::testing::ValuesIn(kZoneChanges),
    [](const auto &row) { return std::string(row.param.name); });

// ---- An outside oracle: systemd's calendar events ----

// The OnCalendar expression of a task's lists in UTC: values the rule can never match are left
// out, an empty list is "*". systemd ANDs the weekday with the date, as our rule does; cron
// would OR a day-of-month list with a weekday list, so cron is no oracle for lines with both.
QString onCalendar(const QString &line)
{
    const QStringList fields = SplitTaskLine(line);
    const auto values = [&](int field, int lowest, int highest) {
        QList<int> kept;
        for (const QString &element : cutPieces(fields[field], u',')) {
            const std::optional<qint32> value = parseIntegerText(element);
            if (value && *value >= lowest && *value <= highest && !kept.contains(*value))
                kept.append(*value);
        }
        std::sort(kept.begin(), kept.end());
        return kept;
    };
    const auto join = [](const QList<int> &list, const QStringList &names = {}) {
        if (list.isEmpty())
            return u"*"_s;
        QStringList parts;
        for (const int value : list)
            parts.append(names.isEmpty() ? QString::number(value) : names[value - 1]);
        return parts.join(u',');
    };
    const QList<int> weekdays = values(TaskField::kWeekdays, 1, 7);
    QString expression;
    if (!weekdays.isEmpty())
        expression = join(weekdays, {u"Mon"_s, u"Tue"_s, u"Wed"_s, u"Thu"_s, u"Fri"_s, u"Sat"_s, u"Sun"_s}) + u' ';
    return expression + u"*-*-"_s + join(values(TaskField::kDays, 1, 31)) + u' '
        + join(values(TaskField::kHours, 0, 23)) + u':' + join(values(TaskField::kMinutes, 0, 59)) + u":00 UTC"_s;
}

// `systemd-analyze calendar --iterations=N --base-time=…`: the elapses after the base, in UTC.
QStringList systemdElapses(const QString &expression, const QString &base, int iterations)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TZ"_s, u"UTC"_s);
    environment.insert(u"SYSTEMD_COLORS"_s, u"0"_s);
    process.setProcessEnvironment(environment);
    process.start(u"systemd-analyze"_s,
        {u"calendar"_s, u"--iterations="_s + QString::number(iterations), u"--base-time="_s + base, expression});
    process.waitForFinished(30000);
    static const QRegularExpression elapse(uR"((?:Next elapse|Iter\. #\d+): \w+ (\d{4}-\d\d-\d\d \d\d:\d\d):00 UTC)"_s);
    QStringList elapses;
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    for (auto it = elapse.globalMatch(output); it.hasNext();)
        elapses.append(it.next().captured(1));
    return elapses;
}

TEST(SystemdOracle, TheNextTwentyRunsAreTheCalendarsElapses)
{
    if (QStandardPaths::findExecutable(u"systemd-analyze"_s).isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    TzScope zone(std::string("UTC"));
    const QStringList lines {
        task(u"a"_s, QString()),
        task(u"b"_s, u"0,15,30,45"_s),
        task(u"c"_s, u"$1E,-5,60"_s, u"x0C,+3,24"_s),
        task(u"d"_s, u"0"_s, u"9,17"_s, u"1,2,3,4,5"_s),
        task(u"e"_s, u"30"_s, u"8"_s, u"6,7"_s, u"1,15"_s),
        task(u"f"_s, u"0"_s, u"0"_s, u"1"_s, u"31"_s),
        task(u"g"_s, u"59"_s, u"23"_s, {}, u"29,30,31"_s),
        task(u"h"_s, u"07,7"_s, u"0x10"_s, u"5"_s, u"13"_s),
        task(u"i"_s, u"1,2,3"_s, u"4"_s, u"3"_s, u"29"_s),
    };
    // systemd gives the elapses after the base, so the preview starts at the next minute.
    const QString base = u"2026-12-17 10:00:30 UTC"_s;
    const qint64 from = utcSecond(2026, 12, 17, 10, 1) * 1000;
    const QList<NextRunsAnswer> answers = nextRunsOfAll(lines, from, 20);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString expression = onCalendar(lines[i]);
        const QStringList expected = systemdElapses(expression, base, 20);
        ASSERT_EQ(expected.size(), 20) << expression.toStdString();
        EXPECT_EQ(minuteTexts(answers[i].runs), expected) << expression.toStdString();
    }
}

} // namespace
