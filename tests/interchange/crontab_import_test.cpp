#include "interchange/crontab_import.h"

#include "interchange/crontab_export.h"

#include "hostile_texts.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The one outcome of a one-line crontab: its task line, or the start of the reason it was refused.
struct LineCase {
    const char *name;
    QString crontabLine;
    QString taskLine; // empty: refused
    QString reasonStart; // for a refusal
};

const QString kEveryMinute = u"0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,"
                             "31,32,33,34,35,36,37,38,39,40,41,42,43,44,45,46,47,48,49,50,51,52,53,54,55,56,57,58,59"_s;

const QString kNotOneRequest = u"命令不是一次网页访问："_s;
const QString kBothDays = u"日期字段与星期字段都有限制"_s;

void expectOutcome(const LineCase &c, const CrontabImport &result)
{
    if (!c.taskLine.isEmpty()) {
        ASSERT_EQ(result.tasks.size(), 1) << c.name << ": " << result.refused.value(0).reason.toStdString();
        EXPECT_EQ(result.tasks.first().taskLine, c.taskLine) << c.name;
        EXPECT_TRUE(result.refused.isEmpty()) << c.name;
    } else {
        ASSERT_EQ(result.refused.size(), 1) << c.name << ": imported " << result.tasks.value(0).taskLine.toStdString();
        EXPECT_TRUE(result.refused.first().reason.startsWith(c.reasonStart))
            << c.name << ": " << result.refused.first().reason.toStdString();
        EXPECT_TRUE(result.tasks.isEmpty()) << c.name;
    }
}

