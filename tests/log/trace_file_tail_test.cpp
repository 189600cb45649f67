// A record written as a head and a tail encoded beforehand has the very bytes of the same
// record written whole.
#include "core/locale_codec.h"
#include "log/trace_file.h"
#include "support/fake_clock.h"
#include "support/temp_work_dir.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

struct TailCase {
    const char *label;
    QString head;
    QString tail;
};

class TraceTailTest : public ::testing::TestWithParam<TailCase> {
protected:
    TempWorkDir dir;
    FakeClock clock {at(2026, 12, 16, 23, 59, 58)};
};

} // namespace

TEST_P(TraceTailTest, WritesTheBytesOfTheWholeRecord)
{
    const TailCase &tail = GetParam();
    TraceFile(u"whole.txt"_s, clock).append(tail.head + tail.tail);
    const QByteArray tailBytes = encodeLocaleText(tail.tail);
    TraceFile(u"parts.txt"_s, clock).append(tail.head, {tail.tail, tailBytes});

    const QByteArray whole = dir.readFile(u"whole.txt"_s);
    ASSERT_FALSE(whole.isEmpty());
    EXPECT_EQ(dir.readFile(u"parts.txt"_s), whole);
}

INSTANTIATE_TEST_SUITE_P(Records, TraceTailTest,
    ::testing::Values(TailCase {"register", u"当前循环st.count,i:3lasttimest:任务"_s,
                          u"任务=2026-12-16-12-00\r\njob=2026-12-16-12-00\r\n"_s},
        TailCase {"empty_register", u"当前循环st.count,i:0lasttimest:job"_s, QString()},
        TailCase {
            "pair_split_between_parts", u"lasttimest:x"_s + QChar(0xD83D), QString(QChar(0xDE00)) + u"=stamp\r\n"_s},
        TailCase {"lone_surrogates", u"lasttimest:"_s + QChar(0xDE00), QString(QChar(0xD83D)) + u"=stamp\r\n"_s}),
    [](const ::testing::TestParamInfo<TailCase> &param) { return std::string(param.param.label); });
