#include "core/content_digest.h"
#include "support/state_home.h"
#include "support/temp_work_dir.h"
#include "support/unprivileged.h"
#include "tasks/in_place_rewrite.h"
#include "tasks/task_file.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Two task lists of different lengths, as a save would turn one into the other.
const QByteArray kOld = encodeTaskFile({u"old-first|0|||||是|http://10.0.0.5/old-first"_s,
    u"old-second|5|||||是|http://10.0.0.5/old-second"_s, u"old-third|10|||||否|http://10.0.0.5/old-third"_s});
const QByteArray kNew = encodeTaskFile({u"new|1|||||是|http://10.0.0.5/new"_s});
const QByteArray kNewLonger = encodeTaskFile(
    {u"new-first|1|||||是|http://10.0.0.5/new-first"_s, u"new-second|2|||||是|http://10.0.0.5/new-second"_s,
        u"new-third|3|||||是|http://10.0.0.5/new-third"_s, u"new-fourth|4|||||是|http://10.0.0.5/new-fourth"_s});

struct stat statusOf(const QString &path)
{
    struct stat status { };
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    return status;
}

void appendNumber(QByteArray &bytes, quint64 value)
{
    const quint64 little = qToLittleEndian(value);
    bytes.append(reinterpret_cast<const char *>(&little), sizeof little);
}

// A journal laid out as in_place_rewrite.h describes it.
QByteArray journalBytes(const struct stat &file, const QByteArray &oldBytes, const QByteArray &newBytes)
{
    QByteArray bytes = "chengyu-tasks rewrite 1\n";
    appendNumber(bytes, quint64(file.st_dev));
    appendNumber(bytes, quint64(file.st_ino));
    appendNumber(bytes, quint64(oldBytes.size()));
    appendNumber(bytes, quint64(newBytes.size()));
    bytes += oldBytes + newBytes;
    const ContentDigest digest = digestOf(bytes);
    appendNumber(bytes, digest.low);
    appendNumber(bytes, digest.high);
    return bytes;
}

QString journalPath(const StateHome &state, const struct stat &file)
{
    return state.journalFolder() + u"/task-file-rewrite-"_s + QString::number(quint64(file.st_dev), 16) + u'-'
        + QString::number(quint64(file.st_ino), 16);
}

// What a rewrite from oldBytes to newBytes left when killed: task.txt holds now, and the journal
// lies beside it, written by a process that has gone.
class KilledRewrite {
public:
    KilledRewrite(const QByteArray &oldBytes, const QByteArray &newBytes, const QByteArray &now)
    {
        m_dir.writeFile(u"task.txt"_s, now);
        m_file = statusOf(m_dir.filePath(u"task.txt"_s));
        writeJournal(journalBytes(m_file, oldBytes, newBytes));
    }

    void writeJournal(const QByteArray &bytes) const
    {
        QDir().mkpath(m_state.journalFolder());
        QFile journal(journalPath(m_state, m_file));
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(journal.write(bytes), bytes.size());
    }

    QByteArray file() const { return m_dir.readFile(u"task.txt"_s); }
    QString journal() const { return journalPath(m_state, m_file); }
    bool journalStays() const { return QFileInfo::exists(journal()); }
    const struct stat &status() const { return m_file; }
    const StateHome &state() const { return m_state; }

private:
    TempWorkDir m_dir;
    StateHome m_state;
    struct stat m_file { };
};

struct MixCase {
    const char *what;
    QByteArray oldBytes;
    QByteArray newBytes;
    QByteArray now;
    bool mended; // rewritten with the new content; otherwise left as it is
};

const MixCase kMixCases[] = {
    {"new written part-way over a longer old", kOld, kNew, kNew.first(20) + kOld.sliced(20), true},
    {"new written whole, the old tail not cut yet", kOld, kNew, kNew + kOld.sliced(kNew.size()), true},
    {"longer new part-way, after the reservation's zeros", kOld, kNewLonger,
        kNewLonger.first(30) + kOld.sliced(30) + QByteArray(kNewLonger.size() - kOld.size(), '\0'), true},
    {"longer new part-way, before the reservation", kOld, kNewLonger, kNewLonger.first(30) + kOld.sliced(30), true},
    {"old whole: the rewrite had not begun", kOld, kNew, kOld, false},
    {"new whole: only the journal's removal was missing", kOld, kNew, kNew, false},
    {"another program's list, as long as the old", kOld, kNew, QByteArray(kOld).replace("old-", "xyz-"), false},
    {"another program's list, longer than both", kOld, kNew, kOld + kNewLonger, false},
    {"emptied since", kOld, kNew, QByteArray(), false},
};

class RecoverInterruptedRewrite : public ::testing::TestWithParam<MixCase> { };

