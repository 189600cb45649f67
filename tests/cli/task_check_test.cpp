// --check's judgement of task lines: the editor's message and the cycle's, with line numbers.
#include "cli/task_check.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

void PrintTo(const TaskLineProblem &problem, std::ostream *out)
{
    *out << problem.lineNumber << ": " << problem.message.toStdString();
}

namespace {

struct CheckCase {
    const char *title;
    QStringList lines;
    QList<TaskLineProblem> expected;
};

void PrintTo(const CheckCase &value, std::ostream *out)
{
    *out << value.title;
}

class TaskCheck : public ::testing::TestWithParam<CheckCase> { };

TEST_P(TaskCheck, GivesEachProblemWithItsLineAndMessage)
{
    EXPECT_EQ(checkTaskLines(GetParam().lines), GetParam().expected);
}

const QString kGood = u"好任务|0,30|8|1,2,3,4,5|1,15||是|http://127.0.0.1/a"_s;

INSTANTIATE_TEST_SUITE_P(Table, TaskCheck,
    ::testing::Values(CheckCase {"an empty file", {}, {}},
        CheckCase {"good lines, blank lines skipped", {kGood, u""_s, u"  \t"_s, u"b|5||||||http://x"_s}, {}},
        CheckCase {"a disabled task is checked by the editor only", {u"c|5|x||||否|http://x"_s},
            {{1, u"x   中,包含非数字"_s}}},
        CheckCase {"the editor stops at its first check; the cycle names the first bad element in rule order",
            {kGood, u"|5|h||d||是|http://x"_s},
            {{2, u"任务名不能为空！"_s}, {2, u"产生错误'd' is not a valid integer value"_s}}},
        CheckCase {"a blank name counts as empty", {u" \x01 |5||||||http://x"_s}, {{1, u"任务名不能为空！"_s}}},
        CheckCase {"an address without http", {u"a|5||||||ftp://x"_s}, {{1, u"网址应以http开头"_s}}},
        // As --next says it: the worker never tests such a line, whatever else it lacks.
        CheckCase {"a line of fewer than seven fields is no task", {u"只有名字"_s, u"t|x|x|x|x|"_s, u"a|5||||"_s},
            {{1, u"任务行不足七个字段"_s}, {2, u"任务行不足七个字段"_s}, {3, u"任务行不足七个字段"_s}}},
        CheckCase {"seven fields without an address", {u"a|5|||||是"_s}, {{1, u"网址应以http开头"_s}}},
        // One bad element is one problem, in the editor's words.
        CheckCase {"day, weekday, hour lists are normalised in that order", {u"a|5|25,h|8,w|32,d||是|http://x"_s},
            {{1, u"32,d   中,包含非数字"_s}}},
        CheckCase {"an empty element fails the integer test", {u"a|5|1,,2||||是|http://x"_s},
            {{1, u"1,,2   中,包含非数字"_s}}},
        CheckCase {"the editor and the cycle stop at different elements: both are said",
            {u"a|m|||d||是|http://x"_s, u"b|60|h||||是|http://x"_s},
            {{1, u"'m' is not a valid integer value"_s}, {1, u"产生错误'd' is not a valid integer value"_s},
                {2, u"List index out of bounds (60)"_s}, {2, u"产生错误'h' is not a valid integer value"_s}}},
        CheckCase {"hex and signs pass the integer test", {u"a|$1E,x05| +8|-1|0x1F||是|http://x"_s}, {}},
        CheckCase {"a minute out of range stops the editor's load", {u"a|5,60||||||http://x"_s},
            {{1, u"List index out of bounds (60)"_s}}},
        CheckCase {"a minute that is no integer: the editor's load, once", {u"a|5,m|||||是|http://x"_s},
            {{1, u"'m' is not a valid integer value"_s}}},
        CheckCase {"no minute selected", {u"a|||||||http://x"_s}, {{1, u"分钟数不能为空"_s}}},
        CheckCase {"a name on two lines: both rows would be refused", {kGood, u"x|1||||||http://x"_s, kGood},
            {{1, u"任务名不能重复"_s}, {3, u"任务名不能重复"_s}}},
        // The register ignores letter case: the worker runs only the earlier line in a minute.
        CheckCase {"names that differ only in letter case share a stamp",
            {u"dup|0,30|||||是|http://x"_s, u"DUP|0,15|||||是|http://y"_s, u"Dup|0|||||否|http://z"_s,
                u"dup|0|||||是|http://w"_s},
            {{1, u"任务名不能重复"_s},
                {1, u"任务名与第2行的任务名只差大小写，两行共用一个最后执行时间：同一分钟只执行排在前面的一行"_s},
                {2, u"任务名与第1行的任务名只差大小写，两行共用一个最后执行时间：同一分钟只执行排在前面的一行"_s},
                {4, u"任务名不能重复"_s},
                {4, u"任务名与第2行的任务名只差大小写，两行共用一个最后执行时间：同一分钟只执行排在前面的一行"_s}}},
        CheckCase {"fields after the address are not looked at", {u"a|5||||||http://x|y"_s}, {}}));

} // namespace
