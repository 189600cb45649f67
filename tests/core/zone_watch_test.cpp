#include "core/zone_watch.h"

#include "support/time_zone_files.h"

#include <QFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

std::string local(const QString &path)
{
    return QFile::encodeName(path).toStdString();
}

// Writes `bytes` over the file at `path` in place (same inode).
void rewrite(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes `link` a symbolic link to `target` the way timedatectl does: a new link renamed over.
void repoint(const QString &link, const QString &target)
{
    const std::string fresh = local(link + u".new"_s);
    ASSERT_EQ(::symlink(local(target).c_str(), fresh.c_str()), 0);
    ASSERT_EQ(std::rename(fresh.c_str(), local(link).c_str()), 0);
}

// The machine's zone in a temporary folder: "localtime" links to a copy of Tokyo's zone file.
class ZoneWatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_zones.isValid());
        m_tokyo = m_zones.copy(u"Asia/Tokyo"_s, u"tokyo"_s);
        m_kolkata = m_zones.copy(u"Asia/Kolkata"_s, u"kolkata"_s);
        ASSERT_FALSE(contents(m_tokyo).isEmpty());
        ASSERT_FALSE(contents(m_kolkata).isEmpty());
        m_link = m_zones.path(u"localtime"_s);
        ASSERT_EQ(::symlink(local(m_tokyo).c_str(), local(m_link).c_str()), 0);
    }

    ZoneFolder m_zones;
    QString m_tokyo;
    QString m_kolkata;
    QString m_link;
    TzScope m_tz {std::nullopt, false};
};

TEST_F(ZoneWatchTest, ReportsEachChangeOfTheZoneFileOnce)
{
    ZoneWatch watch(local(m_link));
    EXPECT_TRUE(watch.changed()) << "the first look";
    EXPECT_FALSE(watch.changed()) << "nothing happened";

    struct Step {
        const char *what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"the link re-pointed", [&] { repoint(m_link, m_kolkata); }},
        {"the linked file rewritten in place", [&] { rewrite(m_kolkata, contents(m_tokyo)); }},
        {"the linked file replaced by a rename",
            [&] {
                const QString fresh = m_zones.copy(u"Asia/Kolkata"_s, u"kolkata.new"_s);
                ASSERT_EQ(std::rename(local(fresh).c_str(), local(m_kolkata).c_str()), 0);
            }},
        {"the file that replaced it rewritten", [&] { rewrite(m_kolkata, contents(m_tokyo)); }},
        {"the link deleted", [&] { ASSERT_EQ(std::remove(local(m_link).c_str()), 0); }},
        {"the link created again", [&] { ASSERT_EQ(::symlink(local(m_tokyo).c_str(), local(m_link).c_str()), 0); }},
        {"a plain file renamed over the link",
            [&] {
                const QString fresh = m_zones.copy(u"Asia/Kolkata"_s, u"plain"_s);
                ASSERT_EQ(std::rename(local(fresh).c_str(), local(m_link).c_str()), 0);
            }},
        {"the plain file rewritten in place", [&] { rewrite(m_link, contents(m_tokyo)); }},
    };
    for (const Step &step : steps) {
        step.change();
        EXPECT_TRUE(watch.changed()) << step.what;
        EXPECT_FALSE(watch.changed()) << "again after " << step.what;
    }
}

TEST_F(ZoneWatchTest, OtherFilesOfTheFolderAreNoChange)
{
    ZoneWatch watch(local(m_link));
    watch.changed();
    m_zones.copy(u"Europe/Berlin"_s, u"berlin"_s);
    rewrite(m_zones.path(u"notes"_s), "a file beside the zone");
    EXPECT_FALSE(watch.changed());
    rewrite(m_tokyo, contents(m_kolkata));
    EXPECT_TRUE(watch.changed()) << "the linked file rewritten";
}

TEST_F(ZoneWatchTest, ReportsAChangeOfTheTzText)
{
    ZoneWatch watch(local(m_link));
    watch.changed();
    TzScope::set(":" + local(m_tokyo), false);
    EXPECT_TRUE(watch.changed()) << "TZ set";
    EXPECT_FALSE(watch.changed()) << "TZ the same";
    TzScope::set(":" + local(m_kolkata), false);
    EXPECT_TRUE(watch.changed()) << "TZ changed";
    TzScope::set(std::string(), false);
    EXPECT_TRUE(watch.changed()) << "TZ empty";
    TzScope::set(std::nullopt, false);
    EXPECT_TRUE(watch.changed()) << "TZ unset";
    EXPECT_FALSE(watch.changed()) << "TZ still unset";
}

TEST_F(ZoneWatchTest, AMissingZoneFileIsWatchedForItsCreation)
{
    ASSERT_EQ(std::remove(local(m_link).c_str()), 0);
    ZoneWatch watch(local(m_link));
    watch.changed();
    EXPECT_FALSE(watch.changed());
    ASSERT_EQ(::symlink(local(m_kolkata).c_str(), local(m_link).c_str()), 0);
    EXPECT_TRUE(watch.changed());
    rewrite(m_kolkata, contents(m_tokyo));
    EXPECT_TRUE(watch.changed()) << "the file it now links to is watched";
}

} // namespace
