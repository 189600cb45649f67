#include "core/locale_codec.h"

#include <QStringDecoder>

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

using namespace Qt::StringLiterals;

namespace {

std::string hex(const QByteArray &bytes)
{
    return bytes.toHex(' ').toStdString();
}

TEST(LocaleCodec, RoundTripsAsciiAndMarksWhatItCannotEncode)
{
    EXPECT_EQ(decodeLocaleText(encodeLocaleText(u"backup|0,30"_s)), u"backup|0,30"_s);
    // A lone surrogate has no form in any code page.
    const QString lone = QString(QChar(0xD800)) + u"a"_s;
    EXPECT_EQ(encodeLocaleText(lone), QByteArray("?a"));
}

struct CodePageCase {
    const char *codePage;
    QByteArray expected;
};

void PrintTo(const CodePageCase &row, std::ostream *out)
{
    *out << row.codePage;
}

class EncodeInCodePage : public ::testing::TestWithParam<CodePageCase> { };

// Euro sign, currency sign, two Chinese characters (the second is not in Shift_JIS), a Cyrillic
// letter, an emoji (a surrogate pair, so one character), a lone low surrogate, and a lone high
// surrogate at the very end.
const QString kMixed = u"a€¤任务Ж😀"_s + QChar(0xDC00) + u"z"_s + QChar(0xD800);

TEST_P(EncodeInCodePage, WritesAQuestionMarkForEachCharacterTheCodePageLacks)
{
    EXPECT_EQ(hex(encodeInCodePage(kMixed, GetParam().codePage)), hex(GetParam().expected));
}

TEST_P(EncodeInCodePage, KeepsAControlCharacterThatLooksLikeTheCodecsOwnSubstitute)
{
    // SUB (U+001A) is what several codecs put for a missing character; written by the operator
    // it is an ordinary character and must come back as itself.
    const QString text = u"x\u001A?"_s;
    QStringDecoder decoder(GetParam().codePage);
    ASSERT_TRUE(decoder.isValid());
    EXPECT_EQ(decoder.decode(encodeInCodePage(text, GetParam().codePage)), text);
}

INSTANTIATE_TEST_SUITE_P(CodePages, EncodeInCodePage,
    ::testing::Values(CodePageCase {"ISO-8859-1", "a?\xA4?????z?"}, CodePageCase {"ISO-8859-15", "a\xA4??????z?"},
        CodePageCase {"KOI8-R", "a????\xF6??z?"}, CodePageCase {"windows-1252", "a\x80\xA4?????z?"},
        CodePageCase {"Shift_JIS", "a??\x94\x43?\x84\x47??z?"},
        CodePageCase {"GBK", "a\x80\xA1\xE8\xC8\xCE\xCE\xF1\xA7\xA8??z?"},
        CodePageCase {"GB18030", "a\xA2\xE3\xA1\xE8\xC8\xCE\xCE\xF1\xA7\xA8\x94\x39\xFC\x36?z?"},
        CodePageCase {"UTF-8", "a\xE2\x82\xAC\xC2\xA4\xE4\xBB\xBB\xE5\x8A\xA1\xD0\x96\xF0\x9F\x98\x80?z?"},
        CodePageCase {"ANSI_X3.4-1968", "a???????z?"}),
    [](const ::testing::TestParamInfo<CodePageCase> &row) {
        std::string name = row.param.codePage;
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

} // namespace
