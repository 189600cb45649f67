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
    QString out; // what was done
    QString errors; // what went wrong
};

ExportRun exportTo(
    const QString &kind, const QString &taskFilePath, const QString &outDir, const QString &timeZone = QString())
{
    QString outText;
    QString errorText;
    QTextStream out(&outText);
    QTextStream errors(&errorText);
    const int exitCode = runExportCommand({kind, taskFilePath, outDir, timeZone}, out, errors);
    return {exitCode, outText, errorText};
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
    EXPECT_EQ(first.out, u"已写入 "_s + unit + u".timer\n已写入 "_s + unit + u".service\n"_s);
    EXPECT_EQ(first.errors, QString());
    EXPECT_TRUE(readFile(unit + u".service"_s).contains("ExecStart=chengyu-tasks --visit \"http://127.0.0.1/a\"\n"));
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 2);

    // A second export over the first replaces its files and says so for each.
    const ExportRun second = exportTo(u"systemd"_s, work.filePath(u"task.txt"_s), out);
    EXPECT_EQ(second.exitCode, ExportExit::kDone);
    EXPECT_EQ(second.out, u"已覆盖 "_s + unit + u".timer\n已覆盖 "_s + unit + u".service\n"_s);
}

TEST(ExportCommandTest, EmptyOutputFolderIsTheWorkingDirectory)
{
    const TempWorkDir work;
    work.writeFile(u"task.txt"_s, taskFile({u"a|0|||||是|http://127.0.0.1/a"_s}));
    const ExportRun run = exportTo(u"crontab"_s, u"task.txt"_s, QString());
    EXPECT_EQ(run.exitCode, ExportExit::kDone);
    EXPECT_EQ(run.out, u"已写入 "_s + QDir::current().absoluteFilePath(u"chengyu-tasks.crontab"_s) + u'\n');
    EXPECT_TRUE(
        work.readFile(u"chengyu-tasks.crontab"_s).contains("\n0 * * * * chengyu-tasks --visit 'http://127.0.0.1/a'\n"));
}

