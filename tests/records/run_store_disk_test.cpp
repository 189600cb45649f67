// The store on a small tmpfs of its own that fills up, or is mounted read-only. Needs the right
// to mount (root); exits with 77 (skipped) where mounting is impossible.
#include "records/run_store.h"

#include "support/runs_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/mount.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kNow = 1797501600000;

// A tmpfs of the given size mounted on a temporary folder while it lives.
class SmallDisk {
public:
    explicit SmallDisk(const char *size)
    {
        const QByteArray options = QByteArray("size=") + size;
        m_mounted = m_dir.isValid()
            && ::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, options.constData()) == 0;
        if (!m_mounted) {
            std::fprintf(stderr, "cannot mount a tmpfs here: skipped\n");
            std::exit(77);
        }
    }
    ~SmallDisk() { ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH); }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    QString path() const { return m_dir.path(); }
    // Writes a file until the disk takes no more.
    void fill() const
    {
        QFile filler(QDir(path()).filePath(u"filler"_s));
        filler.open(QIODevice::WriteOnly);
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
    }
    void unfill() const { QFile::remove(QDir(path()).filePath(u"filler"_s)); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

RunRecord bigRun(int i)
{
    RunRecord run = makeRun(u"甲"_s, kNow + i, RunRecord::Outcome::NetworkFailure);
    run.message = QString(1000, u'满');
    return run;
}

qint64 rows(const QString &path)
{
    RunsFixture fixture(path);
    return fixture.scalar(u"SELECT count(*) FROM runs"_s);
}

TEST(RunStoreOnAFullDisk, RecordStaysPromptAndTheRowsThatDidNotFitAreCounted)
{
    SmallDisk disk("512k");
    RunStore store(disk.path());
    store.record(bigRun(0));
    ASSERT_TRUE(store.waitUntilIdle());
    ASSERT_EQ(store.missingCount(), 0);

    disk.fill();
    constexpr int kCalls = 300;
    QElapsedTimer calls;
    calls.start();
    for (int i = 1; i <= kCalls; ++i)
        store.record(bigRun(i));
    // The writer meets the full disk; the caller never waits for it.
    EXPECT_LT(calls.elapsed(), 250);
    ASSERT_TRUE(store.waitUntilIdle());
    EXPECT_GT(store.missingCount(), 0);
    EXPECT_TRUE(store.faultText().contains(u"磁盘已满"_s)) << store.faultText().toStdString();
    // The fault under way, with its cause and every row it lost.
    const RunStoreFault full = store.fault();
    EXPECT_TRUE(full.active);
    EXPECT_EQ(full.cause, u"磁盘已满"_s);
    EXPECT_EQ(full.missing, store.missingCount());
    EXPECT_EQ(full.text(), u"执行记录无法保存（磁盘已满），已缺少 %1 条记录。"_s.arg(full.missing));

    disk.unfill();
    const qint64 missing = store.missingCount();
    store.record(bigRun(kCalls + 1));
    ASSERT_TRUE(store.waitUntilIdle());
    EXPECT_EQ(store.missingCount(), missing);
    // Every row was either kept or counted.
    EXPECT_EQ(rows(store.databasePath()) + missing, kCalls + 2);
    // Over once a row was kept again.
    EXPECT_FALSE(store.fault().active);
    EXPECT_EQ(store.fault().episode, full.episode);
}

// A file system mounted read-only: the store cannot open runs.db and says why; once it is
// writable again, the next opening attempt keeps rows and the fault is over.
TEST(RunStoreOnAReadOnlyFileSystem, SaysSoAndRecoversOnceItIsWritableAgain)
{
    SmallDisk disk("512k");
    const QByteArray where = QFile::encodeName(disk.path());
    ASSERT_EQ(::mount(nullptr, where.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    RunStore store(disk.path(), {}, RunStoreOptions {.reopenIntervalMs = 50});
    store.record(bigRun(1));
    ASSERT_TRUE(store.waitUntilIdle());
    EXPECT_EQ(store.faultText(), u"执行记录无法保存（文件系统只读），已缺少 1 条记录。"_s);

    ASSERT_EQ(::mount(nullptr, where.constData(), nullptr, MS_REMOUNT, nullptr), 0);
    QThread::msleep(100);
    store.record(bigRun(2));
    ASSERT_TRUE(store.waitUntilIdle());
    EXPECT_FALSE(store.fault().active);
    EXPECT_EQ(store.fault().recoveredText(), u"执行记录已恢复保存，此前缺少 1 条记录（文件系统只读）。"_s);
    EXPECT_EQ(rows(store.databasePath()), 1);
}

} // namespace
