#include "records/run_history_model.h"

#include "records/run_store.h"
#include "records/run_summary.h"
#include "support/qstring_printer.h"
#include "support/runs_fixture.h"
#include "support/temp_work_dir.h"

#include <QBrush>
#include <QBuffer>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kNow = 1797501600000; // 2026-12-17 10:00:00 UTC (the test runs with TZ=UTC)
constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kHour = 60 * kMinute;
using Outcome = RunRecord::Outcome;
using Filter = RunHistoryModel::Filter;
using ResultFilter = RunHistoryModel::ResultFilter;

struct Stored {
    qint64 id;
    RunRecord run;
};

// 1,300 rows: three tasks, every outcome, start times out of id order with each one shared by
// two rows, and the newest 300 all started in the same millisecond, so that pages split ties.
std::vector<Stored> fill(RunsFixture &fixture)
{
    const auto make = [](int i) {
        const Outcome outcome = i % 13 == 0 ? Outcome::Missed
            : i % 7 == 0                    ? Outcome::HttpFailure
            : i % 11 == 0                   ? Outcome::NetworkFailure
                                            : Outcome::Success;
        const qint64 started = i < 1000 ? kNow - 1000 * kMinute + ((i * 37) % 500) * kMinute : kNow;
        RunRecord run = makeRun(QStringList {u"甲"_s, u"乙"_s, u"丙"_s}[i % 3], started, outcome);
        run.message = u"第%1次"_s.arg(i);
        return run;
    };
    const QList<qint64> ids = fixture.insert(1300, make);
    std::vector<Stored> rows;
    for (int i = 0; i < 1300; ++i)
        rows.push_back({ids[i], make(i)});
    return rows;
}

QStringList expectedMessages(std::vector<Stored> rows, const std::function<bool(const RunRecord &)> &pass)
{
    std::sort(rows.begin(), rows.end(), [](const Stored &a, const Stored &b) {
        return std::pair(a.run.startedUtcMs, a.id) > std::pair(b.run.startedUtcMs, b.id);
    });
    QStringList result;
    for (const Stored &row : rows) {
        if (pass(row.run))
            result << row.run.message;
    }
    return result;
}

QStringList loadAll(RunHistoryModel &model)
{
    while (model.canFetchMore({}))
        model.fetchMore({});
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row)
        result << model.runAt(row).message;
    return result;
}