// Each schedule of cron becomes the lists of a task that runs in the same minutes, or is refused
// with the reason; weekdays come out 1 Monday to 7 Sunday.
TEST(CrontabImportTest, FieldsBecomeListsOrReasons)
{
    const LineCase cases[] = {
        {"lists", u"0,30 8,20 * * * curl http://h/a"_s, u"h/a|0,30|8,20||||是|http://h/a"_s, {}},
        {"every_minute", u"* * * * * curl http://h/a"_s, u"h/a|"_s + kEveryMinute + u"|||||是|http://h/a"_s, {}},
        {"range_and_step", u"*/15 9-17/4 * * * curl http://h/a"_s, u"h/a|0,15,30,45|9,13,17||||是|http://h/a"_s, {}},
        {"range_step_of_days", u"0 0 1-31/10 * * curl http://h/a"_s, u"h/a|0|0||1,11,21,31||是|http://h/a"_s, {}},
        {"disorder_and_repeats", u"30,5,5 23,07 * * * curl http://h/a"_s, u"h/a|5,30|7,23||||是|http://h/a"_s, {}},
        {"sunday_zero_and_seven", u"0 6 * * 0,7 curl http://h/a"_s, u"h/a|0|6|7|||是|http://h/a"_s, {}},
        {"weekday_names", u"0 6 * * Mon-Fri curl http://h/a"_s, u"h/a|0|6|1,2,3,4,5|||是|http://h/a"_s, {}},
        {"weekend_range_to_seven", u"0 6 * * sat-7 curl http://h/a"_s, u"h/a|0|6|6,7|||是|http://h/a"_s, {}},
        {"weekday_step", u"0 6 * * */2 curl http://h/a"_s, u"h/a|0|6|2,4,6,7|||是|http://h/a"_s, {}},
        {"month_written_whole", u"0 6 * 1-12 * curl http://h/a"_s, u"h/a|0|6||||是|http://h/a"_s, {}},
        {"month_names_whole", u"0 6 * jan-dec/1 * curl http://h/a"_s, u"h/a|0|6||||是|http://h/a"_s, {}},
        {"day_with_star_weekday", u"0 6 1,15 * * curl http://h/a"_s, u"h/a|0|6||1,15||是|http://h/a"_s, {}},
        {"every_day_written_with_weekday", u"0 6 */1 * 5 curl http://h/a"_s,
            u"h/a|0|6|5|1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31||是|http://h/a"_s,
            {}},
        {"hourly", u"@hourly curl http://h/a"_s, u"h/a|0|||||是|http://h/a"_s, {}},
        {"daily", u"@daily curl http://h/a"_s, u"h/a|0|0||||是|http://h/a"_s, {}},
        {"midnight", u"@midnight curl http://h/a"_s, u"h/a|0|0||||是|http://h/a"_s, {}},
        {"weekly_on_sunday", u"@weekly curl http://h/a"_s, u"h/a|0|0|7|||是|http://h/a"_s, {}},
        {"monthly", u"@monthly curl http://h/a"_s, u"h/a|0|0||1||是|http://h/a"_s, {}},
        {"tabs_and_leading_blanks", u"  5\t4 * * *\tcurl http://h/a"_s, u"h/a|5|4||||是|http://h/a"_s, {}},
        {"yearly", u"@yearly curl http://h/a"_s, {}, u"月份字段 '1' 不是 *"_s},
        {"a_month", u"0 6 * 3 * curl http://h/a"_s, {}, u"月份字段 '3' 不是 *"_s},
        {"month_step", u"0 6 * */2 * curl http://h/a"_s, {}, u"月份字段"_s},
        {"day_or_weekday", u"0 6 1 * 1 curl http://h/a"_s, {}, kBothDays},
        // Debian's cron ANDs these (one begins with "*"), other readers OR them: refused.
        {"stepped_day_or_weekday", u"0 6 */2 * 1 curl http://h/a"_s, {}, kBothDays},
        // Debian's cron ORs these (neither begins with "*"): every day, not Mondays only.
        {"whole_range_day_or_weekday", u"0 6 1-31 * 1 curl http://h/a"_s, {}, kBothDays},
        {"reboot", u"@reboot curl http://h/a"_s, {}, u"@reboot"_s},
        {"unknown_keyword", u"@often curl http://h/a"_s, {}, u"无法解析"_s},
        {"too_few_fields", u"0 6 * * curl"_s, {}, u"无法解析"_s},
        {"minute_out_of_range", u"60 * * * * curl http://h/a"_s, {}, u"无法解析"_s},
        {"hour_out_of_range", u"0 24 * * * curl http://h/a"_s, {}, u"无法解析"_s},
        {"day_zero", u"0 0 0 * * curl http://h/a"_s, {}, u"无法解析"_s},
        {"weekday_eight", u"0 0 * * 8 curl http://h/a"_s, {}, u"无法解析"_s},
        {"backward_range", u"0 17-9 * * * curl http://h/a"_s, {}, u"无法解析"_s},
        {"step_zero", u"*/0 * * * * curl http://h/a"_s, {}, u"无法解析"_s},
        {"step_without_range", u"5/10 * * * * curl http://h/a"_s, {}, u"无法解析"_s},
        {"empty_element", u"1,,2 * * * * curl http://h/a"_s, {}, u"无法解析"_s},
        {"name_in_minutes", u"mon * * * * curl http://h/a"_s, {}, u"无法解析"_s},
        {"neither_entry_nor_setting", u"curl http://h/a"_s, {}, u"无法解析"_s},
    };
    for (const LineCase &c : cases)
        expectOutcome(c, importCrontab(c.crontabLine, {}));
}

