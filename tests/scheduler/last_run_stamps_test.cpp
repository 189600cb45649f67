#include "scheduler/last_run_stamps.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

struct LookupCase {
    const char *label;
    QString stored;
    QString looked;
    bool found;
};

class LastRunLookupTest : public ::testing::TestWithParam<LookupCase> { };

} // namespace

TEST_P(LastRunLookupTest, FindsANameWithoutRegardToLetterCase)
{
    LastRunRegister stamps;
    stamps.store(GetParam().stored, u"2026-12-16-12-00"_s);
    EXPECT_EQ(stamps.lookup(GetParam().looked), GetParam().found ? u"2026-12-16-12-00"_s : QString());
}

INSTANTIATE_TEST_SUITE_P(Names, LastRunLookupTest,
    ::testing::Values(LookupCase {"SameSpelling", u"Job"_s, u"Job"_s, true},
        LookupCase {"OtherCase", u"Job"_s, u"jOB"_s, true},
        LookupCase {"OtherCaseBeyondAscii", u"Ärger Σ"_s, u"äRGER σ"_s, true},
        LookupCase {"EqualsSignInTheName", u"a=b"_s, u"A=B"_s, true},
        LookupCase {"SameBeforeTheEqualsSign", u"a=b"_s, u"a=c"_s, false},
        LookupCase {"PrefixOnly", u"Job"_s, u"Jo"_s, false}, LookupCase {"TrailingBlank", u"Job"_s, u"Job "_s, false},
        LookupCase {"EmptyName", u""_s, u""_s, true}, LookupCase {"EmptyAgainstName", u"Job"_s, u""_s, false}),
    [](const ::testing::TestParamInfo<LookupCase> &row) { return std::string(row.param.label); });

TEST(LastRunRegister, StoreReplacesTheEntryInPlaceUnderTheNewSpelling)
{
    LastRunRegister stamps;
    stamps.store(u"Job"_s, u"2026-12-16-12-00"_s);
    stamps.store(u"Other"_s, u"2026-12-16-12-00"_s);
    stamps.store(u"JOB"_s, u"2026-12-16-12-01"_s);

    EXPECT_EQ(stamps.size(), 2);
    EXPECT_EQ(stamps.lookup(u"job"_s), u"2026-12-16-12-01"_s);
    EXPECT_EQ(stamps.text(), u"JOB=2026-12-16-12-01\r\nOther=2026-12-16-12-00\r\n"_s);
}

TEST(LastRunRegister, TextFormIsEveryEntryInOrderEachWithItsLineEnd)
{
    LastRunRegister stamps;
    EXPECT_EQ(stamps.text(), QString());
    stamps.store(u"b=1"_s, u"2026-12-16-12-00"_s);
    stamps.store(u"a"_s, u"2026-12-16-12-05"_s);
    EXPECT_EQ(stamps.text(), u"b=1=2026-12-16-12-00\r\na=2026-12-16-12-05\r\n"_s);

    stamps.clear();
    EXPECT_EQ(stamps.size(), 0);
    EXPECT_EQ(stamps.lookup(u"a"_s), QString());
    stamps.store(u"c"_s, u"2026-12-16-12-06"_s);
    EXPECT_EQ(stamps.text(), u"c=2026-12-16-12-06\r\n"_s);
}
