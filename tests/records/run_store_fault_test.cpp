// The store's faults as the file system makes them: each has its cause from its start, counts
// the rows it loses, and is over once a row is kept again. File permissions bind only a user
// other than root, so each case runs the store in a child process as "nobody"
// (support/unprivileged.h), in a folder that user owns; its observations come back as text.
#include "records/run_store.h"

#include "support/file_size_limit.h"
#include "support/qstring_printer.h"
#include "support/runs_fixture.h"
#include "support/unprivileged.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kNow = 1797501600000;
constexpr uid_t kNobody = 65534;

RunRecord bigRun(int i)
{
    RunRecord run = makeRun(u"甲"_s, kNow + i, RunRecord::Outcome::NetworkFailure);
    run.message = QString(1000, u'满');
    return run;
}

bool changeMode(const QString &path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool giveToNobody(const QString &path)
{
    return ::geteuid() != 0 || ::chown(QFile::encodeName(path).constData(), kNobody, kNobody) == 0;
}

struct FaultCase {
    const char *what;
    // As root, before the store opens: makes the fault or prepares it.
    std::function<void(const QString &folder)> prepare;
    // In the store's process once it is open; what it returns lives while the rows are recorded.
    std::function<std::shared_ptr<void>(const QString &folder)> breakIt;
    // In the store's process after those rows: the fault's cause is gone.
    std::function<void(const QString &folder)> mend;
    QString openingText; // the fault after the opening, "" when there is none yet
    QString cause;
};

class StoreFault : public ::testing::TestWithParam<FaultCase> { };

TEST_P(StoreFault, IsSaidWithItsCauseCountsItsRowsAndEndsWhenARowIsKeptAgain)
{
    const FaultCase &c = GetParam();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    ASSERT_TRUE(changeMode(root.path(), 0755));
    const QString folder = QDir(root.path()).filePath(u"work"_s);
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_TRUE(giveToNobody(folder));
    if (c.prepare)
        c.prepare(folder);

    const QString seen = runUnprivileged([&] {
        QStringList lines;
        RunStore store(folder, {}, RunStoreOptions {.busyTimeoutMs = 100, .reopenIntervalMs = 50});
        lines << store.faultText();
        {
            const std::shared_ptr<void> broken = c.breakIt ? c.breakIt(folder) : nullptr;
            store.record(bigRun(1));
            store.record(bigRun(2));
            store.waitUntilIdle();
            const RunStoreFault fault = store.fault();
            lines << fault.text() << (fault.active ? u"active"_s : u"over"_s);
        }
        c.mend(folder);
        QThread::msleep(100); // past the interval at which a failed opening is tried again
        store.record(bigRun(3));
        store.waitUntilIdle();
        const RunStoreFault fault = store.fault();
        lines << (fault.active ? u"active"_s : u"over"_s) << fault.recoveredText()
              << QString::number(store.missingCount());
        return lines.join(u'\n');
    });

    const QString lost = u"执行记录无法保存（%1），已缺少 2 条记录。"_s.arg(c.cause);
    const QString recovered = u"执行记录已恢复保存，此前缺少 2 条记录（%1）。"_s.arg(c.cause);
    EXPECT_EQ(seen, QStringList({c.openingText, lost, u"active"_s, u"over"_s, recovered, u"2"_s}).join(u'\n'));
    // The row after the mend is in the file.
    RunsFixture fixture(QDir(folder).filePath(RunStore::fileName()));
    EXPECT_EQ(fixture.scalar(u"SELECT count(*) FROM runs"_s), 1);
}

INSTANTIATE_TEST_SUITE_P(Causes, StoreFault,
    ::testing::Values(FaultCase {"a read-only folder at the start",
                          [](const QString &folder) { ASSERT_TRUE(changeMode(folder, 0555)); }, {},
                          [](const QString &folder) { changeMode(folder, 0755); },
                          u"执行记录无法保存（文件夹只读），目前尚未缺少记录。"_s, u"文件夹只读"_s},
        FaultCase {"a read-only runs.db",
            [](const QString &folder) {
                {
                    RunStore made(folder);
                }
                // The files as the operator's own program left them, runs.db made read-only.
                const QString file = QDir(folder).filePath(RunStore::fileName());
                for (const QString &suffix : {QString(), u"-wal"_s, u"-shm"_s}) {
                    if (QFile::exists(file + suffix)) {
                        ASSERT_TRUE(giveToNobody(file + suffix));
                    }
                }
                ASSERT_TRUE(changeMode(file, 0444));
            },
            {},
            // SQLite made runs.db-shm as runs.db was, read-only: the operator mends both.
            [](const QString &folder) {
                for (const QString &suffix : {QString(), u"-wal"_s, u"-shm"_s})
                    changeMode(QDir(folder).filePath(RunStore::fileName()) + suffix, 0644);
            },
            u"执行记录无法保存（runs.db 只读），目前尚未缺少记录。"_s, u"runs.db 只读"_s},
        FaultCase {"the file-size limit", {},
            // No file may grow past its first byte now (ulimit -f), so no row fits.
            [](const QString &) -> std::shared_ptr<void> { return std::make_shared<FileSizeLimit>(1); },
            [](const QString &) {}, QString(), u"超出文件大小限制"_s}),
    [](const ::testing::TestParamInfo<FaultCase> &c) {
        return std::string(c.index == 0 ? "ReadOnlyFolder" : c.index == 1 ? "ReadOnlyFile" : "FileSizeLimit");
    });

} // namespace