// The command is read as cron and /bin/sh read it: one curl or wget of one http or https address,
// with options that leave the request as it is; anything else is refused with the reason.
TEST(CrontabImportTest, CommandIsOneWebRequestOrRefused)
{
    const auto task = [](const QString &address) { return u"n|0|||||是|"_s + address; };
    const auto line = [](const QString &command) { return u"# n\n0 * * * * "_s + command; };
    const LineCase cases[] = {
        {"curl_options", line(u"curl -fsSL --max-time 30 -o /dev/null https://h/a"_s), task(u"https://h/a"_s), {}},
        {"curl_grouped_value", line(u"/usr/bin/curl -so/dev/null -m 5 -X GET http://h/a"_s), task(u"http://h/a"_s), {}},
        {"curl_url_option", line(u"curl --url http://h/a --retry 3"_s), task(u"http://h/a"_s), {}},
        {"wget_quiet", line(u"wget -qO- http://h/a"_s), task(u"http://h/a"_s), {}},
        {"wget_long_options", line(u"wget --quiet --output-document=/dev/null --timeout=10 -t 2 http://h/a"_s),
            task(u"http://h/a"_s), {}},
        {"wget_no_verbose", line(u"wget -nv -O /dev/null http://h/a"_s), task(u"http://h/a"_s), {}},
        {"output_thrown_away", line(u"curl -s http://h/a > /dev/null 2>&1"_s), task(u"http://h/a"_s), {}},
        {"output_thrown_away_tight", line(u"curl -s http://h/a>/dev/null 2>/dev/null"_s), task(u"http://h/a"_s), {}},
        {"single_quotes", line(u"curl 'http://h/a?x=1&y=2'"_s), task(u"http://h/a?x=1&y=2"_s), {}},
        {"double_quotes", line(u"curl \"http://h/a?q=\\\"x\\\" y\""_s), task(u"http://h/a?q=\"x\" y"_s), {}},
        {"backslash_outside_quotes", line(u"curl http://h/a\\&b"_s), task(u"http://h/a&b"_s), {}},
        {"escaped_percent", line(u"curl http://h/a?x=50\\%25"_s), task(u"http://h/a?x=50%25"_s), {}},
        {"bare_percent_ends_command", line(u"curl http://h/a%input for the command"_s), task(u"http://h/a"_s), {}},
        {"unquoted_question_mark", line(u"curl http://h/a?b=1"_s), task(u"http://h/a?b=1"_s), {}},
        {"globoff", line(u"curl -g http://h/a[1]"_s), task(u"http://h/a[1]"_s), {}},
        {"own_visit", line(u"chengyu-tasks --visit 'http://h/a b'"_s), task(u"http://h/a b"_s), {}},
        {"trailing_comment", line(u"curl http://h/a # keep the cache warm"_s), task(u"http://h/a"_s), {}},
        {"pipe", line(u"curl http://h/a | mail root"_s), {}, kNotOneRequest + u"含有 shell 运算符 |"_s},
        {"list", line(u"curl http://h/a; curl http://h/b"_s), {}, kNotOneRequest + u"含有 shell 运算符 ;"_s},
        {"and", line(u"curl http://h/a && echo ok"_s), {}, kNotOneRequest + u"含有 shell 运算符 &"_s},
        {"background", line(u"curl http://h/a &"_s), {}, kNotOneRequest + u"含有 shell 运算符 &"_s},
        {"subshell", line(u"(curl http://h/a)"_s), {}, kNotOneRequest + u"含有 shell 运算符 ("_s},
        {"command_substitution", line(u"curl http://h/$(date +\\%s)"_s), {}, kNotOneRequest + u"含有 shell 展开 $"_s},
        {"variable_in_double_quotes", line(u"curl \"http://h/$HOME\""_s), {}, kNotOneRequest + u"含有 shell 展开 $"_s},
        {"backticks", line(u"curl `cat /tmp/u`"_s), {}, kNotOneRequest + u"含有 shell 展开 `"_s},
        {"redirect_to_file", line(u"curl http://h/a > /tmp/out"_s), {}, kNotOneRequest + u"把输出重定向到文件"_s},
        {"input_redirect", line(u"curl http://h/a < /tmp/in"_s), {}, kNotOneRequest + u"含有输入重定向"_s},
        {"open_quote", line(u"curl 'http://h/a"_s), {}, kNotOneRequest + u"单引号不成对"_s},
        {"post_data", line(u"curl -d x=1 http://h/a"_s), {}, kNotOneRequest + u"curl 的 -d：发送数据"_s},
        {"json", line(u"curl --json {} http://h/a"_s), {}, kNotOneRequest + u"curl 的 --json：发送数据"_s},
        {"header", line(u"curl -H 'X-Key: 1' http://h/a"_s), {}, kNotOneRequest + u"curl 的 -H：改变请求头"_s},
        {"method_post", line(u"curl -X POST http://h/a"_s), {},
            kNotOneRequest + u"curl 的 -X POST：请求方法不是 GET"_s},
        {"user", line(u"curl -u a:b http://h/a"_s), {}, kNotOneRequest + u"curl 的 -u：带用户名或密码"_s},
        {"grouped_user", line(u"curl -su a:b http://h/a"_s), {}, kNotOneRequest + u"curl 的 -u"_s},
        {"head", line(u"curl -I http://h/a"_s), {}, kNotOneRequest + u"curl 的 -I：请求方法是 HEAD"_s},
        {"insecure", line(u"curl -k https://h/a"_s), {}, kNotOneRequest + u"curl 的 -k：不检查证书"_s},
        {"output_file", line(u"curl -o /tmp/x http://h/a"_s), {}, kNotOneRequest + u"curl 的 -o /tmp/x"_s},
        {"unknown_option", line(u"curl --frobnicate http://h/a"_s), {}, kNotOneRequest + u"不认识的 curl 选项"_s},
        {"curl_pattern", line(u"curl http://h/{a,b}"_s), {}, kNotOneRequest + u"curl 会把网址中的"_s},
        {"two_addresses", line(u"curl http://h/a http://h/b"_s), {}, kNotOneRequest + u"curl 访问多个网址"_s},
        {"no_address", line(u"curl -s"_s), {}, kNotOneRequest + u"curl 没有网址"_s},
        {"not_http", line(u"curl ftp://h/a"_s), {}, kNotOneRequest + u"网址不是 http 或 https 网址"_s},
        {"no_scheme", line(u"wget h/a"_s), {}, kNotOneRequest + u"网址不是 http 或 https 网址"_s},
        {"wget_post", line(u"wget --post-data=x http://h/a"_s), {},
            kNotOneRequest + u"wget 的 --post-data：发送数据"_s},
        {"wget_spider", line(u"wget --spider http://h/a"_s), {}, kNotOneRequest + u"wget 的 --spider"_s},
        {"wget_recursive", line(u"wget -r http://h/a"_s), {}, kNotOneRequest + u"wget 的 -r：访问多个网址"_s},
        {"other_program", line(u"/usr/local/bin/backup.sh"_s), {}, kNotOneRequest + u"命令不是 curl"_s},
        {"environment_before", line(u"LANG=C curl http://h/a"_s), {}, kNotOneRequest + u"命令前有环境变量赋值"_s},
        {"bar_in_address", line(u"curl 'http://h/a|b'"_s), {}, kNotOneRequest + u"网址中含有 |"_s},
        {"own_other_option", line(u"chengyu-tasks --check"_s), {}, kNotOneRequest + u"chengyu-tasks 的命令不是"_s},
        {"tilde", line(u"curl ~/x"_s), {}, kNotOneRequest + u"含有 shell 展开 ~"_s},
    };
    for (const LineCase &c : cases)
        expectOutcome(c, importCrontab(c.crontabLine, {}));
}

