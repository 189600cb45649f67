/*
 * Tests the helpers that convert between a task line of "|"-separated fields and editor values.
 * SplitTaskLine is checked against a parameterised table of lines and their expected pieces.
 * trimControlChars trimming, FindTaskLine lookup by name key and CollectMinutes joining are each
 * pinned by direct cases. The ComposeTaskLine tests rebuild from EditorValues the eight-field line
 * that the split table's "task_line_has_eight_fields" row cuts apart, so composing and splitting
 * are kept consistent.
 */
#include "tasks/task_line.h"

#include "tasks/editor_values.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// One row of the split table: name becomes the test-case suffix, and pieces is the exact list
// SplitTaskLine must return, empty fields included.
struct CutCase {
    const char *name;
    QString text;
    QStringList pieces;
};

// A final bar closes the last field without opening a new one, so "a|b|" gives two pieces while
// "|a" keeps its leading empty piece; the last row shows an empty address leaving seven pieces,
// not eight.
const CutCase kLineCases[] = {
    {"empty_line_has_no_fields", QString(), {}},
    {"no_separator_is_one_field", u"a"_s, {u"a"_s}},
    {"inner_empty_field", u"a||b"_s, {u"a"_s, QString(), u"b"_s}},
    {"leading_empty_field", u"|a"_s, {QString(), u"a"_s}},
    {"trailing_separator_adds_nothing", u"a|b|"_s, {u"a"_s, u"b"_s}},
    {"separator_alone_is_one_empty_field", u"|"_s, {QString()}},
    {"two_separators", u"||"_s, {QString(), QString()}},
    {"blanks_are_kept", u" a | b "_s, {u" a "_s, u" b "_s}},
    {"task_line_has_eight_fields", u"backup|0,30|8||||是|http://10.0.0.5/run.php"_s,
        {u"backup"_s, u"0,30"_s, u"8"_s, QString(), QString(), QString(), u"是"_s, u"http://10.0.0.5/run.php"_s}},
    {"empty_address_gives_seven_fields", u"backup|0|||||是|"_s,
        {u"backup"_s, u"0"_s, QString(), QString(), QString(), QString(), u"是"_s}},
};

class SplitTaskLineCases : public ::testing::TestWithParam<CutCase> { };

TEST_P(SplitTaskLineCases, CutsAtEveryBar)
{
    EXPECT_EQ(SplitTaskLine(GetParam().text), GetParam().pieces);
}

// Each instantiation is named after its row, so row names must stay unique and usable as test
// names.
INSTANTIATE_TEST_SUITE_P(Cases, SplitTaskLineCases, ::testing::ValuesIn(kLineCases),
    [](const auto &row) { return std::string(row.param.name); });

TEST(TrimControlChars, RemovesCodeUnitsUpToBlankAtBothEndsOnly)
{
    // Code units up to and including the blank are dropped at both ends only, so the inner blank
    // of "a b" stays.
    EXPECT_EQ(trimControlChars(u"\t\u0001 a b \r\n\u0000"_s), u"a b"_s);
    // "!" sits just above the blank, so it is kept while the blanks on either side go.
    EXPECT_EQ(trimControlChars(u"\u0020!\u0020"_s), u"!"_s);
    EXPECT_EQ(trimControlChars(u"   "_s), QString());
    EXPECT_EQ(trimControlChars(QString()), QString());
    // Ideographic and no-break spaces are not trimmed.
    EXPECT_EQ(trimControlChars(u"\u3000a\u00A0"_s), u"\u3000a\u00A0"_s);
    // An hour list of this form is what ComposeTaskLine stores after trimming.
    EXPECT_EQ(trimControlChars(u" 3, 7 "_s), u"3, 7"_s);
}

