#include "records/retention.h"

#include "support/qstring_printer.h"
#include "support/runs_fixture.h"
#include "support/temp_work_dir.h"

#include <QSqlQuery>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kNow = 1797501600000; // 2026-12-17 10:00 UTC
constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kDay = 24 * 60 * kMinute;
using Outcome = RunRecord::Outcome;

// Runs one whole round; every step must stay within rowsPerStep.
int runRound(RunsFixture &fixture, const RetentionPolicy &policy, int rowsPerStep, int *steps = nullptr)
{
    RetentionRunner runner(fixture.database());
    runner.startRound();
    int deleted = 0;
    int count = 0;
    for (; count < 100000; ++count) {
        const RetentionRunner::Step step = runner.step(policy, kNow, rowsPerStep);
        EXPECT_TRUE(step.ok) << step.error.text().toStdString();
        EXPECT_LE(step.rowsDeleted, rowsPerStep);
        deleted += step.rowsDeleted;
        if (step.roundFinished || !step.ok)
            break;
    }
    if (steps)
        *steps = count + 1;
    return deleted;
}

QStringList messages(RunsFixture &fixture)
{
    QStringList result;
    QSqlQuery query(fixture.database());
    query.exec(u"SELECT message FROM runs ORDER BY task, started_utc_ms"_s);
    while (query.next())
        result << query.value(0).toString();
    return result;
}

RunRecord labelled(const QString &task, qint64 started, Outcome outcome, const QString &label)
{
    RunRecord run = makeRun(task, started, outcome);
    run.message = label;
    return run;
}

TEST(Retention, AgeLimitKeepsEachTasksNewestFailures)
{
    struct Case {
        const char *what;
        RetentionPolicy policy;
        QStringList kept;
    };
    // In the order messages() lists them: by task (乙 sorts before 甲), then by start.
    const QStringList all {u"乙 成功 -200d"_s, u"甲 成功 -100d"_s, u"甲 失败 -95d"_s, u"甲 错过 -91d"_s,
        u"甲 成功 -10d"_s, u"甲 失败 -1d"_s};
    const Case cases[] {
        {"an old failure stays while it is among the newest 50",
            {.days = 90, .maxRowsPerTask = 0, .keepFailuresPerTask = 50, .sizeCapBytes = 0},
            {u"甲 失败 -95d"_s, u"甲 成功 -10d"_s, u"甲 失败 -1d"_s}},
        {"only the newest failure kept", {.days = 90, .maxRowsPerTask = 0, .keepFailuresPerTask = 1, .sizeCapBytes = 0},
            {u"甲 成功 -10d"_s, u"甲 失败 -1d"_s}},
        {"no failures kept", {.days = 90, .maxRowsPerTask = 0, .keepFailuresPerTask = 0, .sizeCapBytes = 0},
            {u"甲 成功 -10d"_s, u"甲 失败 -1d"_s}},
        {"a shorter age", {.days = 5, .maxRowsPerTask = 0, .keepFailuresPerTask = 0, .sizeCapBytes = 0},
            {u"甲 失败 -1d"_s}},
        {"no age limit", {.days = 0, .maxRowsPerTask = 0, .keepFailuresPerTask = 0, .sizeCapBytes = 0}, all},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        RunsFixture fixture(dir.filePath(u"runs.db"_s));
        fixture.insert(6, [&](int i) {
            const QStringList parts = all[i].split(u' ');
            const Outcome outcome = parts[1] == u"成功"_s ? Outcome::Success
                : parts[1] == u"失败"_s                   ? Outcome::HttpFailure
                                                          : Outcome::Missed;
            return labelled(parts[0], kNow + parts[2].chopped(1).toLongLong() * kDay, outcome, all[i]);
        });
        runRound(fixture, c.policy, 200);
        EXPECT_EQ(messages(fixture), c.kept);
    }
}

