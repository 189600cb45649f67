/*
 * Drives ValidateTask through a table of edits to a passing baseline and checks the AppError
 * message raised, or none, together with the three lists afterwards. The rows fix the check order:
 * an empty name is reported before a bad address, and both before any list is touched. The day,
 * weekday and hour lists are then checked in turn, each written back normalised as soon as it
 * passes. The duplicate-name, minute and "|"/line-break checks all fail only after the lists have
 * been normalised. The test also checks that name, address and minutes are never changed.
 */
#include "core/app_error.h"
#include "tasks/task_line.h"
#include "tasks/task_validation.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// A new task that passes every check, and a table whose row 1 holds "backup".
EditorValues validValues()
{
    EditorValues values;
    values.name = u"report"_s;
    values.address = u"http://10.0.0.5/run.php"_s;
    values.minutes[0] = true;
    return values;
}

const QStringList kTable {u"other"_s, u"backup"_s};

// editedName and selectedRow are passed straight to ValidateTask as the task being edited and the
// table row selected, if any.
struct ValidationCase {
    const char *name;
    std::function<void(EditorValues &)> edit;
    QString editedName;
    std::optional<int> selectedRow;
    QString message; // empty: the values pass
    // The lists afterwards: day, weekday, hour.
    QString dayList = QString();
    QString weekdayList = QString();
    QString hourList = QString();
};

const ValidationCase kCases[] = {
    {"valid_new_task", [](EditorValues &) {}, QString(), std::nullopt, QString()},
    {"lists_normalised_when_valid",
        [](EditorValues &v) {
            v.dayList = u"3,1"_s;
            v.weekdayList = u"5,1,5"_s;
            // Lists are sorted numerically and deduplicated: "3,1" becomes "1,3", "5,1,5" becomes
            // "1,5", and " 8,3" becomes "3, 8".
            v.hourList = u" 8,3"_s;
        },
        QString(), std::nullopt, QString(), u"1,3"_s, u"1,5"_s, u"3, 8"_s},
    {"empty_name_reported_before_bad_address",
        [](EditorValues &v) {
            v.name.clear();
            v.address = u"ftp://x"_s;
            // The day list stays "3,1", showing the name check fails before any list is
            // normalised.
            v.dayList = u"3,1"_s;
        },
        QString(), std::nullopt, u"任务名不能为空！"_s, u"3,1"_s},
    {"name_of_blanks_counts_as_empty", [](EditorValues &v) { v.name = u"   "_s; }, QString(), std::nullopt,
        u"任务名不能为空！"_s},
    {"name_of_control_characters_counts_as_empty", [](EditorValues &v) { v.name = u"\t\r\n"_s; }, QString(),
        std::nullopt, u"任务名不能为空！"_s},
    {"capital_http_refused",
        [](EditorValues &v) {
            v.address = u"HTTP://10.0.0.5/a"_s;
            v.dayList = u"3,1"_s;
        },
        QString(), std::nullopt, u"网址应以http开头"_s, u"3,1"_s},
    {"blank_before_http_refused", [](EditorValues &v) { v.address = u" http://10.0.0.5/a"_s; }, QString(), std::nullopt,
        u"网址应以http开头"_s},
    {"short_address_refused", [](EditorValues &v) { v.address = u"htt"_s; }, QString(), std::nullopt,
        u"网址应以http开头"_s},
    {"empty_address_refused", [](EditorValues &v) { v.address.clear(); }, QString(), std::nullopt,
        u"网址应以http开头"_s},
    {"https_passes", [](EditorValues &v) { v.address = u"https://10.0.0.5/a"_s; }, QString(), std::nullopt, QString()},
    {"http_alone_passes", [](EditorValues &v) { v.address = u"http"_s; }, QString(), std::nullopt, QString()},
    {"bad_weekday_list_after_day_list_normalised",
        [](EditorValues &v) {
            // The day list is already written back as "1,3" when "x" fails the weekday check,
            // while the hour list "9,8" is left as entered.
            v.dayList = u"3,1"_s;
            v.weekdayList = u"x"_s;
            v.hourList = u"9,8"_s;
        },
        QString(), std::nullopt, u"x   中,包含非数字"_s, u"1,3"_s, u"x"_s, u"9,8"_s},
    {"bad_day_list_first",
        [](EditorValues &v) {
            // A failing list is left unchanged, and the message quotes it followed by three blanks
            // and a fixed suffix.
            v.dayList = u"1,,2"_s;
            v.weekdayList = u"x"_s;
        },
        QString(), std::nullopt, u"1,,2   中,包含非数字"_s, u"1,,2"_s, u"x"_s},
    {"bad_hour_list_last",
        [](EditorValues &v) {
            v.dayList = u"3,1"_s;
            v.weekdayList = u"2,1"_s;
            // A list of blanks alone fails; its two blanks plus the three-blank separator give the
            // five leading blanks in the expected message.
            v.hourList = u"  "_s;
        },
        QString(), std::nullopt, u"     中,包含非数字"_s, u"1,3"_s, u"1,2"_s, u"  "_s},
    {"duplicate_name_after_lists_normalised",
        [](EditorValues &v) {
            // A duplicate is an exact, case-sensitive match of the trimmed name against a table
            // entry. It is allowed only when editedName equals that name and selectedRow points at
            // its row, as the following rows show.
            v.name = u"backup"_s;
            v.dayList = u"3,1"_s;
        },
        QString(), std::nullopt, u"任务名不能重复"_s, u"1,3"_s},
    {"duplicate_compares_trimmed_name", [](EditorValues &v) { v.name = u" backup "_s; }, QString(), std::nullopt,
        u"任务名不能重复"_s},
    {"letter_case_makes_another_name", [](EditorValues &v) { v.name = u"Backup"_s; }, QString(), std::nullopt,
        QString()},
    {"edited_task_keeps_its_name_on_its_row", [](EditorValues &v) { v.name = u"backup"_s; }, u"backup"_s, 1, QString()},
    {"edited_task_without_selected_row", [](EditorValues &v) { v.name = u"backup"_s; }, u"backup"_s, std::nullopt,
        u"任务名不能重复"_s},
    {"edited_task_with_another_row_selected", [](EditorValues &v) { v.name = u"backup"_s; }, u"backup"_s, 0,
        u"任务名不能重复"_s},
    {"new_task_named_like_the_selected_row", [](EditorValues &v) { v.name = u"backup"_s; }, QString(), 1,
        u"任务名不能重复"_s},
    {"no_minute_after_lists_normalised",
        [](EditorValues &v) {
            // With no minute selected the check fails, and the day list has already been
            // normalised.
            v.minutes.fill(false);
            v.dayList = u"3,1"_s;
        },
        QString(), std::nullopt, u"分钟数不能为空"_s, u"1,3"_s},
    {"bar_in_name_refused_after_other_checks",
        [](EditorValues &v) {
            // The "|" check fails after list normalisation; a name whose line breaks sit only at
            // its ends passes because it is checked in trimmed form.
            v.name = u"a|b"_s;
            v.dayList = u"3,1"_s;
        },
        QString(), std::nullopt, u"任务名和网址不能包含“|”或换行符"_s, u"1,3"_s},
    {"bar_in_address_refused", [](EditorValues &v) { v.address = u"http://h/a?x=1|2"_s; }, QString(), std::nullopt,
        u"任务名和网址不能包含“|”或换行符"_s},
    {"line_break_in_address_refused", [](EditorValues &v) { v.address = u"http://h/a\nb"_s; }, QString(), std::nullopt,
        u"任务名和网址不能包含“|”或换行符"_s},
    {"line_break_inside_name_refused", [](EditorValues &v) { v.name = u"a\rb"_s; }, QString(), std::nullopt,
        u"任务名和网址不能包含“|”或换行符"_s},
    {"line_break_around_name_trimmed_away", [](EditorValues &v) { v.name = u"\nreport\n"_s; }, QString(), std::nullopt,
        QString()},
};

