// The command line as a pure unit: what each argument list asks for, and which are refused.
#include "cli/command_line.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct Accepted {
    QStringList arguments;
    CommandLine expected;
};

void PrintTo(const Accepted &value, std::ostream *out)
{
    *out << value.arguments.join(u' ').toStdString();
}

class AcceptedCommandLine : public ::testing::TestWithParam<Accepted> { };

TEST_P(AcceptedCommandLine, GivesTheCommand)
{
    const ParsedCommandLine parsed = parseCommandLine(GetParam().arguments);
    ASSERT_EQ(parsed.error, QString());
    EXPECT_EQ(parsed.exitCode(), 0);
    const CommandLine &got = parsed.command;
    const CommandLine &expected = GetParam().expected;
    EXPECT_EQ(int(got.mode), int(expected.mode));
    EXPECT_EQ(got.dir, expected.dir);
    EXPECT_EQ(got.trace, expected.trace);
    EXPECT_EQ(got.nextCount, expected.nextCount);
    EXPECT_EQ(got.visitAddress, expected.visitAddress);
    EXPECT_EQ(got.exportKind, expected.exportKind);
    EXPECT_EQ(got.outDir, expected.outDir);
    EXPECT_EQ(got.timeZone, expected.timeZone);
    EXPECT_EQ(got.reloadPid, expected.reloadPid);
    EXPECT_EQ(got.importKind, expected.importKind);
    EXPECT_EQ(got.importFile, expected.importFile);
    EXPECT_EQ(got.dryRun, expected.dryRun);
    EXPECT_EQ(got.metricsListen, expected.metricsListen);
}

INSTANTIATE_TEST_SUITE_P(Table, AcceptedCommandLine,
    ::testing::Values(Accepted {{}, {.mode = CommandMode::Window}},
        Accepted {{u"--headless"_s}, {.mode = CommandMode::Headless}},
        Accepted {{u"--headless"_s, u"--dir"_s, u"/srv/任务"_s, u"--trace"_s},
            {.mode = CommandMode::Headless, .dir = u"/srv/任务"_s, .trace = true}},
        Accepted {{u"--trace"_s, u"--dir=/a b"_s, u"--headless"_s},
            {.mode = CommandMode::Headless, .dir = u"/a b"_s, .trace = true}},
        Accepted {{u"--headless"_s, u"--metrics"_s, u"127.0.0.1:9464"_s},
            {.mode = CommandMode::Headless, .metricsListen = u"127.0.0.1:9464"_s}},
        Accepted {{u"--metrics=localhost:9100"_s, u"--headless"_s},
            {.mode = CommandMode::Headless, .metricsListen = u"127.0.0.1:9100"_s}},
        // A value is the next argument whatever it looks like, as getopt takes it.
        Accepted {{u"--headless"_s, u"--dir"_s, u"-reverse"_s}, {.mode = CommandMode::Headless, .dir = u"-reverse"_s}},
        Accepted {{u"--check"_s}, {.mode = CommandMode::Check}},
        Accepted {{u"--check"_s, u"--dir"_s, u"d"_s}, {.mode = CommandMode::Check, .dir = u"d"_s}},
        Accepted {{u"--next"_s}, {.mode = CommandMode::Next, .nextCount = 3}},
        Accepted {{u"--next"_s, u"50"_s}, {.mode = CommandMode::Next, .nextCount = 50}},
        Accepted {{u"--next=7"_s, u"--dir"_s, u"d"_s}, {.mode = CommandMode::Next, .dir = u"d"_s, .nextCount = 7}},
        Accepted {{u"--next"_s, u"--dir"_s, u"5"_s}, {.mode = CommandMode::Next, .dir = u"5"_s, .nextCount = 3}},
        Accepted {{u"--next"_s, u"100000"_s}, {.mode = CommandMode::Next, .nextCount = 100000}},
        Accepted {{u"--visit"_s, u"http://127.0.0.1/a?b=c"_s},
            {.mode = CommandMode::Visit, .visitAddress = u"http://127.0.0.1/a?b=c"_s}},
        Accepted {{u"--visit=http://h/x=1"_s}, {.mode = CommandMode::Visit, .visitAddress = u"http://h/x=1"_s}},
        Accepted {{u"--export"_s, u"systemd"_s}, {.mode = CommandMode::Export, .exportKind = u"systemd"_s}},
        Accepted {{u"--export"_s, u"crontab"_s, u"--dir"_s, u"d"_s, u"--out"_s, u"o"_s},
            {.mode = CommandMode::Export, .dir = u"d"_s, .exportKind = u"crontab"_s, .outDir = u"o"_s}},
        Accepted {{u"--export=kubernetes"_s}, {.mode = CommandMode::Export, .exportKind = u"kubernetes"_s}},
        Accepted {{u"--export"_s, u"kubernetes"_s, u"--time-zone"_s, u"Asia/Tokyo"_s},
            {.mode = CommandMode::Export, .exportKind = u"kubernetes"_s, .timeZone = u"Asia/Tokyo"_s}},
        // "--" ends the options, as GNU programs have it.
        Accepted {{u"--check"_s, u"--"_s}, {.mode = CommandMode::Check}},
        Accepted {{u"--next"_s, u"2"_s, u"--"_s}, {.mode = CommandMode::Next, .nextCount = 2}},
        Accepted {{u"--reload"_s, u"4242"_s}, {.mode = CommandMode::Reload, .reloadPid = 4242}},
        Accepted {{u"--import"_s, u"crontab"_s, u"my.cron"_s},
            {.mode = CommandMode::Import, .importKind = u"crontab"_s, .importFile = u"my.cron"_s}},
        Accepted {{u"--dry-run"_s, u"--import=crontab"_s, u"-"_s, u"--dir"_s, u"d"_s},
            {.mode = CommandMode::Import,
                .dir = u"d"_s,
                .importKind = u"crontab"_s,
                .importFile = u"-"_s,
                .dryRun = true}},
        Accepted {{u"--version"_s}, {.mode = CommandMode::Version}},
        Accepted {{u"--help"_s}, {.mode = CommandMode::Help}}, Accepted {{u"-h"_s}, {.mode = CommandMode::Help}},
        // Help is answered whatever else is asked.
        Accepted {{u"--headless"_s, u"--check"_s, u"--help"_s}, {.mode = CommandMode::Help}},
        Accepted {{u"--version"_s, u"--check"_s}, {.mode = CommandMode::Version}}));

