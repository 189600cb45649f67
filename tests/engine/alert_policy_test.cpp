// When a task's runs give an alert: tables of outcome sequences with their times.
#include "engine/alert_policy.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using Outcome = RunRecord::Outcome;
using Kind = Alert::Kind;

struct Step {
    Outcome outcome;
    int minute; // when the run ends, from the start of the sequence
    std::optional<Kind> alert;
    const char *task = "备份";
};

struct Sequence {
    const char *what;
    std::vector<Step> steps;
    bool alertsEnabled = true;
};

constexpr qint64 kBaseMs = 1'800'000'000'000;

RunRecord runOf(const Step &step)
{
    RunRecord run;
    run.taskName = QString::fromUtf8(step.task);
    run.outcome = step.outcome;
    // A run that took 2 s and ended at the step's minute.
    run.startedUtcMs = kBaseMs + step.minute * 60'000LL - 2000;
    run.durationMs = 2000;
    run.plannedMinute = u"2027-01-15-08-30"_s;
    run.message = step.outcome == Outcome::Missed ? u"电脑休眠"_s : u"网页访问错误：Connection refused"_s;
    return run;
}

std::string kindName(std::optional<Kind> kind)
{
    if (!kind)
        return "none";
    switch (*kind) {
    case Kind::Failed:
        return "Failed";
    case Kind::StillFailing:
        return "StillFailing";
    case Kind::Recovered:
        return "Recovered";
    case Kind::Missed:
        return "Missed";
    case Kind::RecordsNotSaved:
        return "RecordsNotSaved";
    case Kind::RecordsMovedAside:
        return "RecordsMovedAside";
    }
    return "?";
}

TEST(AlertPolicyTest, OutcomeSequencesGiveTheirAlerts)
{
    const auto S = Outcome::Success;
    const auto F = Outcome::NetworkFailure;
    const auto H = Outcome::HttpFailure;
    const auto M = Outcome::Missed;
    const auto C = Outcome::Cancelled;
    const Sequence sequences[] = {
        {"successes say nothing", {{S, 0, {}}, {S, 1, {}}, {S, 90, {}}}},
        {"a failure on the first run is said once", {{F, 0, Kind::Failed}, {F, 1, {}}, {H, 30, {}}}},
        {"a failure after a success is said", {{S, 0, {}}, {H, 5, Kind::Failed}}},
        {"a reminder after each further hour of failing",
            {{F, 0, Kind::Failed}, {F, 59, {}}, {F, 60, Kind::StillFailing}, {F, 61, {}}, {F, 119, {}},
                {F, 120, Kind::StillFailing}, {F, 200, Kind::StillFailing}}},
        {"recovery is said when it succeeds again, once", {{F, 0, Kind::Failed}, {S, 1, Kind::Recovered}, {S, 2, {}}}},
        {"recovery is not held back by the hour, nor is a failure after it",
            {{S, 0, {}}, {F, 10, Kind::Failed}, {S, 11, Kind::Recovered}, {F, 12, Kind::Failed},
                {S, 13, Kind::Recovered}}},
        {"a failure after a recovery is said within the hour and starts the hour again",
            {{F, 0, Kind::Failed}, {S, 5, Kind::Recovered}, {F, 10, Kind::Failed}, {F, 59, {}}, {F, 69, {}},
                {F, 70, Kind::StillFailing}, {S, 71, Kind::Recovered}}},
        {"a failure after a recovery is said even when a missed run was said in between",
            {{F, 0, Kind::Failed}, {S, 1, Kind::Recovered}, {M, 65, Kind::Missed}, {F, 66, Kind::Failed}}},
        {"a failure whose recovery went unsaid waits for the hour",
            {{M, 0, Kind::Missed}, {F, 1, {}}, {S, 2, {}}, {F, 3, {}}, {F, 60, Kind::Failed}}},
        {"a missed run is said", {{S, 0, {}}, {M, 30, Kind::Missed}}},
        {"missed runs at most once an hour, shared with failures",
            {{M, 0, Kind::Missed}, {M, 1, {}}, {F, 2, {}}, {F, 60, Kind::Failed}, {M, 61, {}}, {M, 120, Kind::Missed},
                {F, 150, {}}, {F, 180, Kind::StillFailing}}},
        {"a missed run neither starts nor ends a failing spell",
            {{F, 0, Kind::Failed}, {M, 70, Kind::Missed}, {F, 100, {}}, {F, 130, Kind::StillFailing},
                {S, 131, Kind::Recovered}}},
        {"a cancelled run says nothing and changes nothing",
            {{S, 0, {}}, {C, 1, {}}, {F, 2, Kind::Failed}, {C, 3, {}}, {S, 4, Kind::Recovered}}},
        {"each task has its own hour",
            {{F, 0, Kind::Failed, "甲"}, {F, 1, Kind::Failed, "乙"}, {F, 2, {}, "甲"}, {S, 3, Kind::Recovered, "乙"},
                {S, 4, Kind::Recovered, "甲"}}},
    };
    for (const Sequence &sequence : sequences) {
        SCOPED_TRACE(sequence.what);
        AlertPolicy policy;
        for (size_t i = 0; i < sequence.steps.size(); ++i) {
            const Step &step = sequence.steps[i];
            const std::optional<Alert> alert = policy.observe(runOf(step), sequence.alertsEnabled);
            EXPECT_EQ(kindName(alert ? std::optional(alert->kind) : std::nullopt), kindName(step.alert))
                << "step " << i << " at minute " << step.minute;
            if (alert) {
                EXPECT_EQ(alert->taskName, QString::fromUtf8(step.task));
            }
        }
    }
}

