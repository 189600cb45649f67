// Saves killed with SIGKILL at random moments: whatever the moment, the next load reads one
// whole list, and the next save leaves no temporary file behind.

#include "support/state_home.h"
#include "support/temp_work_dir.h"
#include "tasks/in_place_rewrite.h"
#include "tasks/save_temp_file.h"
#include "tasks/task_file.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Two long lists of different lengths, so a save takes long enough to be killed part-way, and
// a rewrite in place both lengthens and shortens the file.
QStringList listOf(const QString &prefix, int count)
{
    QStringList lines;
    lines.reserve(count);
    for (int i = 0; i < count; ++i)
        lines.append(prefix + QString::number(i) + u"|0,30|8||||是|http://10.0.0.5/"_s + prefix);
    return lines;
}

const QStringList kFirst = listOf(u"first-"_s, 20000);
const QStringList kSecond = listOf(u"second-task-"_s, 15000);

// A child process that saves the two lists in turn until it is killed, as "nobody" when this
// test runs as root (so that a folder closed to new files is closed to it too).
class Saver {
public:
    explicit Saver(bool unprivileged)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            if (unprivileged && ::geteuid() == 0
                && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(2);
            for (bool first = true;; first = !first) {
                try {
                    SaveTaskFile(first ? kFirst : kSecond);
                } catch (...) {
                    ::_exit(3);
                }
                if (ready[1] >= 0) {
                    // After one whole save, so that the file is one of the two lists from here on.
                    [[maybe_unused]] const ssize_t written = ::write(ready[1], "r", 1);
                    ::close(ready[1]);
                    ready[1] = -1;
                }
            }
        }
        ::close(ready[1]);
        char byte = 0;
        m_started = m_pid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
    }
    ~Saver() { kill(); }
    Saver(const Saver &) = delete;
    Saver &operator=(const Saver &) = delete;

    bool started() const { return m_started; }

    // SIGKILL, and waits for it: no step of the save gets a chance to finish.
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_started = false;
};

// How long one save of the longer list takes here, so that the kills land anywhere in a save.
std::chrono::microseconds oneSave()
{
    const auto begin = std::chrono::steady_clock::now();
    SaveTaskFile(kFirst, u"timing.txt"_s);
    const auto spent = std::chrono::steady_clock::now() - begin;
    QFile::remove(u"timing.txt"_s);
    return std::chrono::duration_cast<std::chrono::microseconds>(spent);
}

std::chrono::microseconds randomPart(std::chrono::microseconds span)
{
    return std::chrono::microseconds(QRandomGenerator::global()->bounded(qint64(span.count()) + 1));
}

void killAtARandomMoment(Saver &saver, std::chrono::microseconds span)
{
    std::this_thread::sleep_for(randomPart(span));
    saver.kill();
}

// Whether a journal (not a temporary file of one) is in the folder, the sign that the file's
// own rewrite is about to begin or under way.
bool journalIn(const StateHome &state)
{
    const QStringList names = state.journalFolderEntries();
    return std::any_of(names.begin(), names.end(), [](const QString &name) { return !name.contains(u".tmp-"_s); });
}

// Wakes as a journal takes its own name in the journal folder: the rewrite itself follows at
// once. Polling the folder would miss it where the folder is in memory (a tmpfs /tmp), as the
// rewrite then lasts some microseconds.
// A real-time priority for this thread while it lives (as root; elsewhere nothing changes), so
// that a wake-up runs at once however busy the machine is: under load a waking thread can wait
// milliseconds for a core, longer than a whole rewrite in memory.
class RealTimeWhile {
public:
    RealTimeWhile()
    {
        m_changed = ::pthread_getschedparam(::pthread_self(), &m_policy, &m_param) == 0;
        const sched_param fifo {.sched_priority = 1};
        m_changed = m_changed && ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &fifo) == 0;
    }
    ~RealTimeWhile()
    {
        if (m_changed)
            ::pthread_setschedparam(::pthread_self(), m_policy, &m_param);
    }
    RealTimeWhile(const RealTimeWhile &) = delete;
    RealTimeWhile &operator=(const RealTimeWhile &) = delete;

private:
    bool m_changed = false;
    int m_policy = SCHED_OTHER;
    sched_param m_param {};
};

class JournalArrival {
public:
    explicit JournalArrival(const QString &folder) : m_fd(::inotify_init1(IN_CLOEXEC))
    {
        if (m_fd >= 0)
            m_watch = ::inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO);
    }
    ~JournalArrival()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    JournalArrival(const JournalArrival &) = delete;
    JournalArrival &operator=(const JournalArrival &) = delete;

    bool watching() const { return m_watch >= 0; }

    // True once a journal arrived, false when the time ran out first.
    bool wait(std::chrono::microseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const auto left
                = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready {m_fd, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, int(left.count()) + 1) <= 0)
                return false;
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            for (ssize_t at = 0; at < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0 && !QByteArray(event->name).contains(".tmp-"))
                    return true;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd = -1;
    int m_watch = -1;
};