TEST(FindTaskLine, ReturnsTheFirstLineWhoseNameKeyMatchesExactly)
{
    // "beta" appears twice to show the first match wins, giving index 1 rather than 2.
    const QStringList lines {u"alpha|1"_s, u"beta|2"_s, u"beta|3"_s, u"no bar"_s, u"Gamma|4"_s};
    EXPECT_EQ(FindTaskLine(lines, u"beta"), 1);
    EXPECT_EQ(FindTaskLine(lines, u"alpha"), 0);
    EXPECT_EQ(FindTaskLine(lines, u"delta"), std::nullopt);
    // Letter case counts, and a line without "|" has the empty name key.
    EXPECT_EQ(FindTaskLine(lines, u"gamma"), std::nullopt);
    EXPECT_EQ(FindTaskLine(lines, u"no bar"), std::nullopt);
    // The line without a bar has the empty name key, so an empty search finds it at index 3.
    EXPECT_EQ(FindTaskLine(lines, u""), 3);
    EXPECT_EQ(FindTaskLine({}, u"alpha"), std::nullopt);
}

// Sets the given minutes in an otherwise false selection; each minute must lie in
// 0..kMinutesPerHour-1, since indexing is unchecked.
std::array<bool, kMinutesPerHour> selected(std::initializer_list<int> minutes)
{
    std::array<bool, kMinutesPerHour> selection {};
    for (int minute : minutes)
        selection[size_t(minute)] = true;
    return selection;
}

TEST(CollectMinutes, JoinsSelectedItemsInItemOrder)
{
    EXPECT_EQ(CollectMinutes(selected({})), QString());
    // Output follows the array index, not the argument order: {59, 0} yields "0,59".
    EXPECT_EQ(CollectMinutes(selected({59, 0})), u"0,59"_s);
    EXPECT_EQ(CollectMinutes(selected({30, 0, 15})), u"0,15,30"_s);
    std::array<bool, kMinutesPerHour> all {};
    all.fill(true);
    QStringList every;
    for (int minute = 0; minute < kMinutesPerHour; ++minute)
        every.append(QString::number(minute));
    EXPECT_EQ(CollectMinutes(all), every.join(u','));
}

// Baseline with minutes 0 and 30, hour 8 and no other lists; its default enabled state composes to
// the marker "是".
EditorValues backupValues()
{
    EditorValues values;
    values.name = u"backup"_s;
    values.hourList = u"8"_s;
    values.address = u"http://10.0.0.5/run.php"_s;
    values.minutes[0] = true;
    values.minutes[30] = true;
    return values;
}

TEST(ComposeTaskLine, WritesTheEightFieldsInFileOrder)
{
    // Fields in order: name, minutes, hours, weekdays, days, an empty sixth field, the enabled
    // marker, then the address.
    EXPECT_EQ(ComposeTaskLine(backupValues()), u"backup|0,30|8||||是|http://10.0.0.5/run.php"_s);

    EditorValues values = backupValues();
    values.enabled = false;
    values.dayList = u"1"_s;
    values.weekdayList = u"2"_s;
    values.hourList = u"3"_s;
    // Stored minutes, hours, weekdays, days: the reverse of the editor's day, weekday, hour.
    EXPECT_EQ(ComposeTaskLine(values), u"backup|0,30|3|2|1||否|http://10.0.0.5/run.php"_s);
}

// Name and lists pass through trimControlChars, so " 3, 7 " becomes "3, 7", while the address
// keeps its trailing blank.
TEST(ComposeTaskLine, TrimsNameAndListsButNotTheAddress)
{
    EditorValues values = backupValues();
    values.name = u" \tbackup \r\n"_s;
    values.hourList = u" 3, 7 "_s;
    values.weekdayList = u"\t5"_s;
    values.dayList = u"1 "_s;
    values.address = u"http://10.0.0.5/run.php "_s;
    EXPECT_EQ(ComposeTaskLine(values), u"backup|0,30|3, 7|5|1||是|http://10.0.0.5/run.php "_s);
}

} // namespace
