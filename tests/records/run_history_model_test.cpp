#include "records/run_history_model.h"

#include "records/run_store.h"
#include "records/run_summary.h"
#include "records/run_texts.h"
#include "support/qstring_printer.h"
#include "support/runs_fixture.h"
#include "support/temp_work_dir.h"

#include <QBrush>
#include <QBuffer>
#include <QSqlQuery>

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
    // The cause first; the whole failure line in the tooltip.
    EXPECT_EQ(rowTexts(0),
        (QStringList {u"2026-12-17 10:00:00"_s, u"签到"_s, u"手动"_s, u"HTTP 失败"_s, u"500"_s, u"12"_s, u"1234"_s,
            u"HTTP/1.1 500 Internal Server Error — http://127.0.0.1/"_s}));
    EXPECT_TRUE(model.data(model.index(0, 7), Qt::ToolTipRole)
                    .toString()
                    .endsWith(makeRun({}, 0, Outcome::HttpFailure).message));
    EXPECT_TRUE(
        model.data(model.index(0, 0), Qt::ToolTipRole).toString().startsWith(u"计划分钟：2026-12-17 10:00\n"_s));
    EXPECT_TRUE(model.headerData(6, Qt::Horizontal, Qt::ToolTipRole).toString().contains(u"正文"_s))
        << "the byte column says what it counts";
    EXPECT_EQ(rowTexts(1),
        (QStringList {u"2026-12-17 09:59:00"_s, u"签到"_s, u"计划"_s, u"错过"_s, QString(), QString(), QString(),
            u"电脑休眠"_s}));
    EXPECT_EQ(rowTexts(2)[3], u"成功"_s);
    EXPECT_EQ(rowTexts(2)[7], u"HTTP/1.1 200 OK"_s); // without a message, the status line
    EXPECT_EQ(rowTexts(3)[3], u"已取消"_s);
    EXPECT_EQ(rowTexts(4)[3], u"网络失败"_s);
    EXPECT_EQ(rowTexts(4)[4], QString()); // no answer, no status code
    EXPECT_EQ(rowTexts(4)[7], u"Socket Error # 10061 Connection refused. — http://127.0.0.1/"_s);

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
    const QByteArray header = "\xEF\xBB\xBF"
        + u"时间,任务名称,触发,结果,状态码,耗时(毫秒),字节数,计划分钟,最终地址,重定向次数,信息\r\n"_s.toUtf8();
    const QByteArray missedLine
        = u"2026-12-17 10:01:00,丙,计划,错过,,,,2026-12-17 10:00,http://127.0.0.1/,,睡眠\r\n"_s.toUtf8();
    EXPECT_EQ(csv(),
        header + missedLine
            + u"2026-12-17 10:00:00,\"甲,乙\",手动,HTTP 失败,500,12,1234,2026-12-17 10:00,http://127.0.0.1/,0,"
              u"\"a \"\"b\"\"\r\nc\"\r\n"_s.toUtf8());
    model.setFilter({.task = u"丙"_s});
    EXPECT_EQ(csv(), header + missedLine);
}

