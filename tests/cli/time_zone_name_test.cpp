// The IANA name of this machine's zone, as the CronJobs need it, and the words when there is none.
#include "cli/time_zone_name.h"
#include "support/qstring_printer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString kZones = u"/usr/share/zoneinfo"_s;

TEST(IanaZoneName, TakesTheDatabasesNamesAndNothingElse)
{
    for (const QString &name :
        {u"Europe/Berlin"_s, u"America/Argentina/Buenos_Aires"_s, u"UTC"_s, u"Etc/GMT+5"_s, u"Asia/Kolkata"_s})
        EXPECT_TRUE(isIanaZoneName(name, kZones)) << name.toStdString();
    for (const QString &name : {u"CET-1CEST,M3.5.0,M10.5.0/3"_s, u"Nowhere/Bogus"_s, u"UTC+01:00"_s, u"/etc/passwd"_s,
             u"../zoneinfo/UTC"_s, u"Europe/"_s, u"Europe//Berlin"_s, u"tzdata.zi"_s, QString()})
        EXPECT_FALSE(isIanaZoneName(name, kZones)) << name.toStdString();
}

// A folder standing in for /etc: localtime as a link (relative or absolute) or a copy, timezone.
class MachineZoneTest : public ::testing::Test {
protected:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    void link(const QString &target) const
    {
        QFile::remove(path(u"localtime"_s));
        ASSERT_TRUE(QFile::link(target, path(u"localtime"_s)));
    }
    void write(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    MachineZone zone(const std::optional<QByteArray> &tz) const
    {
        return machineZoneName(tz, path(u"localtime"_s), path(u"timezone"_s), kZones);
    }

    QTemporaryDir m_dir;
};

TEST_F(MachineZoneTest, ComesFromTzWhenItIsSet)
{
    link(kZones + u"/Asia/Tokyo"_s);
    EXPECT_EQ(zone(QByteArray("Europe/Berlin")).name, u"Europe/Berlin"_s);
    EXPECT_EQ(zone(QByteArray(":America/Sao_Paulo")).name, u"America/Sao_Paulo"_s);
    EXPECT_EQ(zone(QByteArray(":/usr/share/zoneinfo/posix/Australia/Lord_Howe")).name, u"Australia/Lord_Howe"_s);
    EXPECT_EQ(zone(QByteArray("")).name, u"UTC"_s);
    // A rule or an unknown name is refused, not replaced by /etc/localtime's zone.
    for (const QByteArray &tz : {QByteArray("CET-1CEST,M3.5.0,M10.5.0/3"), QByteArray("Nowhere/Bogus")}) {
        const MachineZone refused = zone(tz);
        EXPECT_EQ(refused.name, QString());
        EXPECT_TRUE(refused.error.contains(QString::fromUtf8(tz))) << refused.error.toStdString();
        EXPECT_TRUE(refused.error.contains(u"--time-zone Asia/Shanghai"_s)) << refused.error.toStdString();
    }
}

TEST_F(MachineZoneTest, ComesFromWhereLocaltimeLeadsOtherwise)
{
    link(kZones + u"/Europe/Berlin"_s);
    EXPECT_EQ(zone(std::nullopt).name, u"Europe/Berlin"_s);
    // A link to a link keeps the name it gives, as timedatectl writes it.
    link(kZones + u"/US/Eastern"_s);
    EXPECT_EQ(zone(std::nullopt).name, u"US/Eastern"_s);
    link(QDir(m_dir.path()).relativeFilePath(kZones + u"/America/Santiago"_s));
    EXPECT_EQ(zone(std::nullopt).name, u"America/Santiago"_s);

    // A copy of the zone's file: the name beside it in timezone, when it is one.
    QFile::remove(path(u"localtime"_s));
    ASSERT_TRUE(QFile::copy(kZones + u"/Asia/Tokyo"_s, path(u"localtime"_s)));
    write(u"timezone"_s, "Asia/Tokyo\n");
    EXPECT_EQ(zone(std::nullopt).name, u"Asia/Tokyo"_s);
    write(u"timezone"_s, "somewhere\n");
    const MachineZone refused = zone(std::nullopt);
    EXPECT_EQ(refused.name, QString());
    EXPECT_TRUE(refused.error.contains(u"--time-zone"_s)) << refused.error.toStdString();

    // A link that leads out of the database.
    link(path(u"timezone"_s));
    EXPECT_EQ(zone(std::nullopt).name, QString());
}

} // namespace
