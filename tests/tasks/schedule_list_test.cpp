#include "core/app_error.h"
#include "tasks/schedule_list.h"

#include <QStringList>

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

struct CutCase {
    const char *name;
    QString text;
    QStringList pieces;
};

const CutCase kListCases[] = {
    {"empty_list_has_no_elements", QString(), {}},
    {"trailing_comma_is_dropped", u"5,"_s, {u"5"_s}},
    {"leading_comma_gives_empty_element", u",5"_s, {QString(), u"5"_s}},
    {"double_comma_gives_empty_element", u"5,,6"_s, {u"5"_s, QString(), u"6"_s}},
    {"comma_alone_is_one_empty_element", u","_s, {QString()}},
    {"full_width_comma_does_not_cut", u"1\uFF0C2"_s, {u"1\uFF0C2"_s}},
    {"blank_after_comma_stays", u"7, 3"_s, {u"7"_s, u" 3"_s}},
};

class SplitScheduleListCases : public ::testing::TestWithParam<CutCase> { };

TEST_P(SplitScheduleListCases, CutsAtEveryComma)
{
    EXPECT_EQ(splitScheduleList(GetParam().text), GetParam().pieces);
}

INSTANTIATE_TEST_SUITE_P(Cases, SplitScheduleListCases, ::testing::ValuesIn(kListCases),
    [](const auto &row) { return std::string(row.param.name); });

struct NormalizeCase {
    const char *name;
    QString text;
    std::optional<QString> normalized; // nothing: the text is refused
};

const NormalizeCase kNormalizeCases[] = {
    {"empty_stays_empty", QString(), QString()},
    {"sorted_by_value", u"23,8,12"_s, u"8,12,23"_s},
    {"value_not_text_order", u"10,9,100"_s, u"9,10,100"_s},
    {"duplicate_dropped", u"5,3,5,1"_s, u"1,3,5"_s},
    {"equal_values_keep_typed_order", u"5,05"_s, u"5,05"_s},
    {"equal_values_keep_typed_order_reversed", u"05,5"_s, u"05,5"_s},
    {"duplicates_ignore_letter_case", u"$ff,$FF,255"_s, u"$ff,255"_s},
    {"x_prefix_case_is_a_duplicate", u"X10,x10,9"_s, u"9,X10"_s},
    {"any_32_bit_value_passes", u"-1,99,x10"_s, u"-1,x10,99"_s},
    {"five_spellings_of_five_stay", u"05,+5,$5, 5,5"_s, u"05,+5,$5, 5,5"_s},
    {"blank_after_comma_stays", u"7, 3"_s, u" 3,7"_s},
    {"trailing_comma_dropped", u"5,"_s, u"5"_s},
    {"single_element", u"7"_s, u"7"_s},
    {"hex_all_ones_sorts_as_minus_one", u"0,$FFFFFFFF"_s, u"$FFFFFFFF,0"_s},
    {"bounds", u"2147483647,-2147483648"_s, u"-2147483648,2147483647"_s},
    {"blank_before_comma_refused", u"7 ,3"_s, std::nullopt},
    {"leading_empty_element_refused", u",5"_s, std::nullopt},
    {"inner_empty_element_refused", u"5,,6"_s, std::nullopt},
    {"comma_alone_refused", u","_s, std::nullopt},
    {"full_width_comma_refused", u"1\uFF0C2"_s, std::nullopt},
    {"blanks_only_refused", u"  "_s, std::nullopt},
    {"out_of_range_refused", u"1,2147483648"_s, std::nullopt},
    {"hex_too_wide_refused", u"$100000000"_s, std::nullopt},
    {"prefix_alone_refused", u"3,0x"_s, std::nullopt},
    {"later_bad_element_refused", u"1,2,3,a"_s, std::nullopt},
};

class NormalizeNumberListCases : public ::testing::TestWithParam<NormalizeCase> { };

TEST_P(NormalizeNumberListCases, NormalizesOrRefusesWithTheWholeText)
{
    const NormalizeCase &c = GetParam();
    try {
        const QString result = NormalizeNumberList(c.text);
        ASSERT_TRUE(c.normalized) << "accepted as " << result.toStdString();
        EXPECT_EQ(result, *c.normalized);
    } catch (const AppError &error) {
        EXPECT_FALSE(c.normalized) << error.message().toStdString();
        EXPECT_EQ(error.message(), c.text + u"   中,包含非数字"_s);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NormalizeNumberListCases, ::testing::ValuesIn(kNormalizeCases),
    [](const auto &row) { return std::string(row.param.name); });

TEST(NormalizeNumberList, OutputIsAlreadyNormal)
{
    for (const QString &text : {u"23,8,12"_s, u"$ff,$FF,255"_s, u"05,+5,$5, 5,5"_s, u"7, 3"_s})
        EXPECT_EQ(NormalizeNumberList(NormalizeNumberList(text)), NormalizeNumberList(text));
}

} // namespace