TEST(RunHistoryModel, PagesNewestFirstThroughTiesAndFilters)
{
    TempWorkDir dir;
    RunsFixture fixture(dir.filePath(u"runs.db"_s));
    const std::vector<Stored> rows = fill(fixture);
    const qint64 from = kNow - 800 * kMinute;
    const qint64 to = kNow - 600 * kMinute;
    const auto failure = [](const RunRecord &run) {
        return run.outcome == Outcome::HttpFailure || run.outcome == Outcome::NetworkFailure;
    };
    struct Case {
        const char *what;
        Filter filter;
        std::function<bool(const RunRecord &)> pass;
    };
    const Case cases[] {
        {"all", {}, [](const RunRecord &) { return true; }},
        {"one task", {.task = u"乙"_s}, [](const RunRecord &run) { return run.taskName == u"乙"_s; }},
        {"failures", {.result = ResultFilter::Failures}, failure},
        {"missed", {.result = ResultFilter::Missed},
            [](const RunRecord &run) { return run.outcome == Outcome::Missed; }},
        {"a task's failures", {.task = u"甲"_s, .result = ResultFilter::Failures},
            [&](const RunRecord &run) { return run.taskName == u"甲"_s && failure(run); }},
        {"a date range", {.fromUtcMs = from, .toUtcMs = to},
            [&](const RunRecord &run) { return run.startedUtcMs >= from && run.startedUtcMs < to; }},
        {"a task's missed minutes in a range", {.task = u"丙"_s, .result = ResultFilter::Missed, .fromUtcMs = from},
            [&](const RunRecord &run) {
                return run.taskName == u"丙"_s && run.outcome == Outcome::Missed && run.startedUtcMs >= from;
            }},
        {"a task without rows", {.task = u"丁"_s}, [](const RunRecord &) { return false; }},
    };
    RunHistoryModel model(dir.filePath(u"runs.db"_s));
    EXPECT_EQ(model.rowCount(), RunHistoryModel::kPageSize);
    EXPECT_TRUE(model.canFetchMore({}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        model.setFilter(c.filter);
        const QStringList expected = expectedMessages(rows, c.pass);
        EXPECT_EQ(model.rowCount(), std::min<qsizetype>(expected.size(), RunHistoryModel::kPageSize));
        EXPECT_EQ(loadAll(model), expected);
        EXPECT_FALSE(model.canFetchMore({}));
    }
    EXPECT_EQ(model.taskNames(), (QStringList {u"丙"_s, u"乙"_s, u"甲"_s}));
}

TEST(RunHistoryModel, ShowsChineseTextsAndMakesFailuresAndMissedRunsStandOut)
{
    TempWorkDir dir;
    {
        RunsFixture fixture(dir.filePath(u"runs.db"_s));
        RunRecord manual = makeRun(u"签到"_s, kNow, Outcome::HttpFailure);
        manual.trigger = RunRecord::Trigger::Manual;
        fixture.insert(manual);
        RunRecord missed = makeRun(u"签到"_s, kNow - kMinute, Outcome::Missed);
        missed.message = u"电脑休眠"_s;
        fixture.insert(missed);
        fixture.insert(makeRun(u"签到"_s, kNow - 2 * kMinute, Outcome::Success));
        fixture.insert(makeRun(u"签到"_s, kNow - 3 * kMinute, Outcome::Cancelled));
        fixture.insert(makeRun(u"签到"_s, kNow - 4 * kMinute, Outcome::NetworkFailure));
    }
    RunHistoryModel model(dir.filePath(u"runs.db"_s));
    ASSERT_EQ(model.rowCount(), 5);
    QStringList headers;
    for (int column = 0; column < model.columnCount(); ++column)
        headers << model.headerData(column, Qt::Horizontal).toString();
    EXPECT_EQ(headers,
        (QStringList {
            u"时间"_s, u"任务名称"_s, u"触发"_s, u"结果"_s, u"状态码"_s, u"耗时(毫秒)"_s, u"字节数"_s, u"信息"_s}));
    const auto rowTexts = [&](int row) {
        QStringList texts;
        for (int column = 0; column < model.columnCount(); ++column)
            texts << model.data(model.index(row, column)).toString();
        return texts;
    };
    EXPECT_EQ(rowTexts(0),
        (QStringList {u"2026-12-17 10:00:00"_s, u"签到"_s, u"手动"_s, u"HTTP 失败"_s, u"500"_s, u"12"_s, u"1234"_s,
            makeRun({}, 0, Outcome::HttpFailure).message}));
    EXPECT_EQ(rowTexts(1),
        (QStringList {u"2026-12-17 09:59:00"_s, u"签到"_s, u"计划"_s, u"错过"_s, QString(), QString(), QString(),
            u"电脑休眠"_s}));
    EXPECT_EQ(rowTexts(2)[3], u"成功"_s);
    EXPECT_EQ(rowTexts(2)[7], u"HTTP/1.1 200 OK"_s); // without a message, the status line
    EXPECT_EQ(rowTexts(3)[3], u"已取消"_s);
    EXPECT_EQ(rowTexts(4)[3], u"网络失败"_s);
    EXPECT_EQ(rowTexts(4)[4], QString()); // no answer, no status code

    const auto background = [&](int row) { return model.data(model.index(row, 5), Qt::BackgroundRole); };
    const auto foreground = [&](int row) { return model.data(model.index(row, 0), Qt::ForegroundRole); };
    for (int row : {0, 1, 4}) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(background(row).isValid());
        EXPECT_TRUE(foreground(row).isValid());
    }
    EXPECT_NE(background(0).value<QBrush>().color(), background(1).value<QBrush>().color());
    EXPECT_EQ(background(0).value<QBrush>().color(), background(4).value<QBrush>().color());
    for (int row : {2, 3}) {
        SCOPED_TRACE(row);
        EXPECT_FALSE(background(row).isValid());
        EXPECT_FALSE(foreground(row).isValid());
    }
}

TEST(RunHistoryModel, RefreshAddsNewRowsInTheirPlacesOnce)
{
    TempWorkDir dir;
    {
        RunsFixture fixture(dir.filePath(u"runs.db"_s));
        fixture.insert(250, [](int i) {
            RunRecord run = makeRun(i % 2 ? u"甲"_s : u"乙"_s, kNow - (250 - i) * kMinute);
            run.message = QString::number(i);
            return run;
        });
    }
    RunStore store(dir.path(), RetentionPolicy {.days = 0});
    RunHistoryModel all(store.databasePath());
    RunHistoryModel onlyB(store.databasePath());
    onlyB.setFilter({.task = u"乙"_s});
    ASSERT_EQ(all.rowCount(), 200);

    RunRecord newest = makeRun(u"甲"_s, kNow + kMinute);
    newest.message = u"最新"_s;
    RunRecord longAgo = makeRun(u"甲"_s, kNow - 1000 * kMinute); // a long run that started early
    longAgo.message = u"很早"_s;
    store.record(newest);
    store.record(longAgo);
    ASSERT_TRUE(store.waitUntilIdle());
    all.refresh();
    onlyB.refresh();
    EXPECT_EQ(all.rowCount(), 201);
    EXPECT_EQ(all.runAt(0).message, u"最新"_s);
    EXPECT_EQ(onlyB.rowCount(), 125);
    const QStringList loaded = loadAll(all);
    EXPECT_EQ(loaded.size(), 252);
    EXPECT_EQ(loaded.count(u"很早"_s), 1);
    EXPECT_EQ(loaded.last(), u"很早"_s);
    all.refresh();
    EXPECT_EQ(all.rowCount(), 252);
}

