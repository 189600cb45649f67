// File names with bytes that are no UTF-8 keep every byte through their text.
#include "core/file_name_codec.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct NameCase {
    const char *title;
    QByteArray bytes;
    QString text; // the text of the bytes
};

void PrintTo(const NameCase &row, std::ostream *out)
{
    *out << row.title;
}

class FileNameCodec : public ::testing::TestWithParam<NameCase> { };

TEST_P(FileNameCodec, DecodesEveryByteAndEncodesItBack)
{
    const NameCase &c = GetParam();
    EXPECT_EQ(decodeFileName(c.bytes), c.text);
    EXPECT_EQ(encodeFileName(c.text).toHex(' '), c.bytes.toHex(' '));
    // Where the bytes are UTF-8, the text is Qt's own.
    if (QString::fromUtf8(c.bytes).toUtf8() == c.bytes) {
        EXPECT_EQ(QFile::decodeName(c.bytes), c.text);
    }
}

QString escaped(QString text, std::initializer_list<char16_t> bytes)
{
    for (const char16_t byte : bytes)
        text.append(QChar(char16_t(0xDC00 + byte)));
    return text;
}

INSTANTIATE_TEST_SUITE_P(Table, FileNameCodec,
    ::testing::Values(NameCase {"ascii", QByteArray("/srv/tasks"), u"/srv/tasks"_s},
        NameCase {
            "chinese and an emoji", QByteArray("/srv/\xe4\xbb\xbb\xe5\x8a\xa1 \xf0\x9f\x9a\x80"), u"/srv/任务 🚀"_s},
        NameCase {"a lone 0xff", QByteArray("name\xff"), escaped(u"name"_s, {0xff})},
        NameCase {"latin-1 between utf-8", QByteArray("caf\xe9-\xc3\xa9"), escaped(u"caf"_s, {0xe9}) + u"-é"_s},
        NameCase {"a sequence cut short", QByteArray("x\xe4\xbb"), escaped(u"x"_s, {0xe4, 0xbb})},
        NameCase {"an overlong slash", QByteArray("\xc0\xaf"), escaped(QString(), {0xc0, 0xaf})},
        NameCase {"an encoded surrogate", QByteArray("\xed\xb2\x80"), escaped(QString(), {0xed, 0xb2, 0x80})},
        NameCase {"beyond U+10FFFF", QByteArray("\xf4\x90\x80\x80"), escaped(QString(), {0xf4, 0x90, 0x80, 0x80})}));

TEST(FileNameCodecText, OtherLoneSurrogatesAreNoBytesOfTheName)
{
    // Only U+DC80 to U+DCFF stand for bytes; another lone surrogate is written as UTF-8 writes it.
    const QString text = QString(QChar(char16_t(0xD800))) + u"a"_s;
    EXPECT_EQ(encodeFileName(text), text.toUtf8());
}

} // namespace
