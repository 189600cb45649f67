#include "core/app_error.h"
#include "scheduler/due_rule.h"
#include "support/fake_clock.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// A task line with the given lists and enabled text.
QString line(const QString &minutes, const QString &hours = QString(), const QString &weekdays = QString(),
    const QString &days = QString(), const QString &enabled = u"是"_s)
{
    return QStringList {u"task"_s, minutes, hours, weekdays, days, QString(), enabled, u"http://10.0.0.5/a"_s}.join(
        u'|');
}

// 2026-12-14 is a Monday.
QDateTime monday(int hour, int minute, int second = 0, int ms = 0)
{
    return at(2026, 12, 14, hour, minute, second, ms);
}

struct DueCase {
    const char *name;
    QString line;
    QDateTime instant;
    std::optional<bool> due; // nothing: the call raises `error`
    int readings; // clock readings the call takes
    QString error = QString();
};

const DueCase kCases[] = {
    // enabled text
    {"disabled_is_never_due", line(QString(), {}, {}, {}, u"否"_s), monday(12, 0), false, 0},
    {"disabled_converts_nothing", line(u"x"_s, u"y"_s, u"z"_s, u"w"_s, u"否"_s), monday(12, 0), false, 0},
    {"yes_is_enabled", line(QString()), monday(12, 0), true, 0},
    {"empty_enabled_text_is_enabled", line(QString(), {}, {}, {}, QString()), monday(12, 0), true, 0},
    {"other_enabled_text_is_enabled", line(QString(), {}, {}, {}, u"yes"_s), monday(12, 0), true, 0},
    {"no_followed_by_blank_is_enabled", line(QString(), {}, {}, {}, u"否 "_s), monday(12, 0), true, 0},
    // minute list
    {"minute_list_first_element", line(u"0,30"_s), monday(12, 0), true, 1},
    {"minute_list_last_second_of_minute", line(u"0,30"_s), monday(12, 30, 59, 999), true, 2},
    {"minute_list_other_minute", line(u"0,30"_s), monday(12, 1), false, 2},
    {"minute_out_of_range_never_matches", line(u"60,-1"_s), monday(12, 0), false, 2},
    {"trailing_comma_ignored", line(u"5,"_s), monday(12, 5), true, 1},
    {"leading_empty_element_raises", line(u",5"_s), monday(12, 5), std::nullopt, 1,
        u"'' is not a valid integer value"_s},
    {"inner_empty_element_reached_only_after_miss", line(u"5,,6"_s), monday(12, 5), true, 1},
    {"inner_empty_element_raises_when_reached", line(u"5,,6"_s), monday(12, 6), std::nullopt, 2,
        u"'' is not a valid integer value"_s},
    {"leading_zero", line(u"07"_s), monday(12, 7), true, 1},
    {"plus_sign", line(u"+7"_s), monday(12, 7), true, 1},
    {"hex", line(u"$7"_s), monday(12, 7), true, 1},
    {"leading_blank", line(u" 7"_s), monday(12, 7), true, 1},
    {"trailing_blank_raises", line(u"7 "_s), monday(12, 7), std::nullopt, 1, u"'7 ' is not a valid integer value"_s},
    {"bad_element_after_match_not_read", line(u"5,x"_s), monday(12, 5), true, 1},
    {"bad_element_raises_when_reached", line(u"5,x"_s), monday(12, 6), std::nullopt, 2,
        u"'x' is not a valid integer value"_s},
    // hour list
    {"hour_and_minute_match", line(u"40"_s, u"8,12,23"_s), monday(12, 40), true, 3},
    {"hour_misses", line(u"40"_s, u"8,12,23"_s), monday(13, 40), false, 3},
    {"hour_miss_leaves_minutes_unread", line(u"x"_s, u"8"_s), monday(9, 0), false, 1},
    // weekday list: one date reading for the whole list
    {"sunday_is_seven", line(QString(), {}, u"7"_s), at(2026, 12, 13, 12, 0), true, 1},
    {"monday_is_not_seven", line(QString(), {}, u"7"_s), monday(12, 0), false, 1},
    {"workdays_on_friday", line(QString(), {}, u"1,2,3,4,5"_s), at(2026, 12, 18, 12, 0), true, 1},
    {"workdays_on_saturday", line(QString(), {}, u"1,2,3,4,5"_s), at(2026, 12, 19, 12, 0), false, 1},
    {"weekday_zero_never", line(QString(), {}, u"0"_s), at(2026, 12, 13, 12, 0), false, 1},
    {"weekday_miss_leaves_hours_unread", line(QString(), u"x"_s, u"2"_s), monday(12, 0), false, 1},
    // day-of-month list
    {"day_31_in_a_30_day_month", line(QString(), {}, {}, u"31"_s), at(2026, 11, 30, 12, 0), false, 1},
    {"day_31_on_the_31st", line(QString(), {}, {}, u"31"_s), at(2026, 12, 31, 12, 0), true, 1},
    {"day_miss_leaves_minutes_unread", line(u"x"_s, {}, {}, u"1"_s), at(2026, 12, 2, 12, 0), false, 1},
    {"day_match_reaches_bad_minute", line(u"x"_s, {}, {}, u"1"_s), at(2026, 12, 1, 12, 0), std::nullopt, 2,
        u"'x' is not a valid integer value"_s},
    {"bad_day_raises_after_its_reading", line(QString(), {}, {}, u"a"_s), monday(12, 0), std::nullopt, 1,
        u"'a' is not a valid integer value"_s},
    {"all_lists_match", line(u"15"_s, u"9"_s, u"3"_s, u"16"_s), at(2026, 12, 16, 9, 15), true, 4},
    // lines that are not whole tasks
    {"empty_line", QString(), monday(12, 0), false, 0},
    {"no_separator", u"just text"_s, monday(12, 0), false, 0},
    {"six_fields_with_bad_lists", u"t|x|x|x|x|"_s, monday(12, 0), false, 0},
    {"seven_fields_are_read", u"t|0|||||是|"_s, monday(12, 0), true, 1},
    {"seven_fields_disabled", u"t|x|||||否"_s, monday(12, 0), false, 0},
};