TEST(RunHistoryModel, WaitsForAFileThatIsNotThereWithoutMakingIt)
{
    TempWorkDir dir;
    RunHistoryModel model(dir.filePath(u"runs.db"_s));
    RunSummaryReader reader(dir.filePath(u"runs.db"_s));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.canFetchMore({}));
    EXPECT_FALSE(reader.summary(u"甲"_s, kNow).hasLastRun);
    model.refresh();
    EXPECT_FALSE(dir.exists(u"runs.db"_s));

    RunStore store(dir.path());
    store.record(makeRun(u"甲"_s, kNow));
    ASSERT_TRUE(store.waitUntilIdle());
    model.refresh();
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_TRUE(reader.summary(u"甲"_s, kNow).hasLastRun);
}

TEST(RunHistoryModel, ExportsTheFilteredRowsAsCsvWithBomAndQuoting)
{
    TempWorkDir dir;
    {
        RunsFixture fixture(dir.filePath(u"runs.db"_s));
        RunRecord quoted = makeRun(u"甲,乙"_s, kNow, Outcome::HttpFailure);
        quoted.trigger = RunRecord::Trigger::Manual;
        quoted.message = u"a \"b\"\r\nc"_s;
        fixture.insert(quoted);
        RunRecord missed = makeRun(u"丙"_s, kNow + kMinute, Outcome::Missed);
        missed.message = u"睡眠"_s;
        fixture.insert(missed);
    }
    RunHistoryModel model(dir.filePath(u"runs.db"_s));
    const auto csv = [&] {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(model.exportCsv(&buffer));
        return buffer.data();
    };
    const QByteArray header = "\xEF\xBB\xBF" + u"时间,任务名称,触发,结果,状态码,耗时(毫秒),字节数,信息\r\n"_s.toUtf8();
    const QByteArray missedLine = u"2026-12-17 10:01:00,丙,计划,错过,,,,睡眠\r\n"_s.toUtf8();
    EXPECT_EQ(csv(),
        header + missedLine
            + u"2026-12-17 10:00:00,\"甲,乙\",手动,HTTP 失败,500,12,1234,\"a \"\"b\"\"\r\nc\"\r\n"_s.toUtf8());
    model.setFilter({.task = u"丙"_s});
    EXPECT_EQ(csv(), header + missedLine);
}

TEST(RunHistoryModel, ExportsEveryRowNotOnlyTheLoadedPages)
{
    TempWorkDir dir;
    RunsFixture fixture(dir.filePath(u"runs.db"_s));
    const std::vector<Stored> rows = fill(fixture);
    RunHistoryModel model(dir.filePath(u"runs.db"_s));
    model.setFilter({.task = u"甲"_s});
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(model.exportCsv(&buffer));
    const QStringList lines = QString::fromUtf8(buffer.data()).split(u"\r\n"_s, Qt::SkipEmptyParts);
    const QStringList expected = expectedMessages(rows, [](const RunRecord &run) { return run.taskName == u"甲"_s; });
    ASSERT_EQ(lines.size(), expected.size() + 1);
    for (qsizetype i = 0; i < expected.size(); ++i)
        ASSERT_TRUE(lines[i + 1].endsWith(u',' + expected[i])) << lines[i + 1].toStdString();
}

TEST(RunSummary, LastRunAndTheLast24Hours)
{
    TempWorkDir dir;
    {
        RunsFixture fixture(dir.filePath(u"runs.db"_s));
        fixture.insert(makeRun(u"甲"_s, kNow - 25 * kHour, Outcome::HttpFailure)); // before the 24 hours
        fixture.insert(makeRun(u"甲"_s, kNow - 23 * kHour, Outcome::NetworkFailure));
        fixture.insert(makeRun(u"甲"_s, kNow - 2 * kHour, Outcome::Missed));
        RunRecord last = makeRun(u"甲"_s, kNow - kHour, Outcome::Cancelled);
        last.durationMs = 77;
        fixture.insert(last);
        fixture.insert(makeRun(u"甲"_s, kNow - 30 * kMinute, Outcome::Missed)); // newest, but not a run
        fixture.insert(makeRun(u"乙"_s, kNow - kMinute, Outcome::Success));
    }
    RunSummaryReader reader(dir.filePath(u"runs.db"_s));
    const TaskRunSummary a = reader.summary(u"甲"_s, kNow);
    ASSERT_TRUE(a.hasLastRun);
    EXPECT_EQ(a.lastStartedUtcMs, kNow - kHour);
    EXPECT_EQ(a.lastOutcome, Outcome::Cancelled);
    EXPECT_EQ(a.lastDurationMs, 77);
    EXPECT_EQ(a.runs24h, 2);
    EXPECT_EQ(a.failures24h, 1);
    EXPECT_EQ(a.missed24h, 2);
    const TaskRunSummary none = reader.summary(u"丁"_s, kNow);
    EXPECT_FALSE(none.hasLastRun);
    EXPECT_EQ(none.runs24h + none.failures24h + none.missed24h, 0);
}

} // namespace
