#include "cli/export_command.h"

#include "support/file_size_limit.h"
#include "support/qstring_printer.h"
#include "support/temp_work_dir.h"
#include "support/time_zone_files.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// EF BB BF, then the lines with CR LF: the task file as the editor writes it.
QByteArray taskFile(const QStringList &lines)
{
    QByteArray bytes = "\xEF\xBB\xBF";
    for (const QString &line : lines)
        bytes += line.toUtf8() + "\r\n";
    return bytes;
}

struct ExportRun {
    int exitCode;
    QString messages;
};

ExportRun exportTo(const QString &kind, const QString &taskFilePath, const QString &outDir)
{
    QString text;
    QTextStream messages(&text);
    const int exitCode = runExportCommand(kind, taskFilePath, outDir, messages);
    return {exitCode, text};
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ExportCommandTest, WritesEveryFileAndSaysSo)
{
    const TempWorkDir work;
    work.writeFile(
        u"task.txt"_s, taskFile({u"日报|0|8||||是|http://127.0.0.1/a"_s, u"b|30|||||否|http://127.0.0.1/b"_s}));
    const QString out = work.filePath(u"units/new"_s);
    const ExportRun first = exportTo(u"systemd"_s, work.filePath(u"task.txt"_s), out);
    EXPECT_EQ(first.exitCode, ExportExit::kDone);
    const QString unit = QDir(out).filePath(u"chengyu-\\xe6\\x97\\xa5\\xe6\\x8a\\xa5"_s);
    EXPECT_EQ(first.messages, u"已写入 "_s + unit + u".timer\n已写入 "_s + unit + u".service\n"_s);
    EXPECT_TRUE(readFile(unit + u".service"_s).contains("ExecStart=chengyu-tasks --visit \"http://127.0.0.1/a\"\n"));
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 2);

    // A second export over the first replaces its files and says so for each.
    const ExportRun second = exportTo(u"systemd"_s, work.filePath(u"task.txt"_s), out);
    EXPECT_EQ(second.exitCode, ExportExit::kDone);
    EXPECT_EQ(second.messages, u"已覆盖 "_s + unit + u".timer\n已覆盖 "_s + unit + u".service\n"_s);
}

TEST(ExportCommandTest, EmptyOutputFolderIsTheWorkingDirectory)
{
    const TempWorkDir work;
    work.writeFile(u"task.txt"_s, taskFile({u"a|0|||||是|http://127.0.0.1/a"_s}));
    const ExportRun run = exportTo(u"crontab"_s, u"task.txt"_s, QString());
    EXPECT_EQ(run.exitCode, ExportExit::kDone);
    EXPECT_EQ(run.messages, u"已写入 "_s + QDir::current().absoluteFilePath(u"chengyu-tasks.crontab"_s) + u'\n');
    EXPECT_TRUE(
        work.readFile(u"chengyu-tasks.crontab"_s).contains("\n0 * * * * chengyu-tasks --visit 'http://127.0.0.1/a'\n"));
}

TEST(ExportCommandTest, SkippedTasksAreListedAndTheExitCodeSaysSo)
{
    const TempWorkDir work;
    work.writeFile(u"task.txt"_s, taskFile({u"ok|0|||||是|http://h/"_s, u"hex|$1E|||||是|http://h/"_s}));
    const ExportRun run = exportTo(u"kubernetes"_s, u"task.txt"_s, u"out"_s);
    EXPECT_EQ(run.exitCode, ExportExit::kSkipped);
    EXPECT_TRUE(run.messages.endsWith(u"第2行 任务 'hex' 未导出: 分钟列表中的 '$1E' 是十六进制\n"_s))
        << run.messages.toStdString();
    const QByteArray jobs = work.readFile(u"out/chengyu-tasks-cronjobs.yaml"_s);
    EXPECT_TRUE(jobs.startsWith("# 第2行 任务 'hex' 未导出: 分钟列表中的 '$1E' 是十六进制\n---\n"))
        << jobs.toStdString();
    EXPECT_TRUE(jobs.contains("\n  name: chengyu-ok\n")) << jobs.toStdString();
}

TEST(ExportCommandTest, CronJobsCarryTheMachinesZone)
{
    const TempWorkDir work;
    const TzScope tz(std::string("Asia/Tokyo"));
    work.writeFile(u"task.txt"_s, taskFile({u"ok|0|||||是|http://h/"_s}));
    EXPECT_EQ(exportTo(u"kubernetes"_s, u"task.txt"_s, QString()).exitCode, ExportExit::kDone);
    EXPECT_TRUE(work.readFile(u"chengyu-tasks-cronjobs.yaml"_s).contains("\n  timeZone: \"Asia/Tokyo\"\n"));
}

