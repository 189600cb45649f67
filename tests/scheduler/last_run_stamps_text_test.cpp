// The register keeps its text and that text's bytes up to date with each store; after any
// sequence of stores both equal what a fresh build from the entries gives.
#include "core/locale_codec.h"
#include "scheduler/last_run_stamps.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// What the register should hold, built the plain way.
class FreshRegister {
public:
    void store(const QString &name, const QString &stamp)
    {
        for (auto &entry : m_entries) {
            if (entry.first.toCaseFolded() == name.toCaseFolded()) {
                entry = {name, stamp};
                return;
            }
        }
        m_entries.emplace_back(name, stamp);
    }
    QString text() const
    {
        QString result;
        for (const auto &[name, stamp] : m_entries)
            result += name + u'=' + stamp + u"\r\n"_s;
        return result;
    }
    void clear() { m_entries.clear(); }

private:
    std::vector<std::pair<QString, QString>> m_entries;
};

const QString kHighSurrogate(QChar(0xD83D));

class LastRunTextTest : public ::testing::TestWithParam<const char *> { };

} // namespace

TEST_P(LastRunTextTest, TextAndBytesEqualAFreshBuildAfterEveryStore)
{
    const QByteArray codePage(GetParam());
    LastRunRegister stamps(codePage);
    FreshRegister fresh;
    const std::pair<QString, QString> stores[] = {
        {u"job"_s, u"2026-12-16-12-00"_s},
        {u"其他"_s, u"2026-12-16-12-00"_s},
        {u"a=b"_s, u"2026-12-16-12-00"_s},
        {u"job"_s, u"2026-12-16-12-01"_s}, // same length: changed in place
        {u"JOB"_s, u"2026-12-16-12-02"_s}, // another spelling of the same name
        {u"其他"_s, u"2026-12-16-12"_s}, // shorter: the parts after it move
        {u"pair😀"_s, u"2026-12-16-12-03"_s},
        {u"lone"_s + kHighSurrogate, u"2026-12-16-12-03"_s},
        {u"a=b"_s, u"2026-12-16-12-04-extra"_s}, // longer
        {u"last"_s, u"2026-12-16-12-05"_s},
        {u"job"_s, u"2026-12-16-12-06"_s},
    };
    for (const auto &[name, stamp] : stores) {
        stamps.store(name, stamp);
        fresh.store(name, stamp);
        ASSERT_EQ(stamps.text(), fresh.text()) << "after storing " << name.toStdString();
        ASSERT_EQ(stamps.encodedText(), encodeInCodePage(fresh.text(), codePage))
            << "after storing " << name.toStdString();
    }

    stamps.clear();
    fresh.clear();
    EXPECT_EQ(stamps.text(), QString());
    EXPECT_EQ(stamps.encodedText(), QByteArray());
    stamps.store(u"again"_s, u"2026-12-16-12-07"_s);
    fresh.store(u"again"_s, u"2026-12-16-12-07"_s);
    EXPECT_EQ(stamps.text(), fresh.text());
    EXPECT_EQ(stamps.encodedText(), encodeInCodePage(fresh.text(), codePage));
}

TEST_P(LastRunTextTest, BytesAskedLateAfterManyStoresEqualAFreshBuildAndStayUpToDate)
{
    const QByteArray codePage(GetParam());
    LastRunRegister stamps(codePage);
    FreshRegister fresh;
    const auto both = [&](const QString &name, const QString &stamp) {
        stamps.store(name, stamp);
        fresh.store(name, stamp);
    };
    // Many names, each stored again under other spellings and with stamps of other lengths,
    // before anyone asks for the bytes.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 300; ++i) {
            const QString name = (i % 3 == 0 ? u"任务"_s : i % 3 == 1 ? u"Job"_s : u"pair😀"_s) + QString::number(i);
            const QString stamp = u"2026-12-16-12-0"_s + QString::number(round) + QString(round, u'x');
            both(round == 1 ? name.toUpper() : name, stamp);
        }
    }
    both(u"lone"_s + kHighSurrogate, u"2026-12-16-13-00"_s);
    ASSERT_EQ(stamps.text(), fresh.text());
    ASSERT_EQ(stamps.encodedText(), encodeInCodePage(fresh.text(), codePage));

    const std::pair<QString, QString> later[] = {
        {u"任务0"_s, u"2026-12-16-13-01"_s}, // the first entry: everything after it moves
        {u"JOB1"_s, u"2026-12-16-13-01xx"_s}, // another spelling, same length
        {u"pair😀299"_s, u"2026-12-16-13"_s}, // the last entry, shorter
        {u"新的"_s, u"2026-12-16-13-02"_s},
    };
    for (const auto &[name, stamp] : later) {
        both(name, stamp);
        ASSERT_EQ(stamps.encodedText(), encodeInCodePage(fresh.text(), codePage))
            << "after storing " << name.toStdString();
    }

    stamps.clear();
    fresh.clear();
    EXPECT_EQ(stamps.encodedText(), QByteArray());
    both(u"again"_s, u"2026-12-16-13-03"_s);
    EXPECT_EQ(stamps.encodedText(), encodeInCodePage(fresh.text(), codePage));
}

INSTANTIATE_TEST_SUITE_P(
    CodePages, LastRunTextTest, ::testing::Values("UTF-8", "GB18030", "ANSI_X3.4-1968", "ISO-8859-1"));

TEST(LastRunText, WithoutACodePageTheBytesFollowTheLocale)
{
    LastRunRegister stamps;
    stamps.store(u"任务"_s, u"2026-12-16-12-00"_s);
    EXPECT_EQ(stamps.encodedText(), encodeLocaleText(stamps.text()));
}
