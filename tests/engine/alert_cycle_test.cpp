// One notification per polling cycle: the summary of its alerts, and what a cycle of 50 failing,
// recovering or missed tasks gives.
#include "engine/alert_cycle.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using Kind = Alert::Kind;
using Icon = AlertNotice::Icon;

Alert alertOf(Kind kind, const QString &task)
{
    return Alert {kind, task, u"任务“%1”的单独文字"_s.arg(task)};
}

QString taskName(int n)
{
    return u"任务%1"_s.arg(n, 2, 10, QChar(u'0'));
}

TEST(AlertNoticeTest, SumsUpTheAlertsOfACycle)
{
    const Alert fault {Kind::RecordsNotSaved, {}, u"执行记录未能保存（磁盘已满），缺少的记录已计数。"_s};
    const Alert movedAside {Kind::RecordsMovedAside, {}, u"执行记录文件已损坏，已移到 runs.db.corrupt。"_s};
    const struct {
        const char *what;
        QList<Alert> alerts;
        AlertNotice notice;
    } cases[] = {
        {"one alert in its own words", {alertOf(Kind::Failed, u"甲"_s)}, {Icon::Warning, u"任务“甲”的单独文字"_s}},
        {"one recovery with the information icon", {alertOf(Kind::Recovered, u"甲"_s)},
            {Icon::Information, u"任务“甲”的单独文字"_s}},
        {"failures in the order they came",
            {alertOf(Kind::Failed, u"甲"_s), alertOf(Kind::Failed, u"乙"_s), alertOf(Kind::Failed, u"丙"_s)},
            {Icon::Warning, u"3 个任务失败：甲、乙、丙"_s}},
        {"recoveries only: information", {alertOf(Kind::Recovered, u"甲"_s), alertOf(Kind::Recovered, u"乙"_s)},
            {Icon::Information, u"2 个任务已恢复：甲、乙"_s}},
        {"one line per kind, failures first, recoveries last: warning",
            {alertOf(Kind::Recovered, u"丁"_s), alertOf(Kind::Missed, u"丙"_s), alertOf(Kind::StillFailing, u"乙"_s),
                alertOf(Kind::Failed, u"甲"_s)},
            {Icon::Warning, u"1 个任务失败：甲\n1 个任务仍在失败：乙\n1 个任务错过了执行：丙\n1 个任务已恢复：丁"_s}},
        {"a task named twice in a kind counts once", {alertOf(Kind::Missed, u"甲"_s), alertOf(Kind::Missed, u"甲"_s)},
            {Icon::Warning, u"1 个任务错过了执行：甲"_s}},
        {"the records' fault in its own words after the tasks", {fault, alertOf(Kind::Failed, u"甲"_s)},
            {Icon::Warning, u"1 个任务失败：甲\n"_s + fault.text}},
        {"a moved-aside runs.db in its own words too", {movedAside, alertOf(Kind::Failed, u"甲"_s), fault},
            {Icon::Warning, u"1 个任务失败：甲\n"_s + movedAside.text + u'\n' + fault.text}},
        {"a name longer than the line is cut",
            {alertOf(Kind::Failed, QString(50, u'长')), alertOf(Kind::Failed, u"乙"_s)},
            {Icon::Warning, u"2 个任务失败："_s + QString(AlertCycle::kNamesLength, u'长') + u'…'}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(alertNotice(c.alerts).text, c.notice.text);
        EXPECT_EQ(alertNotice(c.alerts).icon, c.notice.icon);
    }
}

// The storms of the report: 50 failing tasks, their 50 recoveries and 50 missed runs after a
// stall, each one notification that counts them all and names those that fit.
TEST(AlertCycleTest, FiftyTasksInACycleGiveOneNoticeThatCountsThemAll)
{
    for (const Kind kind : {Kind::Failed, Kind::Recovered, Kind::Missed}) {
        AlertCycle cycle;
        for (int n = 1; n <= 50; ++n)
            cycle.add(alertOf(kind, taskName(n)));
        const std::optional<AlertNotice> notice = cycle.endCycle();
        ASSERT_TRUE(notice);
        const QString head = kind == Kind::Failed ? u"50 个任务失败："_s
            : kind == Kind::Recovered             ? u"50 个任务已恢复："_s
                                                  : u"50 个任务错过了执行："_s;
        // Eight names of four characters and their seven separators fit in 40 characters.
        EXPECT_EQ(notice->text, head + u"任务01、任务02、任务03、任务04、任务05、任务06、任务07、任务08…"_s);
        EXPECT_EQ(notice->icon, kind == Kind::Recovered ? Icon::Information : Icon::Warning);
        EXPECT_FALSE(cycle.endCycle()) << "an empty cycle says nothing";
    }
}

TEST(AlertCycleTest, ALongCycleShowsWhatItHasAndItsEndSumsUpTheWholeCycle)
{
    AlertCycle cycle;
    EXPECT_FALSE(cycle.hasUnshown());
    EXPECT_FALSE(cycle.takeNotice());
    cycle.add(alertOf(Kind::Failed, u"甲"_s));
    EXPECT_TRUE(cycle.hasUnshown());
    // The hold is over before the cycle is: what it has so far.
    EXPECT_EQ(cycle.takeNotice(), (AlertNotice {Icon::Warning, u"任务“甲”的单独文字"_s}));
    EXPECT_FALSE(cycle.hasUnshown());
    EXPECT_FALSE(cycle.takeNotice()) << "nothing new since";
    cycle.add(alertOf(Kind::Failed, u"乙"_s));
    // The end replaces it with the whole cycle, 甲 included.
    EXPECT_EQ(cycle.endCycle(), (AlertNotice {Icon::Warning, u"2 个任务失败：甲、乙"_s}));
    // The next cycle starts empty.
    cycle.add(alertOf(Kind::Recovered, u"甲"_s));
    EXPECT_EQ(cycle.endCycle(), (AlertNotice {Icon::Information, u"任务“甲”的单独文字"_s}));
    // A cycle whose alerts were all shown before it ended says nothing more at its end.
    cycle.add(alertOf(Kind::Missed, u"丙"_s));
    ASSERT_TRUE(cycle.takeNotice());
    EXPECT_FALSE(cycle.endCycle());
}

} // namespace