TEST(TaskFileKill, AKilledRewriteInPlaceLeavesTheOldOrTheNewListOrOneTheNextLoadMends)
{
    const TempWorkDir dir;
    const StateHome state;
    const QString path = dir.filePath(u"task.txt"_s);
    const std::chrono::microseconds span = oneSave() * 3;
    SaveTaskFile(kFirst);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
    // The folder refuses new files: every save is a rewrite in place.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
    const ino_t inode = [&] {
        struct stat status { };
        ::stat(QFile::encodeName(path).constData(), &status);
        return status.st_ino;
    }();

    const QByteArray first = encodeTaskFile(kFirst);
    const QByteArray second = encodeTaskFile(kSecond);
    int duringRewrite = 0;
    int mended = 0;
    for (int kill = 0; kill < 100; ++kill) {
        SCOPED_TRACE(kill);
        Saver saver(true);
        ASSERT_TRUE(saver.started());
        if (kill % 2 == 0) {
            killAtARandomMoment(saver, span);
        } else {
            // Aimed at the rewrite itself, a short part of the save: as its journal arrives, at
            // once or a moment into the write (a busy wait: a sleep this short would take a
            // timer slack longer than the write), or a whole save later when none arrives.
            JournalArrival arrival(state.journalFolder());
            ASSERT_TRUE(arrival.watching());
            const RealTimeWhile promptly;
            arrival.wait(span);
            const auto moment = std::chrono::steady_clock::now()
                + (kill % 4 == 1 ? std::chrono::microseconds(0) : randomPart(std::chrono::microseconds(200)));
            while (std::chrono::steady_clock::now() < moment) { }
            saver.kill();
        }

        // Killed between the journal and its removal: the file may be torn, or whole.
        if (journalIn(state))
            ++duringRewrite;
        if (recoverInterruptedRewrite(u"task.txt"_s))
            ++mended;
        QStringList lines;
        LoadTaskFile(lines);
        ASSERT_TRUE(lines == kFirst || lines == kSecond) << lines.size() << " lines";
        const QByteArray loaded = dir.readFile(u"task.txt"_s);
        ASSERT_TRUE(loaded == first || loaded == second);
        // Done with: only temporary files of journals killed while written may stay, for the
        // next journal to remove.
        for (const QString &name : state.journalFolderEntries())
            EXPECT_TRUE(name.contains(u".tmp-"_s)) << name.toStdString();
    }
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    struct stat after { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, inode);
    // The kills must have found rewrites under way, or the test shows nothing. (A torn file
    // itself is rarer: the write is a small part of the rewrite. The journal tests of
    // in_place_rewrite_test show each kind of tear mended.)
    EXPECT_GT(duringRewrite, 0);
    std::printf("100 kills: %d during a rewrite, %d left a torn file that the load mended\n", duringRewrite, mended);
}

TEST(TaskFileKill, KilledAtomicSavesLeaveWholeListsAndTheNextSaveRemovesTheirTemporaryFiles)
{
    const TempWorkDir dir;
    const StateHome state;
    const std::chrono::microseconds span = oneSave() * 2;
    SaveTaskFile(kFirst);
    dir.writeFile(u"task.txt.backup"_s, "the operator's own");

    const QByteArray first = encodeTaskFile(kFirst);
    const QByteArray second = encodeTaskFile(kSecond);
    int leftOne = 0;
    for (int kill = 0; kill < 150; ++kill) {
        SCOPED_TRACE(kill);
        Saver saver(false);
        ASSERT_TRUE(saver.started());
        killAtARandomMoment(saver, span);
        const QByteArray left = dir.readFile(u"task.txt"_s);
        ASSERT_TRUE(left == first || left == second);
        // Each new saver's first save removed what the saver before it left: never more than
        // the last kill's file.
        const qsizetype temporary
            = QDir(dir.path()).entryList({u"task.txt.tmp-*"_s}, QDir::Files | QDir::Hidden).size();
        EXPECT_LE(temporary, 1);
        leftOne += temporary;
    }
    // The kills must have found saves part-way, or the test shows nothing.
    EXPECT_GT(leftOne, 0);
    std::printf("150 kills: %d left a temporary file\n", leftOne);

    SaveTaskFile({u"after|1|||||是|http://10.0.0.5/after"_s});
    EXPECT_EQ(
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
        (QStringList {u"task.txt"_s, u"task.txt.backup"_s}));
    EXPECT_EQ(dir.readFile(u"task.txt.backup"_s), "the operator's own");
}

} // namespace