// A row kept by an earlier version holds the peer's Location raw: the cell, the tooltip and the
// CSV show its control characters as "?", so no forged line appears; the failure line keeps
// the line break of its own socket error.
TEST(RunHistoryModel, ThePeersTextsOfAnOldRowAreShownCleaned)
{
    TempWorkDir dir;
    {
        RunsFixture fixture(dir.filePath(u"runs.db"_s));
        RunRecord old = makeRun(u"甲"_s, kNow, Outcome::HttpFailure);
        old.finalAddress = u"http://127.0.0.1/next\r2099-01-01 00:00:00 FORGED\x1b[2J\u2028x"_s;
        old.statusLine = u"HTTP/1.1 500 Oops\rFORGED"_s;
        old.message = u"网页访问错误：http://127.0.0.1/;Socket Error # 10054\r\nConnection reset by peer."_s;
        fixture.insert(old);
    }
    RunHistoryModel model(dir.filePath(u"runs.db"_s));
    ASSERT_EQ(model.rowCount(), 1);
    const QString shownAddress = u"http://127.0.0.1/next?2099-01-01 00:00:00 FORGED?[2J?x"_s;
    EXPECT_EQ(model.runAt(0).finalAddress, shownAddress);
    EXPECT_EQ(model.data(model.index(0, RunHistoryModel::MessageColumn), Qt::ToolTipRole).toString().split(u'\n'),
        (QStringList {u"计划分钟：2026-12-17 10:00"_s, u"状态行：HTTP/1.1 500 Oops?FORGED"_s,
            u"最终地址："_s + shownAddress, u"网页访问错误：http://127.0.0.1/;Socket Error # 10054\r"_s,
            u"Connection reset by peer."_s}));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(model.exportCsv(&buffer));
    const QString csv = QString::fromUtf8(buffer.data());
    EXPECT_TRUE(csv.contains(u',' + shownAddress + u',')) << csv.toStdString();
    EXPECT_FALSE(csv.contains(QChar(0x1b)) || csv.contains(QChar(0x2028)));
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

// A click on a column header sorts by it; equal keys keep the newest first, so the pages split
// ties of the key and of the start time alike, with and without a filter, and new rows land
// in their sorted places.
TEST(RunHistoryModel, SortsByTimeTaskResultAndDurationThroughPagesAndFilters)
{
    TempWorkDir dir;
    RunsFixture fixture(dir.filePath(u"runs.db"_s));
    std::vector<Stored> rows = fill(fixture);
    // Durations with many ties: 0 to 9 ms.
    ASSERT_TRUE(QSqlQuery(fixture.database()).exec(u"UPDATE runs SET duration_ms = id % 10"_s));
    for (Stored &row : rows)
        row.run.durationMs = row.id % 10;

    using Row = const Stored &;
    const auto newer
        = [](Row a, Row b) { return std::pair(a.run.startedUtcMs, a.id) > std::pair(b.run.startedUtcMs, b.id); };
    const auto byKey = [&](auto key, bool ascending) {
        return std::function<bool(Row, Row)>([=](Row a, Row b) {
            if (key(a) != key(b))
                return ascending ? key(a) < key(b) : key(a) > key(b);
            return newer(a, b);
        });
    };
    const auto task = [](Row r) { return r.run.taskName.toUtf8(); };
    const auto outcome = [](Row r) { return static_cast<int>(r.run.outcome); };
    const auto duration = [](Row r) { return r.run.durationMs; };
    struct Case {
        const char *what;
        int column;
        Qt::SortOrder order;
        Filter filter;
        std::function<bool(Row, Row)> before;
    };
    const Case cases[] = {
        {"time, oldest first", RunHistoryModel::TimeColumn, Qt::AscendingOrder, {},
            [&](Row a, Row b) { return newer(b, a); }},
        {"task ascending", RunHistoryModel::TaskColumn, Qt::AscendingOrder, {}, byKey(task, true)},
        {"task descending", RunHistoryModel::TaskColumn, Qt::DescendingOrder, {}, byKey(task, false)},
        {"result ascending", RunHistoryModel::ResultColumn, Qt::AscendingOrder, {}, byKey(outcome, true)},
        {"result descending, one task", RunHistoryModel::ResultColumn, Qt::DescendingOrder, {.task = u"乙"_s},
            byKey(outcome, false)},
        {"duration ascending", RunHistoryModel::DurationColumn, Qt::AscendingOrder, {}, byKey(duration, true)},
        {"duration descending, failures", RunHistoryModel::DurationColumn, Qt::DescendingOrder,
            {.result = ResultFilter::Failures}, byKey(duration, false)},
        {"time, newest first again", RunHistoryModel::TimeColumn, Qt::DescendingOrder, {}, newer},
    };
    RunHistoryModel model(dir.filePath(u"runs.db"_s));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        model.setFilter(c.filter);
        model.sort(c.column, c.order);
        EXPECT_EQ(model.sortColumn(), c.column);
        std::vector<Stored> expected;
        for (const Stored &row : rows) {
            const bool taskPasses = c.filter.task.isEmpty() || row.run.taskName == c.filter.task;
            const bool resultPasses = c.filter.result != ResultFilter::Failures
                || row.run.outcome == Outcome::HttpFailure || row.run.outcome == Outcome::NetworkFailure;
            if (taskPasses && resultPasses)
                expected.push_back(row);
        }
        std::sort(expected.begin(), expected.end(), c.before);
        QStringList messages;
        for (const Stored &row : expected)
            messages << row.run.message;
        EXPECT_EQ(loadAll(model), messages);
    }
    // Columns without an order change nothing.
    model.sort(RunHistoryModel::BytesColumn, Qt::AscendingOrder);
    EXPECT_EQ(model.sortColumn(), RunHistoryModel::TimeColumn);

    // Sorted by task, the first page loaded: a new row of the first task comes in its place,
    // one of the last task after the loaded rows comes with the later pages.
    model.sort(RunHistoryModel::TaskColumn, Qt::AscendingOrder);
    ASSERT_EQ(model.runAt(0).taskName, u"丙"_s); // UTF-8: 丙 E4 B8 99, 乙 E4 B9 99, 甲 E7 94 B2
    RunRecord first = makeRun(u"丙"_s, kNow + kMinute);
    first.message = u"新丙"_s;
    RunRecord last = makeRun(u"甲"_s, kNow + kMinute);
    last.message = u"新甲"_s;
    fixture.insert(first);
    fixture.insert(last);
    model.refresh();
    EXPECT_EQ(model.runAt(0).message, u"新丙"_s) << "newest of its task, first";
    EXPECT_EQ(model.rowCount(), RunHistoryModel::kPageSize + 1);
    const QStringList all = loadAll(model);
    EXPECT_EQ(all.count(u"新甲"_s), 1);
    EXPECT_EQ(all.indexOf(u"新甲"_s), all.size() - 435) << "the newest of 甲's 435 rows, which come last";
}