// Names: the comment just above, read back from the export's own comment, or the address's host
// and path (never its password); unique against the task file and each other, letter case
// ignored. Settings and comments are passed over; line numbers count every line.
TEST(CrontabImportTest, NamesAndLineNumbers)
{
    const QString crontab = u"# m h  dom mon dow   command\n"
                            "0 * * * * curl http://h/first\n"
                            "MAILTO=root\n"
                            "# 备份 | 每天\n"
                            "0 1 * * * curl http://h/backup\n"
                            "\n"
                            "# 备份\n"
                            "\n"
                            "0 2 * * * curl 'http://admin:s3cret@h:8080/job/?token=1#x'\n"
                            "#0 3 * * * curl http://h/old\n"
                            "0 3 * * * wget -q http://h/\n"
                            "# 第7行 任务 'a\\\\b\\x09c'\n"
                            "0 4 * * * curl http://h/d\n"
                            "# Report\n"
                            "0 5 * * * curl http://h/r1\n"
                            "# report\n"
                            "0 6 * * * curl http://h/r2\n"
                            "# report\n"
                            "0 7 * * * curl -X POST http://h/r3\n"
                            "0 8 1 * 1 curl http://h/r4\r\n"_s;
    const QStringList existing {u"REPORT|0|||||是|http://x/"_s, u"h/FIRST|0|||||否|http://x/"_s, u"no bar"_s};
    const CrontabImport result = importCrontab(crontab, existing);
    QList<QPair<int, QString>> tasks;
    for (const ImportedTask &task : result.tasks)
        tasks.append({task.lineNumber, task.taskLine.section(u'|', 0, 0)});
    const QList<QPair<int, QString>> expected {
        {2, u"h/first-2"_s},
        {5, u"备份 / 每天"_s},
        {9, u"h:8080/job"_s},
        {11, u"h"_s},
        {13, u"a\\b\tc"_s},
        {15, u"Report-2"_s},
        {17, u"report-3"_s},
    };
    EXPECT_EQ(tasks, expected);
    ASSERT_EQ(result.refused.size(), 2);
    EXPECT_EQ(result.refused[0].lineNumber, 19);
    EXPECT_EQ(result.refused[1].lineNumber, 20);
    EXPECT_TRUE(result.refused[1].reason.startsWith(kBothDays)) << result.refused[1].reason.toStdString();
    for (const ImportedTask &task : result.tasks)
        EXPECT_FALSE(task.taskLine.section(u'|', 0, 0).contains(u"s3cret"_s)) << task.taskLine.toStdString();
}

