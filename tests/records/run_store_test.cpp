#include "records/run_store.h"

#include "records/runs_schema.h"
#include "records/sql_connection.h"
#include "support/qstring_printer.h"
#include "support/runs_fixture.h"
#include "support/temp_work_dir.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <QThread>
#include <QVariant>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kNow = 1797500000000; // 2026-12-17

RunRecord fullRun()
{
    RunRecord run;
    run.taskName = u"签到,\"甲\""_s;
    run.trigger = RunRecord::Trigger::Manual;
    run.plannedMinute = u"2026-12-17-10-05"_s;
    run.startedUtcMs = kNow;
    run.durationMs = 345;
    run.outcome = RunRecord::Outcome::HttpFailure;
    run.statusCode = 503;
    run.statusLine = u"HTTP/1.1 503 Service Unavailable"_s;
    run.bytesReceived = 98765;
    run.redirects = 2;
    run.finalAddress = u"http://user:***@127.0.0.1:8080/a"_s;
    run.message = u"网页访问错误：http://127.0.0.1:8080/a;HTTP/1.1 503 Service Unavailable\r\n第二行"_s;
    return run;
}

QStringList objectNames(RunsFixture &fixture)
{
    QStringList names;
    QSqlQuery query(fixture.database());
    query.exec(u"SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name"_s);
    while (query.next())
        names << query.value(0).toString();
    return names;
}

TEST(RunStore, KeepsEveryFieldOfARunInANewWalFileAtTheCurrentVersion)
{
    TempWorkDir dir;
    {
        RunStore store(dir.path());
        EXPECT_EQ(store.databasePath(), dir.filePath(u"runs.db"_s));
        store.record(fullRun());
        ASSERT_TRUE(store.waitUntilIdle());
        EXPECT_EQ(store.missingCount(), 0);
        EXPECT_FALSE(store.faultSeen());
    }
    RunsFixture fixture(dir.filePath(u"runs.db"_s));
    EXPECT_EQ(fixture.scalar(u"PRAGMA user_version"_s), RunsSchema::kCurrentVersion);
    EXPECT_EQ(fixture.scalar(u"PRAGMA application_id"_s), RunsSchema::kApplicationId);
    EXPECT_EQ(fixture.scalar(u"PRAGMA auto_vacuum"_s), 2); // incremental
    QSqlQuery mode(fixture.database());
    ASSERT_TRUE(mode.exec(u"PRAGMA journal_mode"_s) && mode.next());
    EXPECT_EQ(mode.value(0).toString(), u"wal"_s);

    QSqlQuery row(fixture.database());
    ASSERT_TRUE(
        row.exec(u"SELECT task, \"trigger\", planned_minute, started_utc_ms, duration_ms, outcome, status_code, "
                 u"status_line, bytes, redirects, final_address, message FROM runs"_s));
    ASSERT_TRUE(row.next());
    const RunRecord run = fullRun();
    EXPECT_EQ(row.value(0).toString(), run.taskName);
    EXPECT_EQ(row.value(1).toInt(), 1);
    EXPECT_EQ(row.value(2).toString(), run.plannedMinute);
    EXPECT_EQ(row.value(3).toLongLong(), run.startedUtcMs);
    EXPECT_EQ(row.value(4).toLongLong(), run.durationMs);
    EXPECT_EQ(row.value(5).toInt(), 1);
    EXPECT_EQ(row.value(6).toInt(), 503);
    EXPECT_EQ(row.value(7).toString(), run.statusLine);
    EXPECT_EQ(row.value(8).toLongLong(), run.bytesReceived);
    EXPECT_EQ(row.value(9).toInt(), 2);
    EXPECT_EQ(row.value(10).toString(), run.finalAddress);
    EXPECT_EQ(row.value(11).toString(), run.message);
    EXPECT_FALSE(row.next());
}