// Rows written by another connection (another program in the same folder) are found by asking
// SQLite, without a signal of ours and without opening the file anew.
TEST(RunHistoryModel, RefreshIfChangedSeesRowsOfAnotherConnection)
{
    TempWorkDir dir;
    RunsFixture fixture(dir.filePath(u"runs.db"_s));
    fixture.insert(makeRun(u"甲"_s, kNow));
    RunHistoryModel model(dir.filePath(u"runs.db"_s));
    ASSERT_EQ(model.rowCount(), 1);
    EXPECT_FALSE(model.refreshIfChanged()) << "nothing changed";
    RunRecord other = makeRun(u"乙"_s, kNow + kMinute);
    other.message = u"别的程序写的"_s;
    fixture.insert(other);
    EXPECT_TRUE(model.refreshIfChanged());
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.runAt(0).message, u"别的程序写的"_s);
    EXPECT_FALSE(model.refreshIfChanged());
    EXPECT_EQ(model.taskNames(), (QStringList {u"乙"_s, u"甲"_s}));
}

// OWASP's advice against CSV injection: a cell a spreadsheet would evaluate gets a leading ' and
// quotes; RFC 4180 quoting otherwise.
TEST(RunHistoryModel, CsvCellsGuardFormulasAndQuoteSeparators)
{
    const struct {
        const char *what;
        QString text;
        QString cell;
    } cases[] = {
        {"plain", u"备份"_s, u"备份"_s},
        {"empty", QString(), QString()},
        {"a formula", u"=HYPERLINK(\"http://x/\",\"点我\")"_s, u"\"'=HYPERLINK(\"\"http://x/\"\",\"\"点我\"\")\""_s},
        {"plus", u"+1+2"_s, u"\"'+1+2\""_s},
        {"minus", u"-2+3"_s, u"\"'-2+3\""_s},
        {"at", u"@SUM(A1)"_s, u"\"'@SUM(A1)\""_s},
        {"tab first", u"\t=1"_s, u"\"'\t=1\""_s},
        {"carriage return first", u"\r=1"_s, u"\"'\r=1\""_s},
        {"an equals sign later is text", u"a=1"_s, u"a=1"_s},
        {"comma", u"甲,乙"_s, u"\"甲,乙\""_s},
        {"semicolon, a separator in some locales", u"a;=1"_s, u"\"a;=1\""_s},
        {"quotes doubled", u"a \"b\""_s, u"\"a \"\"b\"\"\""_s},
        {"line break", u"a\r\nb"_s, u"\"a\r\nb\""_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RunHistoryModel::csvCell(c.text), c.cell) << c.what;
}

TEST(RunHistoryModel, ATaskNamedLikeAFormulaIsExportedAsText)
{
    TempWorkDir dir;
    {
        RunsFixture fixture(dir.filePath(u"runs.db"_s));
        RunRecord run = makeRun(u"=HYPERLINK(\"http://evil/\",\"x\")"_s, kNow, Outcome::NetworkFailure);
        run.redirects = 2;
        run.finalAddress = u"http://127.0.0.1/after"_s;
        fixture.insert(run);
    }
    RunHistoryModel model(dir.filePath(u"runs.db"_s));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(model.exportCsv(&buffer));
    const QStringList lines = QString::fromUtf8(buffer.data()).split(u"\r\n"_s);
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(
        lines[1].startsWith(u"2026-12-17 10:00:00,\"'=HYPERLINK(\"\"http://evil/\"\",\"\"x\"\")\",计划,网络失败,"_s))
        << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(u",2026-12-17 10:00,http://127.0.0.1/after,2,"_s)) << lines[1].toStdString();
}