TEST(AlertPolicyTest, WithAlertsOffNothingIsSaidAndTurningThemOnStartsFromWhatTheTaskDid)
{
    AlertPolicy policy;
    const auto observe = [&](Outcome outcome, int minute, bool enabled) {
        const std::optional<Alert> alert = policy.observe(runOf({outcome, minute, {}}), enabled);
        return kindName(alert ? std::optional(alert->kind) : std::nullopt);
    };
    EXPECT_EQ(observe(Outcome::NetworkFailure, 0, false), "none");
    EXPECT_EQ(observe(Outcome::Missed, 1, false), "none");
    EXPECT_EQ(observe(Outcome::Success, 2, false), "none");
    EXPECT_EQ(observe(Outcome::NetworkFailure, 3, false), "none");
    // On again while it fails: the failure nobody heard of is said at once, as a failure.
    EXPECT_EQ(observe(Outcome::NetworkFailure, 4, true), "Failed");
    EXPECT_EQ(observe(Outcome::Success, 5, false), "none");
    // Its recovery happened while alerts were off: nothing left to recover from.
    EXPECT_EQ(observe(Outcome::Success, 6, true), "none");
    EXPECT_FALSE(policy.observeRecordsFault(RunStoreFault {1, true, u"磁盘已满"_s, 1}, kBaseMs, false));
    EXPECT_FALSE(policy.observeRecordsMovedAside(u"/work/runs.db.corrupt"_s, false));
}