TEST(RunStore, MigrationStepsBuildTheLayoutVersionByVersion)
{
    TempWorkDir dir;
    const QStringList version1 {u"runs"_s, u"runs_outcome_started"_s, u"runs_started"_s, u"runs_task_started"_s};
    {
        RunsFixture fixture(dir.filePath(u"a.db"_s), 1);
        EXPECT_EQ(fixture.scalar(u"PRAGMA user_version"_s), 1);
        EXPECT_EQ(objectNames(fixture), version1);
    }
    RunsFixture fixture(dir.filePath(u"a.db"_s), 2);
    EXPECT_EQ(fixture.scalar(u"PRAGMA user_version"_s), 2);
    EXPECT_EQ(objectNames(fixture),
        (QStringList {u"runs"_s, u"runs_failures_started"_s, u"runs_outcome_started"_s, u"runs_started"_s,
            u"runs_task_failures"_s, u"runs_task_started"_s}));
}

TEST(RunStore, OpensAnOlderVersionAndBringsItUpKeepingItsRows)
{
    TempWorkDir dir;
    QList<qint64> old;
    {
        RunsFixture fixture(dir.filePath(u"runs.db"_s), 1);
        old = fixture.insert(3, [](int i) { return makeRun(u"旧任务"_s, kNow - i, RunRecord::Outcome::HttpFailure); });
    }
    {
        RunStore store(dir.path(), RetentionPolicy {.days = 0});
        store.record(makeRun(u"新任务"_s, kNow));
        ASSERT_TRUE(store.waitUntilIdle());
        EXPECT_FALSE(store.faultSeen()) << store.faultText().toStdString();
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(u"runs.db.corrupt"_s)));
    RunsFixture fixture(dir.filePath(u"runs.db"_s));
    EXPECT_EQ(fixture.scalar(u"PRAGMA user_version"_s), RunsSchema::kCurrentVersion);
    EXPECT_EQ(fixture.ids(u"task = '旧任务'"_s), old);
    EXPECT_EQ(fixture.scalar(u"SELECT count(*) FROM runs WHERE task = '新任务'"_s), 1);
    // The index the newer version added covers the rows it found.
    EXPECT_EQ(fixture.scalar(u"SELECT count(*) FROM runs INDEXED BY runs_task_failures WHERE task = '旧任务' "
                             u"AND outcome IN (1, 2)"_s),
        3);
}

// The salt in the write-ahead file's header: SQLite draws a new one each time the file starts over.
QByteArray walSalt(const QString &path)
{
    QFile wal(path + u"-wal"_s);
    if (!wal.open(QIODevice::ReadOnly))
        return {};
    return wal.read(24).mid(16);
}

qint64 walBytes(const QString &path)
{
    return QFileInfo(path + u"-wal"_s).size();
}

constexpr qint64 kWalLimit = 4 * 1024 * 1024; // journal_size_limit

RunRecord bulkyRun(int i)
{
    RunRecord run = makeRun(u"甲"_s, kNow + i);
    run.message = QString(1000, u'字'); // 3 KB
    return run;
}

// The first write after a checkpoint must not start the write-ahead file over (header written
// and synced, file cut back): that belongs to the checkpoint, which does it once no reader
// holds older frames.
TEST(RunStore, ACheckpointStartsTheWriteAheadFileOverOnceNoReaderHoldsItsFrames)
{
    TempWorkDir dir;
    const QString path = dir.filePath(u"runs.db"_s);
    RunsFixture fixture(path);
    ASSERT_TRUE(RunsSchema::takeOverCheckpoints(fixture.database(), nullptr));
    fixture.insert(2000, bulkyRun); // about 6 MB, more than the file is cut back to
    const QByteArray first = walSalt(path);
    ASSERT_EQ(first.size(), 8);

    SqlConnection reader(path, QString());
    ASSERT_TRUE(reader.database().transaction());
    QSqlQuery read(reader.database());
    ASSERT_TRUE(read.exec(u"SELECT count(*) FROM runs"_s) && read.next());
    fixture.insert(10, bulkyRun);
    EXPECT_TRUE(RunsSchema::checkpoint(fixture.database(), nullptr));
    EXPECT_EQ(walSalt(path), first);
    EXPECT_GT(walBytes(path), kWalLimit);
    read.finish();
    reader.database().rollback();

    ASSERT_TRUE(RunsSchema::checkpoint(fixture.database(), nullptr));
    const QByteArray restarted = walSalt(path);
    EXPECT_NE(restarted, first);
    EXPECT_LE(walBytes(path), kWalLimit);
    fixture.insert(makeRun(u"乙"_s, kNow));
    EXPECT_EQ(walSalt(path), restarted);
    EXPECT_EQ(fixture.scalar(u"SELECT count(*) FROM runs"_s), 2011);
    EXPECT_EQ(fixture.scalar(u"PRAGMA application_id"_s), RunsSchema::kApplicationId);
}