// The 信息 cell: what went wrong first, then where.
TEST(RunHistoryModel, TheMessageCellShowsTheCauseFirst)
{
    const auto run = [](Outcome outcome, const QString &message, const QString &statusLine = {},
                         const QString &finalAddress = u"http://h/a;b"_s) {
        RunRecord r;
        r.outcome = outcome;
        r.message = message;
        r.statusLine = statusLine;
        r.finalAddress = finalAddress;
        return r;
    };
    const struct {
        const char *what;
        RunRecord run;
        QString cell;
    } cases[] = {
        {"a status with a ';' in an address with one",
            run(Outcome::HttpFailure, u"网页访问错误：http://h/a;b;HTTP/1.1 503 Busy; later"_s,
                u"HTTP/1.1 503 Busy; later"_s),
            u"HTTP/1.1 503 Busy; later — http://h/a;b"_s},
        {"a socket error on two lines",
            run(Outcome::NetworkFailure, u"网页访问错误：http://h/a;b;Socket Error # 10060\r\nConnection timed out."_s),
            u"Socket Error # 10060 Connection timed out. — http://h/a;b"_s},
        {"after redirects the line keeps the first address",
            run(Outcome::NetworkFailure, u"网页访问错误：http://first/;Read timed out."_s, {}, u"http://second/"_s),
            u"Read timed out. — http://first/"_s},
        {"an error that left the visit", run(Outcome::NetworkFailure, u"产生错误2Out of memory"_s), u"Out of memory"_s},
        {"a missed run's reason", run(Outcome::Missed, u"电脑休眠或程序停顿"_s), u"电脑休眠或程序停顿"_s},
        {"a success: its status line", run(Outcome::Success, {}, u"HTTP/1.1 200 OK"_s), u"HTTP/1.1 200 OK"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(runCauseText(c.run), c.cell) << c.what;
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
