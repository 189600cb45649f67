#include "core/locale_codec.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(LocaleCodec, RoundTripsAsciiAndMarksWhatItCannotEncode)
{
    EXPECT_EQ(decodeLocaleText(encodeLocaleText(u"backup|0,30"_s)), u"backup|0,30"_s);
    // A lone surrogate has no form in any code page.
    const QString lone = QString(QChar(0xD800)) + u"a"_s;
    EXPECT_EQ(encodeLocaleText(lone), QByteArray("?a"));
}
