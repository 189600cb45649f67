#include "metrics/counting_run_recorder.h"
#include "metrics/task_metrics.h"
#include "metrics/text_format.h"
#include "scheduler/missed_run_watch.h"
#include "support/collecting_recorder.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <limits>
#include <string>

using namespace Qt::StringLiterals;

namespace {

RunRecord run(const QString &task, RunRecord::Outcome outcome,
    RunRecord::Trigger trigger = RunRecord::Trigger::Schedule, qint64 startedUtcMs = 1'700'000'000'000,
    qint64 durationMs = 120)
{
    RunRecord record;
    record.taskName = task;
    record.outcome = outcome;
    record.trigger = trigger;
    record.startedUtcMs = startedUtcMs;
    record.durationMs = durationMs;
    return record;
}

RunRecord missed(const QString &task, const QString &reason, qint64 inGap)
{
    RunRecord record = run(task, RunRecord::Outcome::Missed);
    record.message = reason;
    record.missedInGap = inGap;
    return record;
}

// The sample lines of the text whose metric name is `name`, without comments.
QStringList samples(const std::string &text, const QString &name)
{
    QStringList found;
    for (const QString &line : QString::fromStdString(text).split(u'\n')) {
        if (line.startsWith(name + u'{') || line.startsWith(name + u' '))
            found.append(line);
    }
    return found;
}

TEST(TaskMetrics, TaskNamesAreEscapedInLabelsAndCannotForgeLines)
{
    struct Case {
        QString name;
        QString label; // as the text format carries it between the quotes
    };
    const Case cases[] = {
        {u"备份"_s, u"备份"_s},
        {u"say \"hi\""_s, u"say \\\"hi\\\""_s},
        {u"C:\\jobs\\n"_s, u"C:\\\\jobs\\\\n"_s},
        {u"two\nlines"_s, u"two\\nlines"_s},
        {u"end\\"_s, u"end\\\\"_s},
        {u"x\"} 99\nforged_metric 1\n#"_s, u"x\\\"} 99\\nforged_metric 1\\n#"_s},
        {u"{a=\"b\"},c"_s, u"{a=\\\"b\\\"},c"_s},
    };
    TaskMetrics metrics;
    for (const Case &c : cases)
        metrics.countRun(run(c.name, RunRecord::Outcome::Success));
    const std::string text = metrics.text();
    const QStringList runs = samples(text, u"chengyu_tasks_runs_total"_s);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_TRUE(runs.contains(
            u"chengyu_tasks_runs_total{result=\"success\",task=\"%1\",trigger=\"schedule\"} 1"_s.arg(c.label)))
            << text;
    }
    EXPECT_EQ(runs.size(), std::size(cases));
    EXPECT_TRUE(samples(text, u"forged_metric"_s).isEmpty());
}