// Many small commits: the store's own checkpoints keep the write-ahead file from growing with
// the rows.
TEST(RunStore, ItsCheckpointsKeepTheWriteAheadFileSmall)
{
    TempWorkDir dir;
    RunStore store(dir.path(), RetentionPolicy {.days = 0, .maxRowsPerTask = 0, .sizeCapBytes = 0},
        RunStoreOptions {.commitsPerCheckpoint = 4});
    for (int i = 0; i < 2000; ++i) {
        store.record(bulkyRun(i));
        if (i % 4 == 3) {
            ASSERT_TRUE(store.waitUntilIdle());
        }
    }
    ASSERT_TRUE(store.waitUntilIdle());
    EXPECT_EQ(store.missingCount(), 0);
    EXPECT_LE(walBytes(store.databasePath()), kWalLimit);
    RunsFixture fixture(store.databasePath());
    EXPECT_EQ(fixture.scalar(u"SELECT count(*) FROM runs"_s), 2000);
}

// runs.db and its write-ahead file together, as the size cap counts them.
qint64 capturedBytes(const QString &path)
{
    return QFileInfo(path).size() + walBytes(path);
}

// Each row takes a page of its own (its address fills most of one).
RunRecord pageRun(int task, qint64 started, RunRecord::Outcome outcome)
{
    RunRecord run = makeRun(u"任务%1"_s.arg(task), started, outcome);
    run.finalAddress = QString(3000, u'x');
    return run;
}

// A file far over a small cap, more of it failures than the cap holds, the kept failures too:
// the round ends with runs.db and its write-ahead file under the cap, every task's newest rows
// kept, and a run written afterwards survives the next round.
TEST(RunStore, UnderASizeCapTheFileWithItsWriteAheadFileEndsUnderItAndEachTasksNewestRowsStay)
{
    TempWorkDir dir;
    const QString path = dir.filePath(u"runs.db"_s);
    constexpr int kTasks = 6;
    constexpr int kRows = 1200; // about 5 MB; every other row a failure, 600 in all
    constexpr qint64 kMinute = 60 * 1000;
    constexpr qint64 kCap = 1024 * 1024;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QList<QList<qint64>> newest(kTasks); // each task's newest ten ids
    {
        RunsFixture fixture(path);
        const QList<qint64> ids = fixture.insert(kRows, [&](int i) {
            return pageRun(i % kTasks, now - (kRows - i) * kMinute,
                i % 2 == 1 ? RunRecord::Outcome::HttpFailure : RunRecord::Outcome::Success);
        });
        for (int i = kRows - 10 * kTasks; i < kRows; ++i)
            newest[i % kTasks].append(ids[i]);
        ASSERT_GT(capturedBytes(path), 4 * kCap);
    }
    const RetentionPolicy policy {.days = 0, .maxRowsPerTask = 0, .sizeCapBytes = kCap};
    // The kept failures alone (50 a task, a page each) do not fit.
    ASSERT_GT(qint64 {kTasks} * policy.keepFailuresPerTask * 4096, kCap);

    RunStore store(dir.path(), policy);
    store.record(pageRun(0, now, RunRecord::Outcome::Success));
    ASSERT_TRUE(store.waitUntilIdle());
    EXPECT_LE(capturedBytes(path), kCap);
    {
        SqlConnection reader(path, QString());
        const auto count = [&](const QString &where) {
            QSqlQuery query(reader.database());
            EXPECT_TRUE(query.exec(u"SELECT count(*) FROM runs WHERE "_s + where) && query.next());
            return query.value(0).toLongLong();
        };
        for (int task = 0; task < kTasks; ++task) {
            QStringList ids;
            for (const qint64 id : newest[task])
                ids << QString::number(id);
            // Task 0's new run is among its newest ten once it is written: one of its older ten
            // may go then, or all ten stay when the round that met the cap came first.
            const qint64 kept = count(u"id IN (%1)"_s.arg(ids.join(u',')));
            if (task == 0)
                EXPECT_TRUE(kept == 9 || kept == 10) << kept;
            else
                EXPECT_EQ(kept, 10) << task;
        }
        EXPECT_EQ(count(u"started_utc_ms = %1"_s.arg(now)), 1);
        // Failures went too, the kept ones among them, but not all of them.
        const qint64 failures = count(u"outcome = 1"_s);
        EXPECT_LT(failures, kTasks * policy.keepFailuresPerTask);
        EXPECT_GT(failures, 0);
    }

    // A new success is among its task's newest rows: the next round leaves it.
    store.record(pageRun(0, now + 1, RunRecord::Outcome::Success));
    store.setRetentionPolicy(policy);
    ASSERT_TRUE(store.waitUntilIdle());
    EXPECT_LE(capturedBytes(path), kCap);
    SqlConnection reader(path, QString());
    QSqlQuery query(reader.database());
    ASSERT_TRUE(query.exec(u"SELECT count(*) FROM runs WHERE started_utc_ms >= %1"_s.arg(now)) && query.next());
    EXPECT_EQ(query.value(0).toLongLong(), 2);
}