TEST(Retention, RowsPerTaskCapKeepsTheNewestRowsAndFailuresInSmallSteps)
{
    TempWorkDir dir;
    RunsFixture fixture(dir.filePath(u"runs.db"_s));
    // 甲: 30 runs a minute apart, every third a failure (i = 0, 3, … 27); 乙: 5 runs.
    fixture.insert(30, [](int i) {
        return labelled(u"甲"_s, kNow - (30 - i) * kMinute, i % 3 == 0 ? Outcome::HttpFailure : Outcome::Success,
            QString::number(i));
    });
    fixture.insert(5, [](int i) { return labelled(u"乙"_s, kNow - i * kMinute, Outcome::Success, u"乙"_s); });
    int steps = 0;
    const int deleted
        = runRound(fixture, {.days = 0, .maxRowsPerTask = 10, .keepFailuresPerTask = 4, .sizeCapBytes = 0}, 3, &steps);
    // The newest ten (20 … 29) and the newest four failures (27, 24, 21, 18).
    QStringList kept = QStringList(5, u"乙"_s) + QStringList {u"18"_s};
    for (int i = 20; i < 30; ++i)
        kept << QString::number(i);
    EXPECT_EQ(messages(fixture), kept);
    EXPECT_EQ(deleted, 19);
    EXPECT_GE(steps, 7);
}

TEST(Retention, RowsToDeleteBeyondManyKeptRowsOfOtherTasksAllGo)
{
    // Rows go in time order across the tasks: 甲's second old row lies behind 300 rows of 乙 that
    // all stay, more than a step looks at, so the walk must go on past steps that delete nothing.
    TempWorkDir dir;
    RunsFixture fixture(dir.filePath(u"runs.db"_s));
    fixture.insert(labelled(u"甲"_s, kNow - 1000 * kMinute, Outcome::Success, u"甲 old 1"_s));
    fixture.insert(
        300, [](int i) { return labelled(u"乙"_s, kNow - (999 - i) * kMinute, Outcome::NetworkFailure, u"乙"_s); });
    fixture.insert(labelled(u"甲"_s, kNow - 600 * kMinute, Outcome::Success, u"甲 old 2"_s));
    fixture.insert(2, [](int i) { return labelled(u"甲"_s, kNow - (2 - i) * kMinute, Outcome::Success, u"甲 new"_s); });

    // 乙's 300 failures are all among its newest 300 and stay.
    const int deleted
        = runRound(fixture, {.days = 0, .maxRowsPerTask = 2, .keepFailuresPerTask = 300, .sizeCapBytes = 0}, 3);

    EXPECT_EQ(deleted, 2);
    EXPECT_EQ(messages(fixture), QStringList(300, u"乙"_s) + QStringList(2, u"甲 new"_s));
}

TEST(Retention, OverTheSizeCapOldestSuccessesGoFirstAndTheFileShrinks)
{
    TempWorkDir dir;
    RunsFixture fixture(dir.filePath(u"runs.db"_s));
    // About 5 MB of rows: every tenth a network failure, every 25th missed.
    constexpr int kRows = 4000;
    fixture.insert(kRows, [](int i) {
        const Outcome outcome = i % 10 == 0 ? Outcome::NetworkFailure
            : i % 25 == 0                   ? Outcome::Missed
                                            : Outcome::Success;
        return labelled(u"任务%1"_s.arg(i % 4), kNow - (kRows - i) * kMinute, outcome, QString(400, u'字'));
    });
    RetentionRunner probe(fixture.database());
    constexpr qint64 kCap = 1024 * 1024;
    ASSERT_GT(probe.fileBytes(), 3 * kCap);
    const QList<qint64> successesBefore = fixture.ids(u"outcome = 0"_s);
    const qint64 failures = fixture.scalar(u"SELECT count(*) FROM runs WHERE outcome IN (1, 2)"_s);
    const qint64 missed = fixture.scalar(u"SELECT count(*) FROM runs WHERE outcome = 4"_s);

    runRound(fixture, {.days = 0, .maxRowsPerTask = 0, .keepFailuresPerTask = 50, .sizeCapBytes = kCap}, 200);

    EXPECT_LE(probe.usedBytes(), kCap);
    EXPECT_LE(probe.fileBytes(), kCap);
    EXPECT_EQ(fixture.scalar(u"SELECT count(*) FROM runs WHERE outcome IN (1, 2)"_s), failures);
    EXPECT_EQ(fixture.scalar(u"SELECT count(*) FROM runs WHERE outcome = 4"_s), missed);
    // Ids grow with the start time here: the successes left are the newest ones.
    const QList<qint64> successesAfter = fixture.ids(u"outcome = 0"_s);
    ASSERT_FALSE(successesAfter.isEmpty());
    ASSERT_LT(successesAfter.size(), successesBefore.size());
    EXPECT_EQ(successesAfter, successesBefore.mid(successesBefore.size() - successesAfter.size()));
}

