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

TEST(EncodeInCodePage, TheSubstituteCharacterIsAQuestionMarkWhereTheCodePageHasNone)
{
    // The codecs of these write their own substitute bytes for U+FFFD, which read back as
    // U+FFFD only because they are the decoder's substitute too.
    struct Case {
        const char *codePage;
        QByteArray expected;
    };
    const Case cases[] = {
        {"SHIFT_JIS", "a?b"},
        {"CP932", "a?b"},
        {"EUC-JP", "a?b"},
        {"EUC-KR", "a?b"},
        {"EUC-TW", "a?b"},
        {"BIG5", "a?b"},
        {"windows-1252", "a?b"},
        // Where the code page has the character, its bytes.
        {"GB18030",
            "a\x84\x31\xA4\x37"
            "b"},
        {"UTF-8",
            "a\xEF\xBF\xBD"
            "b"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hex(encodeInCodePage(u"a\uFFFDb"_s, c.codePage)), hex(c.expected)) << c.codePage;
}

struct IconvCase {
    const char *codePage;
    QString character; // one the code set has
    QByteArray bytes; // its byte there
};

void PrintTo(const IconvCase &row, std::ostream *out)
{
    *out << row.codePage;
}

class CodePageWithoutQtCodec : public ::testing::TestWithParam<IconvCase> { };

TEST_P(CodePageWithoutQtCodec, GoesThroughTheCLibrarysIconvBothWays)
{
    const IconvCase &c = GetParam();
    // A text of the set's own, a Chinese character and U+FFFD that it lacks, a lone surrogate.
    const QString text = u"a"_s + c.character + u"任\uFFFD"_s + QChar(0xD800) + u"z"_s;
    const QByteArray expected = "a" + c.bytes + "???z";
    EXPECT_EQ(hex(encodeInCodePage(text, c.codePage)), hex(expected));

    bool replaced = true;
    EXPECT_EQ(decodeInCodePage("a" + c.bytes + "z", c.codePage, &replaced), u"a"_s + c.character + u"z"_s);
    EXPECT_FALSE(replaced);
}

INSTANTIATE_TEST_SUITE_P(CodePages, CodePageWithoutQtCodec,
    ::testing::Values(IconvCase {"ARMSCII-8", u"Ա"_s, "\xB2"}, IconvCase {"GEORGIAN-PS", u"ა"_s, "\xC0"},
        IconvCase {"TCVN5712-1", u"ư"_s, "\xAD"}, IconvCase {"PT154", u"Ғ"_s, "\x81"},
        IconvCase {"RK1048", u"Ә"_s, "\xA3"}, IconvCase {"ISO-8859-9E", u"Ə"_s, "\xC6"},
        IconvCase {"KOI8-T", u"Ӣ"_s, "\xB5"}),
    [](const ::testing::TestParamInfo<IconvCase> &row) {
        std::string name = row.param.codePage;
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(DecodeInCodePage, MarksBytesWithoutACharacterInTheCodeSet)
{
    // KOI8-T leaves 0x9A without a character; a Shift_JIS lead byte at the very end starts a
    // character that never comes, which a decoder keeping it for more bytes would drop.
    struct Case {
        const char *codePage;
        QByteArray bytes;
        QString text;
    };
    const Case cases[] = {
        {"KOI8-T",
            "a\x9A"
            "b",
            u"a\uFFFDb"_s},
        {"SHIFT_JIS", "a\x94", u"a\uFFFD"_s},
        {"ANSI_X3.4-1968", "a\xE9", u"a\uFFFD"_s},
    };
    for (const Case &c : cases) {
        bool replaced = false;
        // Shift_JIS's codec writes SUB for what it cannot read, the others U+FFFD.
        EXPECT_EQ(decodeInCodePage(c.bytes, c.codePage, &replaced).replace(QChar(0x1A), QChar(0xFFFD)), c.text)
            << c.codePage;
        EXPECT_TRUE(replaced) << c.codePage;
    }
}

} // namespace