// Exported to a crontab and imported again, task lines come back as they were: names (also
// with backslashes and quotes), lists with Sunday as 7, both a day and a weekday list (the
// export's weekday test), and addresses that try to break the quoting.
TEST(CrontabImportTest, ExportThenImportGivesTheSameLines)
{
    QStringList lines {
        u"backup|0,30|8||||是|http://10.0.0.5/run.php"_s,
        u"周末|5|8|6,7|||是|http://h/w"_s,
        u"Sunday|59|23|7|||是|http://h/s"_s,
        u"both|0,20,40|0,12|1,5|1,13,15||是|http://h/b"_s,
        u"month ends|0|6,18||29,30,31||是|http://h/m"_s,
        u"all days|0|0|1,2,3,4,5,6,7|1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,"
        "29,30,31||是|http://h/all"_s,
        u"every minute|"_s + kEveryMinute + u"|||||是|http://h/e"_s,
        u"it's a \\ name \"quoted\"|1|2|3|4||是|http://h/q"_s,
    };
    int n = 0;
    for (const QString &address : hostileTexts()) {
        if (address.startsWith(u"http"))
            lines.append(u"hostile "_s + QString::number(++n) + u"|7|8|2|||是|"_s + address);
    }
    const ExportResult exported = exportToCrontab(lines);
    ASSERT_TRUE(exported.skipped.isEmpty()) << exported.skipped.value(0).reason.toStdString();
    const CrontabImport imported = importCrontab(QString::fromUtf8(exported.files.first().content), {});
    for (const ImportRefusal &refusal : imported.refused)
        ADD_FAILURE() << "line " << refusal.lineNumber << ": " << refusal.reason.toStdString();
    QStringList back;
    for (const ImportedTask &task : imported.tasks)
        back.append(task.taskLine);
    EXPECT_EQ(back, lines);
}

TEST(CrontabImportTest, CronCommandText)
{
    EXPECT_EQ(cronCommandText(u"a\\%b\\\\c\\d%e\\%"), u"a%b\\c\\d"_s);
    EXPECT_EQ(cronCommandText(u"x\\"), u"x\\"_s);
    EXPECT_EQ(cronCommandText(cronEscapeCommand(u"a%b\\%c\\"_s)), u"a%b\\%c\\"_s);
}

} // namespace