TEST(TaskMetrics, CountersFollowTheRunRecords)
{
    CollectingRecorder store;
    TaskMetrics metrics;
    CountingRunRecorder recorder(store, metrics);
    const RunRecord records[] = {
        run(u"甲"_s, RunRecord::Outcome::Success, RunRecord::Trigger::Schedule, 1'700'000'000'000, 200),
        run(u"甲"_s, RunRecord::Outcome::HttpFailure, RunRecord::Trigger::Schedule, 1'700'000'060'000, 50),
        run(u"甲"_s, RunRecord::Outcome::Success, RunRecord::Trigger::Manual, 1'700'000'090'500, 3000),
        run(u"甲"_s, RunRecord::Outcome::NetworkFailure, RunRecord::Trigger::Schedule, 1'700'000'120'000, 30000),
        run(u"乙"_s, RunRecord::Outcome::Cancelled, RunRecord::Trigger::Schedule, 1'700'000'000'000, 10),
        missed(u"乙"_s, MissedReason::kAsleep, 65),
        missed(u"乙"_s, MissedReason::kAsleep, 0),
        missed(u"乙"_s, MissedReason::kAsleep + u"（此后另有 5 次错过未逐条记录）"_s, 0),
        missed(u"甲"_s, MissedReason::kLate, 1),
        missed(u"甲"_s, MissedReason::kClockChange, 2),
    };
    for (const RunRecord &record : records)
        recorder.record(record);
    metrics.countCycle(1.5);
    metrics.setTaskCounts(3, 1);

    // Every record reached the store as it was, in order.
    ASSERT_EQ(store.runs().size(), std::size(records));
    EXPECT_EQ(store.runs().at(5).missedInGap, 65);

    const std::string text = metrics.text();
    const QStringList expected[] = {
        {u"chengyu_tasks_runs_total{result=\"success\",task=\"甲\",trigger=\"schedule\"} 1"_s,
            u"chengyu_tasks_runs_total{result=\"http_failure\",task=\"甲\",trigger=\"schedule\"} 1"_s,
            u"chengyu_tasks_runs_total{result=\"success\",task=\"甲\",trigger=\"manual\"} 1"_s,
            u"chengyu_tasks_runs_total{result=\"network_failure\",task=\"甲\",trigger=\"schedule\"} 1"_s,
            u"chengyu_tasks_runs_total{result=\"cancelled\",task=\"乙\",trigger=\"schedule\"} 1"_s},
        {u"chengyu_tasks_missed_runs_total{reason=\"asleep\",task=\"乙\"} 65"_s,
            u"chengyu_tasks_missed_runs_total{reason=\"late\",task=\"甲\"} 1"_s,
            u"chengyu_tasks_missed_runs_total{reason=\"clock_changed\",task=\"甲\"} 2"_s},
        // The last run of 甲 began at ...120 s, its last success at ...090.5 s; 乙 never ran.
        {u"chengyu_tasks_last_run_timestamp_seconds{task=\"甲\"} 1700000120"_s,
            u"chengyu_tasks_last_run_timestamp_seconds{task=\"乙\"} 1700000000"_s},
        {u"chengyu_tasks_last_success_timestamp_seconds{task=\"甲\"} 1700000090.5"_s,
            u"chengyu_tasks_last_success_timestamp_seconds{task=\"乙\"} 0"_s},
        {u"chengyu_tasks_tasks{state=\"enabled\"} 3"_s, u"chengyu_tasks_tasks{state=\"disabled\"} 1"_s},
        {u"chengyu_tasks_cycle_duration_seconds 1.5"_s},
        // Four visits (the cancelled one is none): 0.05 s, 0.2 s, 3 s, 30 s.
        {u"chengyu_tasks_visit_duration_seconds_count 4"_s, u"chengyu_tasks_visit_duration_seconds_sum 33.25"_s,
            u"chengyu_tasks_visit_duration_seconds_bucket{le=\"0.05\"} 1"_s,
            u"chengyu_tasks_visit_duration_seconds_bucket{le=\"0.25\"} 2"_s,
            u"chengyu_tasks_visit_duration_seconds_bucket{le=\"5\"} 3"_s,
            u"chengyu_tasks_visit_duration_seconds_bucket{le=\"30\"} 4"_s,
            u"chengyu_tasks_visit_duration_seconds_bucket{le=\"+Inf\"} 4"_s},
    };
    const QStringList lines = QString::fromStdString(text).split(u'\n');
    for (const QStringList &group : expected) {
        for (const QString &line : group)
            EXPECT_TRUE(lines.contains(line)) << line.toStdString() << "\n" << text;
    }
    EXPECT_EQ(samples(text, u"chengyu_tasks_runs_total"_s).size(), 5);
    EXPECT_EQ(samples(text, u"chengyu_tasks_missed_runs_total"_s).size(), 3);
    // The process's own figures follow.
    for (const QString &name : {u"process_cpu_seconds_total"_s, u"process_resident_memory_bytes"_s,
             u"process_start_time_seconds"_s, u"process_open_fds"_s, u"process_max_fds"_s})
        EXPECT_EQ(samples(text, name).size(), 1) << name.toStdString();
}

TEST(TextFormat, SampleValuesReadBackAsTheSameNumber)
{
    struct Case {
        double value;
        const char *text;
    };
    const Case cases[] = {
        {0, "0"},
        {1, "1"},
        {1700000090.5, "1700000090.5"},
        {0.001, "0.001"},
        {-2.25, "-2.25"},
        {1e-9, "1e-09"},
        {1e300, "1e+300"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const Case &c : cases) {
        std::string text;
        appendSampleValue(text, c.value);
        EXPECT_EQ(text, c.text);
    }
}

TEST(TaskMetrics, LabelsOfTriggersResultsAndReasons)
{
    EXPECT_EQ(TaskMetrics::triggerLabel(RunRecord::Trigger::Schedule), "schedule");
    EXPECT_EQ(TaskMetrics::triggerLabel(RunRecord::Trigger::Manual), "manual");
    EXPECT_EQ(TaskMetrics::missedReasonLabel(MissedReason::kLate), "late");
    EXPECT_EQ(TaskMetrics::missedReasonLabel(u"别的原因"_s), "other");
}

} // namespace
