#include "cli/import_command.h"

#include "support/qstring_printer.h"
#include "support/task_file_bytes.h"
#include "support/temp_work_dir.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct ImportRun {
    int exitCode;
    QString out;
    QString errors;
};

ImportRun importFrom(const QString &crontabPath, const QString &taskFilePath, bool dryRun = false)
{
    QString outText;
    QString errorText;
    QTextStream out(&outText);
    QTextStream errors(&errorText);
    const int exitCode = runImportCommand({crontabPath, taskFilePath, dryRun}, out, errors);
    return {exitCode, outText, errorText};
}

const QByteArray kCrontab = "MAILTO=ops@example.com\n"
                            "# Report\n"
                            "0 8 * * 1-5 curl -fsS https://h/report > /dev/null 2>&1\n"
                            "# 清理\n"
                            "30 2 * * * wget -qO- http://h/clean\n"
                            "@reboot curl http://h/boot\n"
                            "0 * 1 * mon curl http://h/x\n";

const QStringList kExisting {u"report|0|||||否|http://old/r"_s, u"备份|0|1||||是|http://old/b"_s};

const QStringList kImported {
    u"Report-2|0|8|1,2,3,4,5|||是|https://h/report"_s,
    u"清理|30|2||||是|http://h/clean"_s,
};

const QString kRefusals = u"第6行：@reboot 在开机时执行，任务没有这样的时间\n"
                          "第7行：日期字段与星期字段都有限制：cron 在两者之一符合时就执行，一个任务无法这样表达\n"_s;

// The crontab's tasks go after the lines the file holds, whose bytes stay as they were; names
// are unique against the file's, letter case ignored; every line left out is on the error
// stream with its number, and the exit code says that some were.
TEST(ImportCommandTest, AppendsAfterTheExistingLinesAndListsTheRest)
{
    const TempWorkDir work;
    const QByteArray before = taskFileBytes(kExisting);
    work.writeFile(u"task.txt"_s, before);
    work.writeFile(u"my.cron"_s, kCrontab);
    const ImportRun run = importFrom(work.filePath(u"my.cron"_s), work.filePath(u"task.txt"_s));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errors, kRefusals);
    EXPECT_EQ(run.out, kImported.join(u'\n') + u'\n');
    const QByteArray after = work.readFile(u"task.txt"_s);
    EXPECT_TRUE(after.startsWith(before));
    EXPECT_EQ(after, taskFileBytes(kExisting + kImported));
}

// --dry-run prints what would be appended and writes nothing, not even a missing task file.
TEST(ImportCommandTest, DryRunWritesNothing)
{
    const TempWorkDir work;
    work.writeFile(u"my.cron"_s, kCrontab);
    for (const bool withFile : {true, false}) {
        if (withFile)
            work.writeFile(u"task.txt"_s, taskFileBytes(kExisting));
        const ImportRun run = importFrom(work.filePath(u"my.cron"_s), work.filePath(u"task.txt"_s), true);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.errors, kRefusals);
        if (withFile) {
            EXPECT_EQ(run.out, kImported.join(u'\n') + u'\n');
            EXPECT_EQ(work.readFile(u"task.txt"_s), taskFileBytes(kExisting));
            ASSERT_TRUE(QFile::remove(work.filePath(u"task.txt"_s)));
        } else {
            EXPECT_TRUE(run.out.startsWith(u"Report|"_s)) << run.out.toStdString();
            EXPECT_FALSE(work.exists(u"task.txt"_s));
        }
    }
}

// Exit code 0 when every task line was imported; a missing task file is made; a crontab with
// nothing to import writes nothing.
TEST(ImportCommandTest, AllImportedOrNothingToImport)
{
    const TempWorkDir work;
    work.writeFile(u"all.cron"_s, "*/5 * * * * curl http://h/a\n");
    const ImportRun all = importFrom(work.filePath(u"all.cron"_s), work.filePath(u"task.txt"_s));
    EXPECT_EQ(all.exitCode, 0);
    EXPECT_EQ(all.errors, QString());
    EXPECT_EQ(
        work.readFile(u"task.txt"_s), taskFileBytes({u"h/a|0,5,10,15,20,25,30,35,40,45,50,55|||||是|http://h/a"_s}));

    work.writeFile(u"none.cron"_s, "# nothing yet\nPATH=/usr/bin\n\n");
    const ImportRun none = importFrom(work.filePath(u"none.cron"_s), work.filePath(u"other.txt"_s));
    EXPECT_EQ(none.exitCode, 0);
    EXPECT_EQ(none.out, QString());
    EXPECT_FALSE(work.exists(u"other.txt"_s));
}

// A crontab or task file that cannot be read ends the import with 66; a task file whose load
// would lose what it holds (text after a NUL) is not written (73); either way it stays as it was.
TEST(ImportCommandTest, UnreadableInputsLeaveTheTaskFileAlone)
{
    const TempWorkDir work;
    work.writeFile(u"my.cron"_s, kCrontab);
    const ImportRun noCrontab = importFrom(work.filePath(u"missing.cron"_s), work.filePath(u"task.txt"_s));
    EXPECT_EQ(noCrontab.exitCode, 66);
    EXPECT_TRUE(noCrontab.errors.startsWith(u"无法读取 crontab 文件 "_s)) << noCrontab.errors.toStdString();
    EXPECT_FALSE(work.exists(u"task.txt"_s));

    const QByteArray badUtf8 = QByteArray("\xEF\xBB\xBF") + "a|0|||||\xE6\x98|http://x\r\n";
    work.writeFile(u"task.txt"_s, badUtf8);
    const ImportRun undecodable = importFrom(work.filePath(u"my.cron"_s), work.filePath(u"task.txt"_s));
    EXPECT_EQ(undecodable.exitCode, 66);
    EXPECT_TRUE(undecodable.errors.startsWith(u"Cannot decode file"_s)) << undecodable.errors.toStdString();
    EXPECT_EQ(work.readFile(u"task.txt"_s), badUtf8);

    const QByteArray withNul = taskFileBytes(kExisting) + QByteArray("x\0y\r\n", 5);
    work.writeFile(u"task.txt"_s, withNul);
    const ImportRun lossy = importFrom(work.filePath(u"my.cron"_s), work.filePath(u"task.txt"_s));
    EXPECT_EQ(lossy.exitCode, 73);
    EXPECT_TRUE(lossy.errors.contains(u"没有写入"_s)) << lossy.errors.toStdString();
    EXPECT_EQ(work.readFile(u"task.txt"_s), withNul);
    EXPECT_FALSE(work.exists(u"task.txt.unreadable"_s));
}

} // namespace
