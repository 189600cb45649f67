#include "core/app_error.h"
#include "scheduler/folder_lock.h"
#include "support/qstring_printer.h"
#include "support/state_home.h"
#include "support/temp_work_dir.h"
#include "support/unprivileged.h"
#include "tasks/task_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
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

TEST(FolderLock, WithoutTheLockFileTheFolderOrTheTaskFileIsLocked)
{
    // Two copies as the same user in a folder of another (root) where the lock file cannot be
    // made: the second is refused as long as either can lock something the other can.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to another user";
    struct Case {
        const char *what;
        mode_t folderMode;
        bool taskFile;
        QString second; // what the second copy meets; "%1" is the folder
    };
    const Case cases[] = {
        {"readable folder, no task.txt", 0755, false,
            u"另一个程序已在此文件夹中执行任务（它锁定了 %1），不能再次开始！"_s},
        {"readable folder with task.txt", 0755, true,
            u"另一个程序已在此文件夹中执行任务（它锁定了 %1），不能再次开始！"_s},
        {"folder that may only be entered, with task.txt", 0711, true,
            u"另一个程序已在此文件夹中执行任务（它锁定了 %1/task.txt），不能再次开始！"_s},
        {"folder that may only be entered, no task.txt", 0711, false, u"without"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const TempWorkDir dir;
        if (c.taskFile)
            dir.writeFile(u"task.txt"_s, "\xEF\xBB\xBF");
        ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), c.folderMode), 0);
        const QString outcomes = runUnprivileged([] {
            FolderLock first;
            FolderLock second;
            const QString firstOutcome = outcomeOf(first);
            return firstOutcome + u"\n"_s + outcomeOf(second);
        });
        const bool without = c.second == u"without"_s;
        EXPECT_EQ(outcomes, without ? u"without\nwithout"_s : u"held\n"_s + c.second.arg(dir.path()));
        EXPECT_FALSE(dir.exists(u"task.txt.lock"_s));
    }
}

TEST(FolderLock, ALockOnTheTaskFileOutlivesTheTaskFilesOwnLoadsAndSaves)
{
    // flock belongs to the open file: the loads and saves of task.txt in the same process open
    // and close it, which would drop a POSIX record lock (fcntl) but not this one.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to give the folder to another user";
    const TempWorkDir dir;
    const StateHome state;
    dir.writeFile(u"task.txt"_s, encodeTaskFile({u"a|1|||||是|http://127.0.0.1:9/"_s}));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath(u"task.txt"_s)).constData(), 0666), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0711), 0);
    const QString outcome = runUnprivileged([] {
        FolderLock lock;
        if (!lock.acquire())
            return u"not held"_s;
        QStringList lines;
        LoadTaskFile(lines);
        SaveTaskFile(lines + QStringList {u"b|2|||||是|http://127.0.0.1:9/b"_s}); // in place: same file
        LoadTaskFile(lines);
        // Another open file of task.txt, in this process as in any other, meets the lock.
        const int fd = ::open("task.txt", O_RDONLY | O_CLOEXEC);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        ::close(fd);
        return held && lines.size() == 2 ? u"still held"_s : u"lost"_s;
    });
    EXPECT_EQ(outcome, u"still held"_s);
}

TEST(FolderLock, ACopyThatCannotMakeTheLockFileHoldsTheFolderAgainstOneThatCan)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as two users";
    // "nobody", unable to make the lock file in root's folder, holds the folder; root, who
    // makes the lock file, is refused by the folder.
    const TempWorkDir dir;
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    int done[2];
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        FolderLock lock;
        const char answer = lock.acquire() ? 'h' : 'w';
        if (::write(ready[1], &answer, 1) != 1)
            ::_exit(3);
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(done[0], &byte, 1); // until the parent is done
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'h');
    EXPECT_FALSE(dir.exists(u"task.txt.lock"_s));
    FolderLock rootLock;
    EXPECT_EQ(
        outcomeOf(rootLock), u"另一个程序已在此文件夹中执行任务（它锁定了 "_s + dir.path() + u"），不能再次开始！"_s);
    EXPECT_FALSE(rootLock.isHeld()); // the lock file it took first is let go again
    ::close(done[1]);
    ::close(ready[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(outcomeOf(rootLock), u"held"_s);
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