// Rows of the size cap's cases: each takes a page of its own (its address fills most of one), so
// the file's size tells how many rows it holds.
constexpr int kPage = 4096;
RunRecord pageRow(const QString &label, qint64 started)
{
    const QStringList parts = label.split(u' ');
    const QChar kind = parts[1].front();
    const Outcome outcome = kind == u'S' ? Outcome::Success
        : kind == u'F'                   ? Outcome::HttpFailure
        : kind == u'N'                   ? Outcome::NetworkFailure
        : kind == u'M'                   ? Outcome::Missed
                                         : Outcome::Cancelled;
    RunRecord run = labelled(parts[0], started, outcome, label);
    run.finalAddress = QString(3000, u'x');
    return run;
}

// The smallest cap under which the database file may hold bytes.
qint64 capFor(qint64 bytes)
{
    qint64 cap = bytes;
    while (RetentionRunner::databaseBudget(cap) < bytes)
        cap += 64;
    return cap;
}

TEST(Retention, OverTheSizeCapRowsGoInTheCapsOrderButNeverATasksNewestRows)
{
    // Oldest first. 甲 (S: success, F and N: failures, M: missed, C: cancelled): its newest two
    // rows are F4 and S3, its two kept failures N3 and F4. 乙: newest S2 and S3, kept F2 and F3.
    const QStringList rows {u"甲 S1"_s, u"乙 F1"_s, u"甲 F1"_s, u"甲 M1"_s, u"乙 S1"_s, u"甲 N2"_s, u"甲 S2"_s,
        u"乙 F2"_s, u"甲 N3"_s, u"甲 C1"_s, u"乙 F3"_s, u"甲 F4"_s, u"甲 S3"_s, u"乙 S2"_s, u"乙 S3"_s};
    // The cap's order: successes, missed, cancelled, failures beyond the kept ones, kept failures.
    const QStringList order {u"甲 S1"_s, u"乙 S1"_s, u"甲 S2"_s, u"甲 M1"_s, u"甲 C1"_s, u"乙 F1"_s, u"甲 F1"_s,
        u"甲 N2"_s, u"乙 F2"_s, u"甲 N3"_s, u"乙 F3"_s};
    struct Case {
        const char *what;
        int room; // rows the cap has room for (-1: no cap)
        int gone; // how many rows of `order` go
    };
    const Case cases[] {
        {"no cap", -1, 0},
        {"under the cap nothing goes", 15, 0},
        {"the oldest success of any task first", 14, 1},
        {"every success but each task's newest rows", 12, 3},
        {"then missed runs", 11, 4},
        {"then cancelled runs", 10, 5},
        {"then failures beyond the kept ones, oldest first", 8, 7},
        {"all of those", 7, 8},
        {"then the kept failures, oldest first", 5, 10},
        {"never a task's newest rows, though the file stays over the cap", 1, 11},
    };
    const RetentionPolicy limits {
        .days = 0, .maxRowsPerTask = 0, .keepFailuresPerTask = 2, .sizeCapBytes = 0, .keepNewestPerTask = 2};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkDir dir;
        RunsFixture fixture(dir.filePath(u"runs.db"_s));
        fixture.insert(
            static_cast<int>(rows.size()), [&](int i) { return pageRow(rows[i], kNow - (20 - i) * kMinute); });
        RetentionRunner probe(fixture.database());
        // The layout's own pages, and one a row.
        const qint64 bytes = probe.usedBytes() - (rows.size() - c.room) * kPage;
        RetentionPolicy policy = limits;
        policy.sizeCapBytes = c.room < 0 ? 0 : capFor(bytes + kPage / 2);

        // One row a step: a step that goes over deletes all its rows before the size is asked again.
        runRound(fixture, policy, 1);

        QStringList kept = rows;
        for (const QString &row : order.first(c.gone))
            kept.removeOne(row);
        std::stable_sort(kept.begin(), kept.end(),
            [&](const QString &a, const QString &b) { return a.split(u' ')[0] < b.split(u' ')[0]; });
        EXPECT_EQ(messages(fixture), kept);
        if (c.room >= 4) {
            EXPECT_LE(probe.usedBytes(), RetentionRunner::databaseBudget(policy.sizeCapBytes));
        }
    }
}

} // namespace
