// Outside text on one line of the log: control characters and line separators as "?".
#include "core/shown_text.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TEST(ShownOnOneLine, ShowsWhatCouldBreakALineAsQuestionMarks)
{
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {u"http://h/a?b=c"_s, u"http://h/a?b=c"_s},
        {u"http://a\r\nforged/"_s, u"http://a??forged/"_s},
        {u"tab\there\x01\x1b[31m\x7f"_s, u"tab?here??[31m?"_s},
        {u"c1 \u0085 \u009f ls \u2028 ps \u2029"_s, u"c1 ? ? ls ? ps ?"_s},
        {u"http://例子.测试/路径 é ✓"_s, u"http://例子.测试/路径 é ✓"_s},
        {QString(), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(shownOnOneLine(c.text), c.shown);
}

} // namespace