TEST_P(RecoverInterruptedRewrite, MendsOnlyWhatAKilledRewriteLeavesAndDropsTheJournal)
{
    const MixCase &c = GetParam();
    const KilledRewrite killed(c.oldBytes, c.newBytes, c.now);
    EXPECT_EQ(recoverInterruptedRewrite(u"task.txt"_s), c.mended);
    EXPECT_EQ(killed.file(), c.mended ? c.newBytes : c.now);
    EXPECT_FALSE(killed.journalStays());
    // The file keeps its inode: a rewrite in place, as the killed one was.
    EXPECT_EQ(statusOf(u"task.txt"_s).st_ino, killed.status().st_ino);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecoverInterruptedRewrite, ::testing::ValuesIn(kMixCases), [](const ::testing::TestParamInfo<MixCase> &row) {
        std::string name;
        for (const char *c = row.param.what; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST(RecoverInterruptedRewrite, TheLoadMendsATornFileAndReadsTheNewList)
{
    const KilledRewrite killed(kOld, kNew, kNew + kOld.sliced(kNew.size()));
    QStringList lines;
    LoadTaskFile(lines);
    EXPECT_EQ(lines, QStringList {u"new|1|||||是|http://10.0.0.5/new"_s});
    EXPECT_EQ(killed.file(), kNew);
    EXPECT_FALSE(killed.journalStays());
}

TEST(RecoverInterruptedRewrite, ADamagedJournalOrOneOfAnotherFileIsDroppedWithoutTouchingTheFile)
{
    const QByteArray torn = kNew.first(20) + kOld.sliced(20);
    struct Case {
        const char *what;
        std::function<QByteArray(const struct stat &)> journal;
    };
    const Case cases[] = {
        {"a byte changed",
            [](const struct stat &file) {
                QByteArray bytes = journalBytes(file, kOld, kNew);
                bytes[60] = char(bytes[60] ^ 1);
                return bytes;
            }},
        {"cut short", [](const struct stat &file) { return journalBytes(file, kOld, kNew).chopped(1); }},
        {"empty", [](const struct stat &) { return QByteArray(); }},
        {"another inode under this name",
            [](const struct stat &file) {
                struct stat other = file;
                other.st_ino += 1;
                return journalBytes(other, kOld, kNew);
            }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const KilledRewrite killed(kOld, kNew, torn);
        killed.writeJournal(c.journal(killed.status()));
        EXPECT_FALSE(recoverInterruptedRewrite(u"task.txt"_s));
        EXPECT_EQ(killed.file(), torn);
        EXPECT_FALSE(killed.journalStays());
    }
}

TEST(RecoverInterruptedRewrite, LeavesTheJournalOfALiveRewriteAlone)
{
    const QByteArray torn = kNew.first(20) + kOld.sliced(20);
    const KilledRewrite killed(kOld, kNew, torn);
    {
        // The rewrite's own lock: another open file, as another process's would be.
        const int fd = ::open(QFile::encodeName(killed.journal()).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        EXPECT_FALSE(recoverInterruptedRewrite(u"task.txt"_s));
        EXPECT_EQ(killed.file(), torn);
        EXPECT_TRUE(killed.journalStays());
        ::close(fd);
    }
    // Its holder gone without finishing, the next look mends the file.
    EXPECT_TRUE(recoverInterruptedRewrite(u"task.txt"_s));
    EXPECT_EQ(killed.file(), kNew);
}

TEST(RecoverInterruptedRewrite, ATornFileThatCannotBeWrittenFailsTheLoadAndKeepsTheJournal)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to read a file as another user who may not write it";
    const QByteArray torn = kNew.first(20) + kOld.sliced(20);
    const KilledRewrite killed(kOld, kNew, torn);
    // Readable by all, writable by root alone; the journal readable by all.
    ASSERT_EQ(::chmod(QFile::encodeName(QDir::current().filePath(u"task.txt"_s)).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(killed.state().journalFolder()).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(killed.journal()).constData(), 0644), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(QDir::currentPath()).constData(), 0755), 0);

    const QString message = runUnprivileged([] {
        return errorOf([] {
            QStringList lines;
            LoadTaskFile(lines);
        });
    });
    EXPECT_EQ(
        message, u"Cannot write file \""_s + QDir::current().filePath(u"task.txt"_s) + u"\". Permission denied"_s);
    EXPECT_EQ(killed.file(), torn);
    EXPECT_TRUE(killed.journalStays());
}

TEST(RewriteJournalFolder, IsUnderXdgStateHomeOrElseTheHomeFoldersLocalState)
{
    const QByteArray previousState = qgetenv("XDG_STATE_HOME");
    const bool hadState = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    const QByteArray previousHome = qgetenv("HOME");
    struct Case {
        const char *state; // nullptr: not set
        const char *home;
        QString folder;
    };
    const Case cases[] = {
        {"/var/tmp/state", "/home/op", u"/var/tmp/state/chengyu-tasks"_s},
        {nullptr, "/home/op", u"/home/op/.local/state/chengyu-tasks"_s},
        {"", "/home/op", u"/home/op/.local/state/chengyu-tasks"_s},
        {"relative/state", "/home/op", u"/home/op/.local/state/chengyu-tasks"_s},
        {nullptr, "", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.state ? c.state : "(unset)");
        if (c.state)
            qputenv("XDG_STATE_HOME", c.state);
        else
            qunsetenv("XDG_STATE_HOME");
        qputenv("HOME", c.home);
        EXPECT_EQ(rewriteJournalFolder(), c.folder);
    }
    qputenv("HOME", previousHome);
    if (hadState)
        qputenv("XDG_STATE_HOME", previousState);
    else
        qunsetenv("XDG_STATE_HOME");
}

} // namespace