struct Refused {
    QStringList arguments;
    QString message;
};

void PrintTo(const Refused &value, std::ostream *out)
{
    *out << value.arguments.join(u' ').toStdString();
}

class RefusedCommandLine : public ::testing::TestWithParam<Refused> { };

TEST_P(RefusedCommandLine, ExitsWithTheUsageCodeAndSaysWhy)
{
    const ParsedCommandLine parsed = parseCommandLine(GetParam().arguments);
    EXPECT_EQ(parsed.error, GetParam().message);
    EXPECT_EQ(parsed.exitCode(), 64);
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedCommandLine,
    ::testing::Values(
        // Qt's own options are no options of ours.
        Refused {{u"-reverse"_s}, u"未知选项：-reverse"_s}, Refused {{u"-style"_s, u"fusion"_s}, u"未知选项：-style"_s},
        Refused {{u"-platform"_s, u"offscreen"_s}, u"未知选项：-platform"_s},
        Refused {{u"--headless"_s, u"-qwindowtitle"_s, u"x"_s}, u"未知选项：-qwindowtitle"_s},
        Refused {{u"--frobnicate"_s}, u"未知选项：--frobnicate"_s},
        Refused {{u"--headless=yes"_s}, u"选项 --headless 不接受值"_s},
        Refused {{u"--check"_s, u"task.txt"_s}, u"多余的参数：task.txt"_s},
        Refused {{u"--headless"_s, u"--headless"_s}, u"选项 --headless 只能给一次"_s},
        Refused {{u"--check"_s, u"--dir"_s}, u"选项 --dir 需要一个值"_s},
        Refused {{u"--check"_s, u"--dir="_s}, u"选项 --dir 需要一个文件夹"_s},
        Refused {{u"--visit"_s}, u"选项 --visit 需要一个值"_s}, Refused {{u"--visit="_s}, u"--visit 需要一个网址"_s},
        Refused {{u"--export"_s, u"cron"_s}, u"--export 的值应为 systemd、crontab 或 kubernetes：cron"_s},
        Refused {{u"--next"_s, u"0"_s}, u"--next 的次数应为 1 到 100000 之间的整数：0"_s},
        Refused {{u"--next"_s, u"100001"_s}, u"--next 的次数应为 1 到 100000 之间的整数：100001"_s},
        Refused {{u"--next=-1"_s}, u"--next 的次数应为 1 到 100000 之间的整数：-1"_s},
        // A signed number after --next is a count, refused with the count's rule.
        Refused {{u"--next"_s, u"-1"_s}, u"--next 的次数应为 1 到 100000 之间的整数：-1"_s},
        Refused {{u"--next"_s, u"+0"_s}, u"--next 的次数应为 1 到 100000 之间的整数：+0"_s},
        Refused {{u"--next"_s, u"x"_s}, u"多余的参数：x"_s},
        // After "--" nothing is an option, and no mode takes other arguments.
        Refused {{u"--check"_s, u"--"_s, u"-reverse"_s}, u"多余的参数：-reverse"_s},
        Refused {{u"--check"_s, u"--"_s, u"--help"_s}, u"多余的参数：--help"_s},
        Refused {{u"--export"_s, u"systemd"_s, u"--time-zone"_s, u"UTC"_s},
            u"选项 --time-zone 只能与 --export kubernetes 一起使用"_s},
        Refused {{u"--check"_s, u"--time-zone=UTC"_s}, u"选项 --time-zone 只能与 --export kubernetes 一起使用"_s},
        Refused {{u"--export=kubernetes"_s, u"--time-zone="_s}, u"选项 --time-zone 需要一个时区名"_s},
        Refused {{u"--dir"_s, u"d"_s},
            u"缺少运行方式：请给出 --headless、--check、--next、--visit、--export、--import 或 --reload"_s},
        Refused {{u"--headless"_s, u"--check"_s}, u"只能选择一种运行方式，不能同时给出 --headless 与 --check"_s},
        Refused {
            {u"--visit"_s, u"http://a/"_s, u"--next"_s}, u"只能选择一种运行方式，不能同时给出 --visit 与 --next"_s},
        Refused {{u"--visit"_s, u"http://a/"_s, u"--dir"_s, u"d"_s},
            u"选项 --dir 只能与 --headless、--check、--next、--export 或 --import 一起使用"_s},
        Refused {{u"--check"_s, u"--trace"_s}, u"选项 --trace 只能与 --headless 一起使用"_s},
        Refused {{u"--check"_s, u"--metrics"_s, u"127.0.0.1:9464"_s}, u"选项 --metrics 只能与 --headless 一起使用"_s},
        Refused {{u"--headless"_s, u"--metrics"_s}, u"选项 --metrics 需要一个值"_s},
        Refused {{u"--headless"_s, u"--metrics"_s, u":9464"_s},
            u"--metrics 的值不可用：指标监听地址须写明地址：只给本机用请写 127.0.0.1:9464，所有网卡请明确写 0.0.0.0:9464：:9464"_s},
        Refused {{u"--headless"_s, u"--metrics=127.0.0.1:http"_s},
            u"--metrics 的值不可用：指标监听地址的端口应为 1 到 65535 之间的整数：127.0.0.1:http"_s},
        Refused {{u"--reload"_s, u"x"_s}, u"--reload 的值应为服务的进程号：x"_s},
        Refused {{u"--reload"_s, u"0"_s}, u"--reload 的值应为服务的进程号：0"_s},
        Refused {{u"--reload"_s, u"-5"_s}, u"--reload 的值应为服务的进程号：-5"_s},
        Refused {{u"--reload"_s, u"99999999999"_s}, u"--reload 的值应为服务的进程号：99999999999"_s},
        Refused {{u"--reload=7"_s, u"--dir"_s, u"d"_s},
            u"选项 --dir 只能与 --headless、--check、--next、--export 或 --import 一起使用"_s},
        Refused {{u"--headless"_s, u"--out"_s, u"o"_s}, u"选项 --out 只能与 --export 一起使用"_s},
        Refused {{u"--import"_s, u"fstab"_s, u"f"_s}, u"--import 的值应为 crontab：fstab"_s},
        Refused {{u"--import"_s, u"crontab"_s}, u"--import crontab 需要一个文件（- 为标准输入）"_s},
        Refused {{u"--import"_s, u"crontab"_s, u"--dry-run"_s}, u"--import crontab 需要一个文件（- 为标准输入）"_s},
        Refused {{u"--import"_s, u"crontab"_s, u"a"_s, u"b"_s}, u"多余的参数：b"_s},
        Refused {{u"--check"_s, u"--dry-run"_s}, u"选项 --dry-run 只能与 --import 一起使用"_s},
        Refused {{u"--import"_s, u"crontab"_s, u"a"_s, u"--out"_s, u"o"_s}, u"选项 --out 只能与 --export 一起使用"_s},
        // An unknown option is refused even beside --help.
        Refused {{u"--help"_s, u"-reverse"_s}, u"未知选项：-reverse"_s}));