// A reader on older frames keeps a checkpoint from cutting the write-ahead file back; once it
// has gone the store tries again by itself, though nothing more is written.
TEST(RunStore, AWriteAheadFileAReaderKeptLongIsCutBackWithoutFurtherWrites)
{
    TempWorkDir dir;
    constexpr qint64 kCap = 1024 * 1024;
    RunStore store(dir.path(), RetentionPolicy {.days = 0, .maxRowsPerTask = 0, .sizeCapBytes = 0},
        RunStoreOptions {.checkpointRetryMs = 50});
    store.record(makeRun(u"甲"_s, kNow));
    ASSERT_TRUE(store.waitUntilIdle());
    // The limit under a small cap, lower than the one the file had.
    store.setRetentionPolicy(RetentionPolicy {.days = 0, .maxRowsPerTask = 0, .sizeCapBytes = kCap});
    ASSERT_TRUE(store.waitUntilIdle());
    const qint64 limit = RunsSchema::walLimitBytes(kCap);
    {
        SqlConnection reader(store.databasePath(), QString());
        ASSERT_TRUE(reader.database().transaction());
        QSqlQuery read(reader.database());
        ASSERT_TRUE(read.exec(u"SELECT count(*) FROM runs"_s) && read.next());
        for (int i = 0; i < 100; ++i)
            store.record(pageRun(i % 3, kNow + i + 1, RunRecord::Outcome::Success));
        ASSERT_TRUE(store.waitUntilIdle());
        EXPECT_GT(walBytes(store.databasePath()), limit);
        read.finish();
        reader.database().rollback();
    }
    QElapsedTimer waited;
    waited.start();
    while (walBytes(store.databasePath()) > limit && waited.elapsed() < 20000)
        QThread::msleep(10);
    EXPECT_LE(walBytes(store.databasePath()), limit);
}

struct BadFile {
    const char *what;
    std::function<void(const QString &path)> make;
};

class MovedAside : public ::testing::TestWithParam<BadFile> { };