class IsTaskDueCases : public ::testing::TestWithParam<DueCase> { };

TEST_P(IsTaskDueCases, FollowsTheListsInOrder)
{
    const DueCase &c = GetParam();
    FakeClock clock(c.instant);
    if (c.due) {
        EXPECT_EQ(IsTaskDue(c.line, clock), *c.due);
    } else {
        try {
            IsTaskDue(c.line, clock);
            ADD_FAILURE() << "no error";
        } catch (const AppError &error) {
            EXPECT_EQ(error.message(), c.error);
        }
    }
    EXPECT_EQ(clock.readings(), c.readings);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsTaskDueCases, ::testing::ValuesIn(kCases), [](const auto &row) { return std::string(row.param.name); });

TEST(IsTaskDue, EachWeekdayMatchesOnlyItsOwnDay)
{
    // 2026-12-14 to 2026-12-20 run from Monday to Sunday.
    for (int weekday = 1; weekday <= 7; ++weekday) {
        for (int day = 14; day <= 20; ++day) {
            FakeClock clock(at(2026, 12, day, 12, 0));
            EXPECT_EQ(IsTaskDue(line(QString(), {}, QString::number(weekday)), clock), day - 13 == weekday)
                << "weekday " << weekday << " on the " << day << "th";
        }
    }
}

TEST(IsTaskDue, EachElementIsComparedWithTheMinuteCurrentWhenReached)
{
    FakeClock clock;
    clock.setSequence({monday(12, 5, 59, 999), monday(12, 6, 0, 0)});
    EXPECT_FALSE(IsTaskDue(line(u"6,5"_s), clock));
    EXPECT_EQ(clock.readings(), 2);

    clock.setSequence({monday(12, 5, 59, 999), monday(12, 6, 0, 0)});
    EXPECT_TRUE(IsTaskDue(line(u"5,6"_s), clock));
    EXPECT_EQ(clock.readings(), 3);
}

TEST(IsTaskDue, HourAndDayStepBetweenElementsToo)
{
    FakeClock clock;
    clock.setSequence({monday(12, 59, 59, 999), monday(13, 0, 0, 0)});
    EXPECT_FALSE(IsTaskDue(line(QString(), u"13,12"_s), clock));

    clock.setSequence({at(2026, 12, 14, 23, 59, 59, 999), at(2026, 12, 15, 0, 0)});
    EXPECT_FALSE(IsTaskDue(line(QString(), {}, {}, u"15,14"_s), clock));
}

TEST(IsTaskDue, EmptyListsAreDueAtEveryInstant)
{
    for (const QDateTime &instant : {monday(0, 0), monday(23, 59, 59, 999), at(2024, 2, 29, 12, 31)}) {
        FakeClock clock(instant);
        EXPECT_TRUE(IsTaskDue(line(QString()), clock));
    }
}

} // namespace