TEST(ExportCommandTest, SkippedTasksAreListedAndTheExitCodeSaysSo)
{
    const TempWorkDir work;
    work.writeFile(u"task.txt"_s, taskFile({u"ok|0|||||是|http://h/"_s, u"hex|$1E|||||是|http://h/"_s}));
    const ExportRun run = exportTo(u"kubernetes"_s, u"task.txt"_s, u"out"_s);
    EXPECT_EQ(run.exitCode, ExportExit::kSkipped);
    EXPECT_EQ(run.errors, u"第2行 任务 'hex' 未导出: 分钟列表中的 '$1E' 是十六进制\n"_s);
    const QByteArray jobs = work.readFile(u"out/chengyu-tasks-cronjobs.yaml"_s);
    EXPECT_TRUE(jobs.startsWith("# chengyu-tasks --export kubernetes: 每个启用的任务一个 CronJob\n"
                                "# 第2行 任务 'hex' 未导出: 分钟列表中的 '$1E' 是十六进制\n---\n"))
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
    EXPECT_EQ(unknown.errors, u"未知的导出目标: launchd (可用: systemd, crontab, kubernetes)\n"_s);
    EXPECT_EQ(unknown.out, QString());

    const ExportRun missing = exportTo(u"crontab"_s, u"absent.txt"_s, u"out"_s);
    EXPECT_EQ(missing.exitCode, ExportExit::kNoInput);
    EXPECT_TRUE(missing.errors.startsWith(u"Cannot open file"_s)) << missing.errors.toStdString();
    EXPECT_EQ(missing.out, QString());
    EXPECT_FALSE(work.exists(u"out"_s));

    // A file stands where the output folder should be made.
    work.writeFile(u"blocked"_s, "x");
    const ExportRun blocked = exportTo(u"crontab"_s, u"task.txt"_s, u"blocked/out"_s);
    EXPECT_EQ(blocked.exitCode, ExportExit::kCannotWrite);
    EXPECT_TRUE(blocked.errors.startsWith(u"无法创建输出文件夹: "_s)) << blocked.errors.toStdString();
    EXPECT_EQ(blocked.out, QString());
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
        EXPECT_EQ(failed.errors,
            u"无法写入文件: "_s + QDir(out).filePath(u"chengyu-b.service"_s) + u" ("_s + tooLarge() + u")\n"_s);
        EXPECT_EQ(failed.out, QString());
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
    EXPECT_EQ(failed.out,
        u"已写入 "_s + dir.filePath(u"chengyu-a.timer"_s) + u"\n已写入 "_s + dir.filePath(u"chengyu-a.service"_s)
            + u"\n已写入 "_s + dir.filePath(u"chengyu-b.timer"_s) + u"\n"_s);
    EXPECT_EQ(
        failed.errors, u"无法写入文件: "_s + dir.filePath(u"chengyu-b.service"_s) + u" ("_s + tooLarge() + u")\n"_s);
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
    EXPECT_TRUE(run.out.contains(u"已覆盖 "_s + QDir::current().absoluteFilePath(u"chengyu-a.service"_s)));
    EXPECT_TRUE(work.readFile(u"chengyu-a.service"_s).startsWith("# chengyu-tasks --export systemd"));
    struct stat status { };
    ASSERT_EQ(::stat("chengyu-a.service", &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// A task set to 否, one deleted and one renamed leave no units behind: the files of the last
// export that carry its mark and were not made again are removed and listed. A file without the
// mark, or with another export's, is never touched, whatever its name.
TEST(ExportCommandTest, AnotherExportRemovesTheFilesOfTasksNoLongerExported)
{
    const TempWorkDir work;
    const QString units = work.filePath(u"units"_s);
    work.writeFile(u"task.txt"_s,
        taskFile({u"a|0|||||是|http://h/a"_s, u"b|5|||||是|http://h/b"_s, u"c|7|||||是|http://h/c"_s,
            u"hex|$1E|||||是|http://h/x"_s}));
    ASSERT_EQ(exportTo(u"systemd"_s, u"task.txt"_s, units).exitCode, ExportExit::kSkipped);
    ASSERT_TRUE(work.exists(u"units/chengyu-tasks-skipped.txt"_s));
    // Files of the operator's own, one with our kind of name, one with the crontab export's mark.
    QDir().mkpath(units);
    work.writeFile(u"units/chengyu-own.timer"_s, "[Timer]\nOnCalendar=daily\n");
    work.writeFile(u"units/notes.txt"_s, "# chengyu-tasks --export systemd");
    work.writeFile(u"units/chengyu-tasks.crontab"_s, "# chengyu-tasks --export crontab: 本机时区的时间\n");

    work.writeFile(
        u"task.txt"_s, taskFile({u"a|0|||||是|http://h/a"_s, u"b|5|||||否|http://h/b"_s, u"c2|7|||||是|http://h/c"_s}));
    const ExportRun again = exportTo(u"systemd"_s, u"task.txt"_s, units);
    EXPECT_EQ(again.exitCode, ExportExit::kDone) << again.errors.toStdString();
    const QDir dir(units);
    EXPECT_EQ(again.out,
        u"已覆盖 "_s + dir.filePath(u"chengyu-a.timer"_s) + u"\n已覆盖 "_s + dir.filePath(u"chengyu-a.service"_s)
            + u"\n已写入 "_s + dir.filePath(u"chengyu-c2.timer"_s) + u"\n已写入 "_s
            + dir.filePath(u"chengyu-c2.service"_s) + u"\n已删除 "_s + dir.filePath(u"chengyu-b.service"_s)
            + u"\n已删除 "_s + dir.filePath(u"chengyu-b.timer"_s) + u"\n已删除 "_s
            + dir.filePath(u"chengyu-c.service"_s) + u"\n已删除 "_s + dir.filePath(u"chengyu-c.timer"_s)
            + u"\n已删除 "_s + dir.filePath(u"chengyu-tasks-skipped.txt"_s) + u'\n');
    EXPECT_EQ(filesIn(units),
        (QStringList {u"chengyu-a.service"_s, u"chengyu-a.timer"_s, u"chengyu-c2.service"_s, u"chengyu-c2.timer"_s,
            u"chengyu-own.timer"_s, u"chengyu-tasks.crontab"_s, u"notes.txt"_s}));

    // An export that fails removes nothing: the earlier one stays as it was.
    work.writeFile(u"task.txt"_s, taskFile({u"a|0|||||是|http://h/"_s + QString(3000, u'a')}));
    {
        const FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.active());
        EXPECT_EQ(exportTo(u"systemd"_s, u"task.txt"_s, units).exitCode, ExportExit::kCannotWrite);
    }
    EXPECT_TRUE(work.exists(u"units/chengyu-c2.timer"_s));
}

// What --check refuses is never exported, whatever the target: each such line is listed with
// --check's own words, as a line of fewer than seven fields is, and the exit code says so.
TEST(ExportCommandTest, LinesThatCheckRefusesAreListedNotExported)
{
    const TempWorkDir work;
    work.writeFile(u"task.txt"_s,
        taskFile({u"noaddress|0|||||是"_s, u"ftp|0|||||是|ftp://h/"_s, u"short|0"_s, u"ok|0|||||是|http://h/ok"_s,
            u"dup|0,30|||||是|http://h/d"_s, u"DUP|0,15|||||是|http://h/D"_s, u"off|0|||||否|ftp://h/off"_s}));
    const QString expectedErrors
        = u"第1行 任务 'noaddress' 未导出: 网址应以http开头\n"
          u"第2行 任务 'ftp' 未导出: 网址应以http开头\n"
          u"第3行 任务 'short' 未导出: 任务行不足七个字段\n"
          u"第5行 任务 'dup' 未导出: 任务名与第6行的任务名只差大小写，两行共用一个最后执行时间："
          u"同一分钟只执行排在前面的一行\n"
          u"第6行 任务 'DUP' 未导出: 任务名与第5行的任务名只差大小写，两行共用一个最后执行时间："
          u"同一分钟只执行排在前面的一行\n"_s;
    for (const QString &kind : {u"systemd"_s, u"crontab"_s, u"kubernetes"_s}) {
        const QString out = work.filePath(kind);
        const ExportRun run = exportTo(kind, u"task.txt"_s, out, u"Asia/Shanghai"_s);
        EXPECT_EQ(run.exitCode, ExportExit::kSkipped) << kind.toStdString();
        EXPECT_EQ(run.errors, expectedErrors) << kind.toStdString();
        QByteArray exported;
        for (const QString &name : filesIn(out))
            exported += work.readFile(kind + u'/' + name);
        for (const char *missing : {"ftp://", "http://h/d", "http://h/D", "--visit \"\""})
            EXPECT_FALSE(exported.contains(missing)) << kind.toStdString() << " exported " << missing;
        EXPECT_TRUE(exported.contains("http://h/ok")) << kind.toStdString();
    }
    EXPECT_EQ(filesIn(work.filePath(u"systemd"_s)),
        (QStringList {u"chengyu-ok.service"_s, u"chengyu-ok.timer"_s, u"chengyu-tasks-skipped.txt"_s}));
}

// The CronJobs' zone is an IANA name, from --time-zone, TZ or /etc/localtime; a zone that is no
// such name is refused, with how to name one, and nothing is written.
TEST(ExportCommandTest, CronJobsGetAnIanaZoneOrNothingIsWritten)
{
    const TempWorkDir work;
    work.writeFile(u"task.txt"_s, taskFile({u"ok|0|||||是|http://h/"_s}));
    const struct {
        const char *tz;
        QString asked;
        QString zone; // empty: refused
    } cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", QString(), QString()},
        {"Nowhere/Bogus", QString(), QString()},
        {"../../../etc/passwd", QString(), QString()},
        {":Europe/Berlin", QString(), u"Europe/Berlin"_s},
        {":/usr/share/zoneinfo/America/Santiago", QString(), u"America/Santiago"_s},
        {"Nowhere/Bogus", u"Asia/Kolkata"_s, u"Asia/Kolkata"_s},
        {"Europe/Berlin", u"UTC+01:00"_s, QString()},
    };
    for (const auto &c : cases) {
        const TzScope tz(std::string(c.tz));
        const QString out = work.filePath(u"zone"_s);
        const ExportRun run = exportTo(u"kubernetes"_s, u"task.txt"_s, out, c.asked);
        if (c.zone.isEmpty()) {
            EXPECT_EQ(run.exitCode, ExportExit::kUsage) << c.tz;
            EXPECT_TRUE(run.errors.contains(u"--time-zone"_s) && run.errors.contains(u"IANA"_s))
                << run.errors.toStdString();
            EXPECT_FALSE(work.exists(u"zone"_s)) << c.tz;
        } else {
            EXPECT_EQ(run.exitCode, ExportExit::kDone) << c.tz << ": " << run.errors.toStdString();
            const QByteArray jobs = work.readFile(u"zone/chengyu-tasks-cronjobs.yaml"_s);
            EXPECT_TRUE(jobs.contains("\n  timeZone: \"" + c.zone.toUtf8() + "\"\n")) << jobs.toStdString();
            QDir(out).removeRecursively();
        }
    }
}

} // namespace