TEST(CommandLineHelp, NamesEveryOptionAndExitCodeInBothLanguages)
{
    const QString help = commandLineHelp();
    for (const QString &option : {u"--headless"_s, u"--dir"_s, u"--trace"_s, u"--check"_s, u"--next"_s, u"--visit"_s,
             u"--export"_s, u"--out"_s, u"--time-zone"_s, u"--import crontab"_s, u"--dry-run"_s, u"--reload"_s,
             u"--metrics"_s, u"--version"_s, u"--help"_s, u"\n  --  "_s})
        EXPECT_TRUE(help.contains(option)) << option.toStdString();
    for (const int code : {0, 1, 64, 66, 70, 73, 75}) {
        const QString line = u"\n  %1 "_s.arg(code, -2);
        EXPECT_EQ(help.count(line), 2) << "exit code " << code << " in both languages";
    }
    EXPECT_TRUE(help.contains(u"退出码："_s));
    EXPECT_TRUE(help.contains(u"Exit codes:"_s));
    EXPECT_TRUE(help.contains(u"print each problem with its line\n"_s + QString(40, u' ') + u"number"_s));
    for (const QString &key : {u"parallelVisits="_s, u"visitsPerHost="_s, u"visitTimeLimitSeconds="_s})
        EXPECT_EQ(help.count(u"\n  "_s + key), 2) << key.toStdString() << " in both languages";
}

} // namespace