TEST(AlertPolicyTest, TextsNameTheTaskAndWhatHappened)
{
    AlertPolicy policy;
    const auto textOf = [&](Outcome outcome, int minute) {
        const std::optional<Alert> alert = policy.observe(runOf({outcome, minute, {}}), true);
        return alert ? alert->text : QString();
    };
    EXPECT_EQ(textOf(Outcome::NetworkFailure, 0), u"任务“备份”执行失败。\n网页访问错误：Connection refused"_s);
    EXPECT_EQ(textOf(Outcome::NetworkFailure, 45), QString());
    EXPECT_EQ(textOf(Outcome::NetworkFailure, 125),
        u"任务“备份”仍在失败，已持续 2 小时 5 分钟。\n网页访问错误：Connection refused"_s);
    EXPECT_EQ(textOf(Outcome::Success, 126), u"任务“备份”已恢复，执行成功。"_s);
    EXPECT_EQ(textOf(Outcome::Missed, 190), u"任务“备份”错过了 2027-01-15 08:30 的执行。\n电脑休眠"_s);

    const RunStoreFault diskFull {1, true, u"磁盘已满"_s, 3};
    const std::optional<Alert> fault = policy.observeRecordsFault(diskFull, kBaseMs, true);
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->kind, Kind::RecordsNotSaved);
    EXPECT_EQ(fault->text, u"执行记录无法保存（磁盘已满），已缺少 3 条记录。"_s);
    const std::optional<Alert> moved = policy.observeRecordsMovedAside(u"/work/runs.db.corrupt.2"_s, true);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->kind, Kind::RecordsMovedAside);
    EXPECT_EQ(moved->text,
        u"runs.db 已损坏或不是本程序的记录文件，原文件已保留为 /work/runs.db.corrupt.2，执行记录从新建的 runs.db 开始。"_s);
}

// A stretch of missed minutes is told once, by its first row: the count (also the minutes past
// the row cap), the first and the last minute; its other rows say nothing more, also after an
// hour. A later stretch is told as usual.
TEST(AlertPolicyTest, AStretchOfMissedMinutesIsToldWithItsCountFirstAndLast)
{
    AlertPolicy policy;
    const auto missed = [](int minute, qint64 inGap, const QString &last) {
        RunRecord run = runOf({Outcome::Missed, minute, {}});
        run.plannedMinute = u"2027-01-15-08-%1"_s.arg(minute, 2, 10, QChar(u'0'));
        run.missedInGap = inGap;
        run.lastMissedMinute = last;
        return run;
    };
    const std::optional<Alert> first = policy.observe(missed(1, 100, u"2027-01-15-09-40"_s), true);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, Kind::Missed);
    EXPECT_EQ(first->text, u"任务“备份”错过了 100 次执行：2027-01-15 08:01 至 2027-01-15 09:40。\n电脑休眠"_s);
    for (int minute = 2; minute < 60; ++minute)
        EXPECT_FALSE(policy.observe(missed(minute, 0, {}), true)) << minute;

    RunRecord later = missed(1, 1, u"2027-01-15-11-01"_s);
    later.plannedMinute = u"2027-01-15-11-01"_s;
    later.startedUtcMs += 3 * 60 * 60'000;
    const std::optional<Alert> next = policy.observe(later, true);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->text, u"任务“备份”错过了 2027-01-15 11:01 的执行。\n电脑休眠"_s);
}

// Each fault of the run records is said when it begins (the store numbers them), but a disk that
// fills and frees again and again says its cause once an hour.
TEST(AlertPolicyTest, ARecordsFaultIsSaidWhenItBeginsAndTheSameCauseOnceAnHour)
{
    struct FaultStep {
        RunStoreFault fault;
        qint64 minute;
        bool said;
    };
    const FaultStep steps[] = {
        {{1, true, u"文件夹只读"_s, 0}, 0, true},
        {{2, true, u"文件夹只读"_s, 1}, 30, false}, // the same cause within the hour
        {{3, true, u"磁盘已满"_s, 1}, 31, true}, // another cause
        {{4, true, u"文件夹只读"_s, 2}, 32, true}, // not the last one said
        {{5, true, u"文件夹只读"_s, 1}, 91, false},
        {{6, true, u"文件夹只读"_s, 1}, 92, true}, // an hour after the last one said
    };
    AlertPolicy policy;
    for (const FaultStep &step : steps) {
        SCOPED_TRACE(step.fault.episode);
        const std::optional<Alert> alert = policy.observeRecordsFault(step.fault, kBaseMs + step.minute * 60'000, true);
        EXPECT_EQ(alert.has_value(), step.said);
        EXPECT_EQ(alert.value_or(Alert {}).text, step.said ? step.fault.text() : QString());
    }
}

} // namespace