TEST_P(MovedAside, ToTheNextFreeCorruptNameAndANewFileStarts)
{
    TempWorkDir dir;
    dir.writeFile(u"runs.db.corrupt"_s, "first");
    dir.writeFile(u"runs.db.corrupt.2"_s, "second");
    GetParam().make(dir.filePath(u"runs.db"_s));
    const QByteArray bad = dir.readFile(u"runs.db"_s);
    {
        RunStore store(dir.path());
        store.record(makeRun(u"甲"_s, kNow));
        ASSERT_TRUE(store.waitUntilIdle());
        EXPECT_EQ(store.missingCount(), 0);
        EXPECT_FALSE(store.faultSeen()) << store.faultText().toStdString();
        // The kept file, for the window and the service to name.
        EXPECT_EQ(store.movedAsideFiles(), QStringList {dir.filePath(u"runs.db.corrupt.3"_s)});
    }
    EXPECT_EQ(dir.readFile(u"runs.db.corrupt"_s), "first");
    EXPECT_EQ(dir.readFile(u"runs.db.corrupt.2"_s), "second");
    EXPECT_EQ(dir.readFile(u"runs.db.corrupt.3"_s), bad);
    EXPECT_FALSE(dir.exists(u"runs.db.corrupt.4"_s));
    RunsFixture fixture(dir.filePath(u"runs.db"_s));
    EXPECT_EQ(fixture.scalar(u"SELECT count(*) FROM runs"_s), 1);
    EXPECT_EQ(fixture.scalar(u"PRAGMA application_id"_s), RunsSchema::kApplicationId);
}

void makeForeignDatabase(const QString &path)
{
    SqlConnection other(path, {});
    QSqlQuery query(other.database());
    query.exec(u"CREATE TABLE notes (text TEXT)"_s);
    query.exec(u"INSERT INTO notes VALUES ('别人的')"_s);
}

void makeCorruptDatabase(const QString &path)
{
    {
        RunsFixture fixture(path);
        fixture.insert(50, [](int i) { return makeRun(u"甲"_s, kNow + i); });
        fixture.scalar(u"PRAGMA wal_checkpoint(TRUNCATE)"_s);
        fixture.scalar(u"PRAGMA journal_mode = DELETE"_s);
    }
    // Keep the header, scribble over the schema on the rest of the first page.
    QFile file(path);
    file.open(QIODevice::ReadWrite);
    file.seek(100);
    file.write(QByteArray(3000, '\x5a'));
}

INSTANTIATE_TEST_SUITE_P(Files, MovedAside,
    ::testing::Values(BadFile {"not a database",
                          [](const QString &path) {
                              QFile file(path);
                              file.open(QIODevice::WriteOnly);
                              file.write("task.txt is not this\n" + QByteArray(5000, 'x'));
                          }},
        BadFile {"another program's database", makeForeignDatabase},
        BadFile {"a damaged database of ours", makeCorruptDatabase}),
    [](const ::testing::TestParamInfo<BadFile> &file) {
        return std::string(file.index == 0 ? "NotADatabase" : file.index == 1 ? "Foreign" : "Damaged");
    });

TEST(RunStore, LeavesAFileOfANewerVersionAloneAndCountsTheRowsMissing)
{
    TempWorkDir dir;
    {
        RunsFixture fixture(dir.filePath(u"runs.db"_s));
        fixture.insert(makeRun(u"甲"_s, kNow));
        fixture.scalar(u"PRAGMA user_version = 99"_s);
    }
    RunStore store(dir.path());
    store.record(makeRun(u"乙"_s, kNow));
    store.record(makeRun(u"乙"_s, kNow));
    ASSERT_TRUE(store.waitUntilIdle());
    EXPECT_EQ(store.missingCount(), 2);
    EXPECT_TRUE(store.faultSeen());
    EXPECT_TRUE(store.faultText().contains(u"较新版本"_s)) << store.faultText().toStdString();
    EXPECT_FALSE(dir.exists(u"runs.db.corrupt"_s));
    RunsFixture fixture(dir.filePath(u"runs.db"_s));
    EXPECT_EQ(fixture.scalar(u"PRAGMA user_version"_s), 99);
    EXPECT_EQ(fixture.scalar(u"SELECT count(*) FROM runs"_s), 1);
}

