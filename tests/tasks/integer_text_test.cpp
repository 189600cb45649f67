#include "core/app_error.h"
#include "tasks/integer_text.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

struct IntegerCase {
    const char *name;
    QString text;
    std::optional<qint32> value;
};

constexpr qint32 kMin = std::numeric_limits<qint32>::min();
constexpr qint32 kMax = std::numeric_limits<qint32>::max();

const IntegerCase kIntegerCases[] = {
    // decimal
    {"zero", u"0"_s, 0},
    {"plain", u"7"_s, 7},
    {"leading_zero_is_not_octal", u"010"_s, 10},
    {"many_leading_zeros_within_range", u"000000000002147483647"_s, kMax},
    {"plus_sign", u"+7"_s, 7},
    {"minus_sign", u"-7"_s, -7},
    {"minus_zero", u"-0"_s, 0},
    {"leading_blanks", u"   7"_s, 7},
    {"blanks_before_sign", u"  -7"_s, -7},
    {"largest", u"2147483647"_s, kMax},
    {"one_above_largest", u"2147483648"_s, std::nullopt},
    {"smallest", u"-2147483648"_s, kMin},
    {"one_below_smallest", u"-2147483649"_s, std::nullopt},
    {"far_too_long", u"99999999999999999999999"_s, std::nullopt},
    // hexadecimal
    {"dollar_prefix", u"$7"_s, 7},
    {"x_prefix", u"x10"_s, 16},
    {"capital_x_prefix", u"X10"_s, 16},
    {"zero_x_prefix", u"0x1f"_s, 31},
    {"zero_capital_x_prefix", u"0XfF"_s, 255},
    {"hex_letters_both_cases", u"$aBcD"_s, 0xABCD},
    {"all_ones_is_minus_one", u"$FFFFFFFF"_s, -1},
    {"top_bit_is_smallest", u"$80000000"_s, kMin},
    {"largest_hex", u"$7FFFFFFF"_s, kMax},
    {"sign_negates_hex", u"-$10"_s, -16},
    {"plus_before_hex", u"+x10"_s, 16},
    {"negated_smallest_wraps", u"-$80000000"_s, kMin},
    {"negated_minus_one", u"-$FFFFFFFF"_s, 1},
    {"leading_zeros_not_significant", u"$000000000001"_s, 1},
    {"nine_significant_digits", u"$100000000"_s, std::nullopt},
    {"blanks_before_hex", u"  $7"_s, 7},
    // not integers
    {"empty", QString(), std::nullopt},
    {"one_blank", u" "_s, std::nullopt},
    {"blanks_only", u"   "_s, std::nullopt},
    {"minus_alone", u"-"_s, std::nullopt},
    {"plus_alone", u"+"_s, std::nullopt},
    {"dollar_alone", u"$"_s, std::nullopt},
    {"x_alone", u"x"_s, std::nullopt},
    {"zero_x_alone", u"0x"_s, std::nullopt},
    {"sign_and_prefix_alone", u"-$"_s, std::nullopt},
    {"trailing_blank", u"7 "_s, std::nullopt},
    {"blank_after_sign", u"- 7"_s, std::nullopt},
    {"blank_after_prefix", u"$ 7"_s, std::nullopt},
    {"two_signs", u"--7"_s, std::nullopt},
    {"mixed_signs", u"+-7"_s, std::nullopt},
    {"sign_after_prefix", u"$-7"_s, std::nullopt},
    {"decimal_point", u"1.5"_s, std::nullopt},
    {"exponent", u"1e3"_s, std::nullopt},
    {"tab_is_not_a_blank", u"\t7"_s, std::nullopt},
    {"no_break_space_is_not_a_blank", u"\u00A07"_s, std::nullopt},
    {"full_width_digit", u"\uFF17"_s, std::nullopt},
    {"arabic_indic_digit", u"\u0667"_s, std::nullopt},
    {"letter_after_digits", u"12a"_s, std::nullopt},
    {"hex_letter_without_prefix", u"ff"_s, std::nullopt},
    {"not_a_hex_digit", u"$7g"_s, std::nullopt},
    {"second_prefix", u"0x0x1"_s, std::nullopt},
    {"comma_inside", u"1,2"_s, std::nullopt},
    {"embedded_nul", u"7\u0000"_s, std::nullopt},
};

class IntegerText : public ::testing::TestWithParam<IntegerCase> { };

TEST_P(IntegerText, ParsesExactlyTheIntegerSyntax)
{
    const IntegerCase &c = GetParam();
    EXPECT_EQ(parseIntegerText(c.text), c.value) << c.text.toStdString();
}

TEST_P(IntegerText, StrToIntAgreesOrRaisesItsMessage)
{
    const IntegerCase &c = GetParam();
    if (c.value) {
        EXPECT_EQ(strToInt(c.text), *c.value);
        return;
    }
    try {
        strToInt(c.text);
        ADD_FAILURE() << "no error for " << c.text.toStdString();
    } catch (const AppError &error) {
        EXPECT_EQ(error.message(), u"'"_s + c.text + u"' is not a valid integer value"_s);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, IntegerText, ::testing::ValuesIn(kIntegerCases),
    [](const auto &row) { return std::string(row.param.name); });

TEST(IntegerTextMessage, NamesTheElementAsGiven)
{
    try {
        strToInt(u"x"_s);
        FAIL() << "no error";
    } catch (const AppError &error) {
        EXPECT_EQ(error.message(), u"'x' is not a valid integer value"_s);
    }
}

} // namespace