TEST(ExportCommandTest, FailuresWriteNothingAndGiveTheirCodes)
{
    const TempWorkDir work;
    work.writeFile(u"task.txt"_s, taskFile({u"ok|0|||||是|http://h/"_s}));

    const ExportRun unknown = exportTo(u"launchd"_s, u"task.txt"_s, u"out"_s);
    EXPECT_EQ(unknown.exitCode, ExportExit::kUsage);
    EXPECT_EQ(unknown.messages, u"未知的导出目标: launchd (可用: systemd, crontab, kubernetes)\n"_s);

    const ExportRun missing = exportTo(u"crontab"_s, u"absent.txt"_s, u"out"_s);
    EXPECT_EQ(missing.exitCode, ExportExit::kNoInput);
    EXPECT_TRUE(missing.messages.startsWith(u"Cannot open file"_s)) << missing.messages.toStdString();
    EXPECT_FALSE(work.exists(u"out"_s));

    // A file stands where the output folder should be made.
    work.writeFile(u"blocked"_s, "x");
    const ExportRun blocked = exportTo(u"crontab"_s, u"task.txt"_s, u"blocked/out"_s);
    EXPECT_EQ(blocked.exitCode, ExportExit::kCannotWrite);
    EXPECT_TRUE(blocked.messages.startsWith(u"无法创建输出文件夹: "_s)) << blocked.messages.toStdString();
}

// Two tasks whose last file (b's .service, with its long address) is larger than the others.
const QStringList kShortAndLong
    = {u"a|0|||||是|http://127.0.0.1/a"_s, u"b|5|||||是|http://127.0.0.1/"_s + QString(3000, u'b')};

QString tooLarge()
{
    return QString::fromLocal8Bit(std::strerror(EFBIG));
}

TEST(ExportCommandTest, NewFolderAppearsWholeOrNotAtAll)
{
    const TempWorkDir work;
    work.writeFile(u"task.txt"_s, taskFile(kShortAndLong));
    const QString out = work.filePath(u"units/new"_s);
    {
        // The first three files fit, the fourth fails part-way as on a full disk.
        const FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.active());
        const ExportRun failed = exportTo(u"systemd"_s, u"task.txt"_s, out);
        EXPECT_EQ(failed.exitCode, ExportExit::kCannotWrite);
        EXPECT_EQ(failed.messages,
            u"无法写入文件: "_s + QDir(out).filePath(u"chengyu-b.service"_s) + u" ("_s + tooLarge() + u")\n"_s);
    }
    EXPECT_FALSE(work.exists(u"units/new"_s));
    EXPECT_EQ(QDir(work.filePath(u"units"_s)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList());

    const ExportRun done = exportTo(u"systemd"_s, u"task.txt"_s, out);
    EXPECT_EQ(done.exitCode, ExportExit::kDone);
    EXPECT_EQ(QDir(out).entryList(QDir::Files),
        QStringList({u"chengyu-a.service"_s, u"chengyu-a.timer"_s, u"chengyu-b.service"_s, u"chengyu-b.timer"_s}));
    EXPECT_TRUE(readFile(QDir(out).filePath(u"chengyu-b.service"_s)).endsWith(QByteArray(3000, 'b') + "\"\n"));
}

TEST(ExportCommandTest, InAnExistingFolderAFailedFileIsRemovedAndTheOthersStayWhole)
{
    const TempWorkDir work;
    work.writeFile(u"task.txt"_s, taskFile(kShortAndLong));
    ASSERT_EQ(exportTo(u"systemd"_s, u"task.txt"_s, u"whole"_s).exitCode, ExportExit::kDone);
    QDir().mkpath(work.filePath(u"units"_s));
    work.writeFile(u"units/chengyu-b.service"_s, "old");
    work.writeFile(u"units/other.timer"_s, "not ours");
    const QString units = work.filePath(u"units"_s);
    ExportRun failed {};
    {
        const FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.active());
        failed = exportTo(u"systemd"_s, u"task.txt"_s, units);
    }
    EXPECT_EQ(failed.exitCode, ExportExit::kCannotWrite);
    const QDir dir(units);
    EXPECT_EQ(failed.messages,
        u"已写入 "_s + dir.filePath(u"chengyu-a.timer"_s) + u"\n已写入 "_s + dir.filePath(u"chengyu-a.service"_s)
            + u"\n已写入 "_s + dir.filePath(u"chengyu-b.timer"_s) + u"\n无法写入文件: "_s
            + dir.filePath(u"chengyu-b.service"_s) + u" ("_s + tooLarge() + u")\n"_s);
    // Never a part of a file under its name; what was written before is whole.
    EXPECT_FALSE(work.exists(u"units/chengyu-b.service"_s));
    for (const QString &name : {u"chengyu-a.timer"_s, u"chengyu-a.service"_s, u"chengyu-b.timer"_s})
        EXPECT_EQ(work.readFile(u"units/"_s + name), work.readFile(u"whole/"_s + name)) << name.toStdString();
    EXPECT_EQ(work.readFile(u"units/other.timer"_s), "not ours");
    EXPECT_EQ(dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 4);
}

TEST(ExportCommandTest, AReplacedFileKeepsItsMode)
{
    const TempWorkDir work;
    work.writeFile(u"task.txt"_s, taskFile({u"a|0|||||是|http://127.0.0.1/a"_s}));
    work.writeFile(u"chengyu-a.service"_s, "old");
    ASSERT_EQ(::chmod("chengyu-a.service", 0600), 0);
    const ExportRun run = exportTo(u"systemd"_s, u"task.txt"_s, QString());
    EXPECT_EQ(run.exitCode, ExportExit::kDone);
    EXPECT_TRUE(run.messages.contains(u"已覆盖 "_s + QDir::current().absoluteFilePath(u"chengyu-a.service"_s)));
    EXPECT_TRUE(work.readFile(u"chengyu-a.service"_s).startsWith("# chengyu-tasks --export systemd"));
    struct stat status { };
    ASSERT_EQ(::stat("chengyu-a.service", &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

} // namespace