// The window opens the store in the background while it builds its controls: once
// waitUntilOpen() returns, a damaged file is already moved aside, the new one is in its place,
// and a fault of the opening is already noted (so a faultChanged() connected afterwards hears
// only what comes later, as with the waiting constructor: a listener looks at fault() once).
// Rows recorded before the opening ends are kept.
TEST(RunStore, OpenedInTheBackgroundIsInItsFinalPlaceOnceWaitUntilOpenReturns)
{
    const RunStoreOptions background {.openInBackground = true};
    {
        TempWorkDir dir;
        makeCorruptDatabase(dir.filePath(u"runs.db"_s));
        const QByteArray bad = dir.readFile(u"runs.db"_s);
        RunStore store(dir.path(), {}, background);
        store.record(makeRun(u"甲"_s, kNow));
        store.waitUntilOpen();
        EXPECT_EQ(dir.readFile(u"runs.db.corrupt"_s), bad);
        EXPECT_FALSE(store.faultSeen()) << store.faultText().toStdString();
        ASSERT_TRUE(store.waitUntilIdle());
        EXPECT_EQ(store.missingCount(), 0);
        RunsFixture fixture(dir.filePath(u"runs.db"_s));
        EXPECT_EQ(fixture.scalar(u"PRAGMA application_id"_s), RunsSchema::kApplicationId);
        EXPECT_EQ(fixture.scalar(u"SELECT count(*) FROM runs"_s), 1);
    }
    {
        TempWorkDir dir;
        {
            RunsFixture fixture(dir.filePath(u"runs.db"_s));
            fixture.scalar(u"PRAGMA user_version = 99"_s);
        }
        RunStore store(dir.path(), {}, background);
        std::atomic<int> heard {0};
        store.waitUntilOpen();
        QObject::connect(
            &store, &RunStore::faultChanged, &store, [&heard] { ++heard; }, Qt::DirectConnection);
        EXPECT_TRUE(store.faultSeen());
        EXPECT_TRUE(store.fault().active);
        EXPECT_TRUE(store.faultText().contains(u"较新版本"_s)) << store.faultText().toStdString();
        store.record(makeRun(u"乙"_s, kNow));
        ASSERT_TRUE(store.waitUntilIdle());
        EXPECT_EQ(store.missingCount(), 1);
        // The same fault, one row more: told as a change, not as the opening's fault again.
        EXPECT_EQ(heard.load(), 1);
        EXPECT_EQ(store.fault().episode, 1u);
        EXPECT_EQ(store.fault().missing, 1);
    }
}

// Holds an exclusive lock on runs.db through a connection of its own while it lives.
class LockHolder {
public:
    explicit LockHolder(const QString &path) : m_connection(path, QString())
    {
        QSqlQuery lock(m_connection.database());
        m_locked = lock.exec(u"BEGIN EXCLUSIVE"_s);
    }
    ~LockHolder() { m_connection.database().rollback(); }
    bool locked() const { return m_locked; }

private:
    SqlConnection m_connection;
    bool m_locked = false;
};

