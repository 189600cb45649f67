#include "app/export_command.h"

#include "support/qstring_printer.h"
#include "support/temp_work_dir.h"
#include "support/time_zone_files.h"

#include <QDir>
#include <QFile>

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

} // namespace