class ValidateTaskCases : public ::testing::TestWithParam<ValidationCase> { };

TEST_P(ValidateTaskCases, ChecksInOrderAndWritesListsBack)
{
    const ValidationCase &c = GetParam();
    EditorValues values = validValues();
    c.edit(values);
    // Snapshot used below to confirm that name, address and minutes come back unchanged.
    const EditorValues before = values;
    QString message;
    try {
        // The name is passed trimmed, and the duplicate and line-break rows show ValidateTask
        // checks this trimmed form.
        ValidateTask(values, trimControlChars(values.name), c.editedName, kTable, c.selectedRow);
    } catch (const AppError &error) {
        // Only AppError is caught; any other exception escapes and fails the case.
        message = error.message();
    }
    EXPECT_EQ(message, c.message);
    // The lists are compared whether or not a message was raised, pinning how far normalisation
    // got before the failure.
    EXPECT_EQ(values.dayList, c.dayList);
    EXPECT_EQ(values.weekdayList, c.weekdayList);
    EXPECT_EQ(values.hourList, c.hourList);
    EXPECT_EQ(values.name, before.name);
    EXPECT_EQ(values.address, before.address);
    EXPECT_EQ(values.minutes, before.minutes);
}

// Each instantiation is named after its table row, so row names must stay unique and usable as
// test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValidateTaskCases, ::testing::ValuesIn(kCases), [](const auto &row) { return std::string(row.param.name); });

} // namespace