TEST(RunStore, ALockedDatabaseNeverHoldsUpRecordAndItsRowsAreCountedMissing)
{
    TempWorkDir dir;
    const RunStoreOptions options {.busyTimeoutMs = 1000};
    RunStore store(dir.path(), {}, options);
    // Told on the writer thread: the follower counts the faults that began and ended.
    RunStoreFaultFollower follower;
    std::atomic<int> faults {0};
    std::atomic<int> ended {0};
    QObject::connect(
        &store, &RunStore::faultChanged, &store,
        [&] {
            const RunStoreFaultFollower::Change change = follower.follow(store.fault());
            faults += change.began ? 1 : 0;
            ended += change.ended ? 1 : 0;
        },
        Qt::DirectConnection);
    ASSERT_TRUE(store.waitUntilIdle());
    {
        LockHolder holder(store.databasePath());
        ASSERT_TRUE(holder.locked());
        // Each write waits a whole busy timeout for the lock: record() must not wait with it.
        QElapsedTimer calls;
        calls.start();
        for (int i = 0; i < 100; ++i)
            store.record(makeRun(u"甲"_s, kNow + i));
        EXPECT_LT(calls.elapsed(), options.busyTimeoutMs / 2);
        ASSERT_TRUE(store.waitUntilIdle());
        EXPECT_EQ(store.missingCount(), 100);
        EXPECT_TRUE(store.faultSeen());
        EXPECT_TRUE(store.faultText().contains(u"被其他程序占用"_s)) << store.faultText().toStdString();
    }
    // Once the lock is gone, rows are kept again; the fault was told once, and its end.
    store.record(makeRun(u"甲"_s, kNow + 1000));
    ASSERT_TRUE(store.waitUntilIdle());
    EXPECT_EQ(store.missingCount(), 100);
    EXPECT_EQ(faults.load(), 1);
    EXPECT_EQ(ended.load(), 1);
    EXPECT_FALSE(store.fault().active);
    EXPECT_EQ(store.fault().missing, 100);
    RunsFixture fixture(store.databasePath());
    EXPECT_EQ(fixture.scalar(u"SELECT count(*) FROM runs"_s), 1);
}

TEST(RunStore, AFullQueueDropsAndCountsAtOnce)
{
    TempWorkDir dir;
    RunStore store(dir.path(), {}, RunStoreOptions {.queueCapacity = 5, .busyTimeoutMs = 1000});
    ASSERT_TRUE(store.waitUntilIdle());
    LockHolder holder(store.databasePath());
    ASSERT_TRUE(holder.locked());
    store.record(makeRun(u"甲"_s, kNow));
    QThread::msleep(100); // the writer takes the first row and waits for the lock with it
    for (int i = 0; i < 50; ++i)
        store.record(makeRun(u"甲"_s, kNow + i));
    // Five wait in the queue; the rest were dropped without waiting for the writer.
    EXPECT_EQ(store.missingCount(), 45);
    EXPECT_TRUE(store.faultText().contains(u"来不及写入"_s)) << store.faultText().toStdString();
}

TEST(RunStore, RecordsFromManyThreadsAllArrive)
{
    TempWorkDir dir;
    RunStore store(dir.path());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            for (int i = 0; i < 500; ++i)
                store.record(makeRun(u"任务%1"_s.arg(t), kNow + i));
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    ASSERT_TRUE(store.waitUntilIdle());
    EXPECT_EQ(store.missingCount(), 0);
    RunsFixture fixture(store.databasePath());
    EXPECT_EQ(fixture.scalar(u"SELECT count(*) FROM runs"_s), 2000);
    EXPECT_EQ(fixture.scalar(u"SELECT count(DISTINCT task) FROM runs"_s), 4);
}

TEST(RunStore, ANewPolicyPrunesAtOnceAndTellsTheWindowOfWrites)
{
    TempWorkDir dir;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    constexpr qint64 kDay = 24LL * 60 * 60 * 1000;
    {
        RunsFixture fixture(dir.filePath(u"runs.db"_s));
        fixture.insert(10, [&](int i) { return makeRun(u"甲"_s, now - (i + 1) * kDay); });
    }
    RunStore store(dir.path(), RetentionPolicy {.days = 0});
    std::atomic<int> written {0};
    QObject::connect(
        &store, &RunStore::recordsWritten, &store, [&] { ++written; }, Qt::DirectConnection);
    store.record(makeRun(u"甲"_s, now));
    ASSERT_TRUE(store.waitUntilIdle());
    EXPECT_GE(written.load(), 1);
    RunsFixture fixture(store.databasePath());
    EXPECT_EQ(fixture.scalar(u"SELECT count(*) FROM runs"_s), 11);

    store.setRetentionPolicy(RetentionPolicy {.days = 5});
    EXPECT_EQ(store.retentionPolicy().days, 5);
    ASSERT_TRUE(store.waitUntilIdle());
    // Today's and the four days before the fifth.
    EXPECT_EQ(fixture.scalar(u"SELECT count(*) FROM runs"_s), 5);
}

} // namespace
