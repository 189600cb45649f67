#include "core/app_error.h"
#include "scheduler/folder_lock.h"
#include "support/qstring_printer.h"
#include "support/temp_work_dir.h"
#include "support/unprivileged.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const char kHolderVariable[] = "CHENGYU_FOLDER_LOCK_HOLDER";

QString busyMessage(const TempWorkDir &dir)
{
    return u"另一个程序已在此文件夹中执行任务（锁文件 "_s + dir.filePath(u"task.txt.lock"_s) + u"），不能再次开始！"_s;
}

// "held", "without" (no lock, no refusal) or the refusal's text.
QString outcomeOf(FolderLock &lock)
{
    try {
        return lock.acquire() ? u"held"_s : u"without"_s;
    } catch (const AppError &error) {
        return error.message();
    }
}

mode_t modeOf(const QString &path)
{
    struct stat status { };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

// The outcome of a FolderLock in the working directory, taken where file permissions apply:
// as root in a child process that has dropped to the user "nobody", otherwise here.
QString outcomeAsUnprivileged()
{
    return runUnprivileged([] {
        FolderLock lock;
        return outcomeOf(lock);
    });
}

// This test program again, running only the holder below, in the working directory.
class LockHolderProcess {
public:
    LockHolderProcess()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kHolderVariable), u"1"_s);
        m_process.setProcessEnvironment(environment);
        m_process.start(QCoreApplication::applicationFilePath(),
            {u"--gtest_filter=FolderLockHolder.DISABLED_HoldsTheLockUntilKilled"_s,
                u"--gtest_also_run_disabled_tests"_s});
    }
    ~LockHolderProcess() { kill(); }
    LockHolderProcess(const LockHolderProcess &) = delete;
    LockHolderProcess &operator=(const LockHolderProcess &) = delete;

    // True once it says it holds the lock.
    bool waitUntilHeld()
    {
        QByteArray output;
        while (!output.contains("held\n")) {
            if (!m_process.waitForReadyRead(20000))
                return false;
            output += m_process.readAllStandardOutput();
        }
        return true;
    }

    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill(); // SIGKILL: it gets no chance to let go of anything itself
        m_process.waitForFinished(20000);
    }

private:
    QProcess m_process;
};

} // namespace

// Not a test of its own: the child process of the test below.
TEST(FolderLockHolder, DISABLED_HoldsTheLockUntilKilled)
{
    if (qEnvironmentVariableIsEmpty(kHolderVariable))
        GTEST_SKIP() << "runs as the child of AnotherProcessHoldingTheLockRefusesItUntilItDies";
    FolderLock lock;
    ASSERT_TRUE(lock.acquire());
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::minutes(2));
}

TEST(FolderLock, TwoLocksOnOneFolderExcludeEachOtherUntilOneLetsGo)
{
    const TempWorkDir dir;
    // Another user's copy must be able to open the file whatever this process's umask.
    const mode_t previousMask = ::umask(077);
    const auto restoreMask = qScopeGuard([previousMask] { ::umask(previousMask); });

    FolderLock first;
    FolderLock second;
    EXPECT_EQ(outcomeOf(first), u"held"_s);
    EXPECT_EQ(modeOf(dir.filePath(u"task.txt.lock"_s)), 0644u);
    EXPECT_EQ(outcomeOf(first), u"held"_s); // already held: no refusal of itself
    EXPECT_EQ(outcomeOf(second), busyMessage(dir));
    EXPECT_FALSE(second.isHeld());

    // Another folder's lock is another lock.
    const QTemporaryDir other;
    FolderLock elsewhere;
    EXPECT_TRUE(elsewhere.acquire(other.filePath(u"task.txt.lock"_s)));

    first.release();
    EXPECT_FALSE(first.isHeld());
    EXPECT_TRUE(dir.exists(u"task.txt.lock"_s)); // never deleted
    EXPECT_EQ(outcomeOf(second), u"held"_s);
    EXPECT_EQ(outcomeOf(first), busyMessage(dir));
}

TEST(FolderLock, AnotherProcessHoldingTheLockRefusesItUntilItDies)
{
    const TempWorkDir dir;
    LockHolderProcess holder;
    ASSERT_TRUE(holder.waitUntilHeld());
    FolderLock lock;
    EXPECT_EQ(outcomeOf(lock), busyMessage(dir));

    holder.kill();
    EXPECT_EQ(outcomeOf(lock), u"held"_s);
}

TEST(FolderLock, AProgramStartedWhileTheLockIsHeldDoesNotKeepIt)
{
    const TempWorkDir dir;
    FolderLock lock;
    ASSERT_TRUE(lock.acquire());
    QProcess program; // as a browser opened for the tutorial page, it outlives the release
    program.start(u"sleep"_s, {u"60"_s});
    ASSERT_TRUE(program.waitForStarted(20000));
    const auto endProgram = qScopeGuard([&program] {
        program.kill();
        program.waitForFinished(20000);
    });

    lock.release();
    FolderLock next;
    EXPECT_EQ(outcomeOf(next), u"held"_s);
}

TEST(FolderLock, AFolderThatRefusesTheFileRunsWithoutTheLock)
{
    const TempWorkDir dir;
    // Readable, not writable for anyone but root, who is dropped from in the child.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
    const auto restore = qScopeGuard([&dir] { ::chmod(QFile::encodeName(dir.path()).constData(), 0755); });

    EXPECT_EQ(outcomeAsUnprivileged(), u"without"_s);
    EXPECT_FALSE(dir.exists(u"task.txt.lock"_s));
}

TEST(FolderLock, ALockFileMadeByAnotherUserLocksAndRefusesAsAnyOther)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    const TempWorkDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    const mode_t previousMask = ::umask(077);
    const auto restoreMask = qScopeGuard([previousMask] { ::umask(previousMask); });

    FolderLock rootLock;
    ASSERT_TRUE(rootLock.acquire());
    EXPECT_EQ(outcomeAsUnprivileged(), busyMessage(dir));
    rootLock.release();
    EXPECT_EQ(outcomeAsUnprivileged(), u"held"_s);
}

TEST(FolderLock, AFifoInPlaceOfTheFileDoesNotBlock)
{
    const TempWorkDir dir;
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.filePath(u"task.txt.lock"_s)).constData(), 0644), 0);
    FolderLock first;
    FolderLock second;
    EXPECT_EQ(outcomeOf(first), u"held"_s);
    EXPECT_EQ(outcomeOf(second), busyMessage(dir));
}
