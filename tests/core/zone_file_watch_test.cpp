#include "core/zone_file_watch.h"

#include "support/time_zone_files.h"

#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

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
class ZoneFileWatchTest : public ::testing::Test {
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
};

TEST_F(ZoneFileWatchTest, ReportsEachChangeOfTheZoneFileOnce)
{
    ZoneFileWatch watch(local(m_link));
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

TEST_F(ZoneFileWatchTest, OtherFilesOfTheFolderAreNoChange)
{
    ZoneFileWatch watch(local(m_link));
    m_zones.copy(u"Europe/Berlin"_s, u"berlin"_s);
    rewrite(m_zones.path(u"notes"_s), "a file beside the zone");
    EXPECT_FALSE(watch.changed());
    rewrite(m_tokyo, contents(m_kolkata));
    EXPECT_TRUE(watch.changed()) << "the linked file rewritten";
}

TEST_F(ZoneFileWatchTest, AWaitingLookSleepsUntilTheZoneFileChanges)
{
    ZoneFileWatch watch(local(m_link), ZoneFileWatch::Mode::Wait);
    ASSERT_TRUE(watch.isWatching());
    std::atomic<bool> returned {false};
    std::thread looker([&] {
        EXPECT_TRUE(watch.changed());
        returned = true;
    });
    m_zones.copy(u"Europe/Berlin"_s, u"berlin"_s); // another file of the folder
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(returned) << "woke for another file";
    repoint(m_link, m_kolkata);
    looker.join();
    EXPECT_TRUE(returned);
}

TEST_F(ZoneFileWatchTest, AMissingZoneFileIsWatchedForItsCreation)
{
    ASSERT_EQ(std::remove(local(m_link).c_str()), 0);
    ZoneFileWatch watch(local(m_link));
    EXPECT_FALSE(watch.changed());
    ASSERT_EQ(::symlink(local(m_kolkata).c_str(), local(m_link).c_str()), 0);
    EXPECT_TRUE(watch.changed());
    rewrite(m_kolkata, contents(m_tokyo));
    EXPECT_TRUE(watch.changed()) << "the file it now links to is watched";
}

} // namespace
