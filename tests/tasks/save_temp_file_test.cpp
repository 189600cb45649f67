#include "support/temp_work_dir.h"
#include "tasks/save_temp_file.h"

#include <QDir>
#include <QFile>

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(SaveTempFileName, IsTheFinalNameDotTmpDashAndSixLettersOrDigits)
{
    struct Case {
        const char *name;
        bool ours;
    };
    const Case cases[] = {
        {"task.txt.tmp-Ab12Cd", true},
        {"task.txt.tmp-zzzzzz", true},
        {"task.txt.tmp-Ab12C", false},
        {"task.txt.tmp-Ab12Cde", false},
        {"task.txt.tmp-Ab_2Cd", false},
        {"task.txt.tmp-Ab.2Cd", false},
        {"task.txt.tmp-", false},
        // The operator's own files, and what earlier versions named their temporary files.
        {"task.txt.backup", false},
        {"task.txt.Ab12Cd", false},
        {"task.txt.changed", false},
        {"task.txt.lock", false},
        {"other.txt.tmp-Ab12Cd", false},
        {"xtask.txt.tmp-Ab12Cd", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isSaveTempFileName(c.name, "task.txt"), c.ours) << c.name;
    EXPECT_TRUE(isSaveTempFileName("task.txt.tmp-Ab12Cd", "/some/folder/task.txt"));
}

TEST(SaveTempFile, IsNewLockedAndNamedAfterTheFinalName)
{
    const TempWorkDir dir;
    const ::mode_t previousMask = ::umask(022);
    SaveTempFile temp = createSaveTempFile("task.txt", 0640);
    ::umask(previousMask);
    ASSERT_TRUE(temp.fd.isOpen());
    ASSERT_TRUE(temp.lock.isOpen());
    EXPECT_TRUE(isSaveTempFileName(temp.name, "task.txt")) << temp.name.constData();
    struct stat status { };
    ASSERT_EQ(::stat(temp.name.constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);

    // Locked against every other open file, in this process as in any other.
    const int other = ::open(temp.name.constData(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    // Still locked after the writing descriptor's close, until the second one goes.
    temp.fd.reset();
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    temp.lock.reset();
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

TEST(SaveTempFile, TheCleanerRemovesOnlyUnlockedFilesOfThePattern)
{
    const TempWorkDir dir;
    // A save killed part-way: its file is there, its lock gone with it.
    QByteArray stale;
    {
        const SaveTempFile killed = createSaveTempFile("task.txt", 0600);
        ASSERT_TRUE(killed.fd.isOpen());
        stale = killed.name;
    }
    const SaveTempFile live = createSaveTempFile("task.txt", 0600);
    ASSERT_TRUE(live.fd.isOpen());
    // What is not ours stays: the operator's files, an earlier version's temporary name, a
    // folder or a symbolic link that happen to match, and another folder's files.
    dir.writeFile(u"task.txt"_s, "list");
    dir.writeFile(u"task.txt.backup"_s, "operator's");
    dir.writeFile(u"task.txt.Ab12Cd"_s, "earlier version's");
    dir.writeFile(u"target"_s, "a link's target");
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"task.txt.tmp-folder"_s));
    ASSERT_TRUE(QFile::link(u"target"_s, dir.filePath(u"task.txt.tmp-link12"_s)));
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"sub"_s));
    dir.writeFile(u"sub/task.txt.tmp-abcdef"_s, "another folder's");

    QStringList expected = folderEntries(dir.path());
    expected.removeOne(QString::fromUtf8(stale));
    removeStaleSaveTempFiles("task.txt");
    EXPECT_EQ(folderEntries(dir.path()), expected);
    EXPECT_EQ(dir.readFile(u"target"_s), "a link's target");
    EXPECT_TRUE(dir.exists(u"sub/task.txt.tmp-abcdef"_s));

    // The other folder's files are that folder's task file's.
    removeStaleSaveTempFiles("sub/task.txt");
    EXPECT_FALSE(dir.exists(u"sub/task.txt.tmp-abcdef"_s));
}

} // namespace
