// The settings file's values with their defaults.
#include "settings/app_settings.h"

#include "support/qstring_printer.h"
#include "support/temp_work_dir.h"

#include <QFile>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString kPin = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s;

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path()); }

    QString settingsText() const
    {
        QFile file(settingsFilePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    TempWorkDir dir;
};

TEST_F(SettingsTest, AMissingFileGivesTheDefaults)
{
    const AppSettings values = loadAppSettings();
    EXPECT_TRUE(values.alertsEnabled);
    EXPECT_EQ(values.retentionDays, 90);
    EXPECT_EQ(values.sizeCapMiB, 100);
    EXPECT_FALSE(values.httpsEnabled);
    EXPECT_TRUE(values.httpsExtraCaFile.isEmpty());
    EXPECT_TRUE(values.httpsPinnedSha256.isEmpty());
}

TEST_F(SettingsTest, SavedValuesComeBackAndShareTheFileWithTheTutorialAddress)
{
    {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        settings.setValue(u"tutorialUrl"_s, u"https://example.org/help.html"_s);
    }
    AppSettings values;
    values.alertsEnabled = false;
    values.retentionDays = 7;
    values.sizeCapMiB = 512;
    values.httpsEnabled = true;
    values.httpsExtraCaFile = u"/etc/ssl/intranet 根.pem"_s;
    values.httpsPinnedSha256 = {kPin, QString(64, u'f')};
    ASSERT_TRUE(saveAppSettings(values));

    EXPECT_EQ(loadAppSettings(), values);
    const QString text = settingsText();
    for (const char *key : {"[alerts]", "enabled=false", "[records]", "retentionDays=7", "sizeCapMiB=512", "[https]",
             "enabled=true", "pinnedSha256="})
        EXPECT_TRUE(text.contains(QLatin1String(key))) << key << "\n" << text.toStdString();
    EXPECT_TRUE(text.contains(u"tutorialUrl=https://example.org/help.html"_s)) << text.toStdString();
}

TEST_F(SettingsTest, HandEditedValuesOutOfBoundsFallBackToTheirDefaults)
{
    struct Case {
        const char *key;
        QVariant stored;
        int retentionDays;
        int sizeCapMiB;
    };
    const Case cases[] = {
        {"records/retentionDays", 0, 90, 100},
        {"records/retentionDays", u"abc"_s, 90, 100},
        {"records/retentionDays", 3650, 3650, 100},
        {"records/retentionDays", 3651, 90, 100},
        {"records/sizeCapMiB", -5, 90, 100},
        {"records/sizeCapMiB", 1, 90, 1},
    };
    for (const Case &c : cases) {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        settings.clear();
        settings.setValue(QLatin1String(c.key), c.stored);
        settings.sync();
        const AppSettings values = loadAppSettings(settings);
        EXPECT_EQ(values.retentionDays, c.retentionDays) << c.key << " " << c.stored.toString().toStdString();
        EXPECT_EQ(values.sizeCapMiB, c.sizeCapMiB) << c.key << " " << c.stored.toString().toStdString();
    }
}

TEST_F(SettingsTest, TheVisitLimitsLiveUnderSchedulerAndFallBackToTheirDefaults)
{
    struct Case {
        const char *key;
        QVariant stored;
        int parallel;
        int perHost;
        int timeLimit;
    };
    const Case cases[] = {
        {"scheduler/none", 0, 1, 6, 0},
        {"scheduler/parallelVisits", 256, 256, 6, 0},
        {"scheduler/parallelVisits", 257, 1, 6, 0},
        {"scheduler/parallelVisits", 0, 1, 6, 0},
        {"scheduler/parallelVisits", u"many"_s, 1, 6, 0},
        {"scheduler/visitsPerHost", 1, 1, 1, 0},
        {"scheduler/visitsPerHost", 0, 1, 6, 0},
        {"scheduler/visitTimeLimitSeconds", 90, 1, 6, 90},
        {"scheduler/visitTimeLimitSeconds", -1, 1, 6, 0},
        {"scheduler/visitTimeLimitSeconds", 86401, 1, 6, 0},
    };
    for (const Case &c : cases) {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        settings.clear();
        settings.setValue(QLatin1String(c.key), c.stored);
        settings.sync();
        const AppSettings values = loadAppSettings(settings);
        const std::string what = std::string(c.key) + " " + c.stored.toString().toStdString();
        EXPECT_EQ(values.parallelVisits, c.parallel) << what;
        EXPECT_EQ(values.visitsPerHost, c.perHost) << what;
        EXPECT_EQ(values.visitTimeLimitSeconds, c.timeLimit) << what;
    }

    AppSettings values;
    values.parallelVisits = 64;
    values.visitsPerHost = 4;
    values.visitTimeLimitSeconds = 120;
    ASSERT_TRUE(saveAppSettings(values));
    EXPECT_EQ(loadAppSettings(), values);
    const QString text = settingsText();
    for (const char *key : {"[scheduler]", "parallelVisits=64", "visitsPerHost=4", "visitTimeLimitSeconds=120"})
        EXPECT_TRUE(text.contains(QLatin1String(key))) << key << "\n" << text.toStdString();
}

// Every https visit would read the extra CA file: one that is runs.db beside task.txt (a
// hand-edited file) is dropped, so that nothing but SQLite opens the run records.
TEST_F(SettingsTest, AnExtraCaFileThatIsRunsDbIsDropped)
{
    dir.writeFile(u"ca.pem"_s, "-----BEGIN CERTIFICATE-----\n");
    for (const auto &[file, kept] :
        {std::pair {u"ca.pem"_s, true}, std::pair {u"runs.db"_s, false}, std::pair {u"runs.db-wal"_s, false}}) {
        QSettings settings(settingsFilePath(), QSettings::IniFormat);
        settings.setValue(SettingsKey::kHttpsExtraCaFile, dir.filePath(file));
        settings.sync();
        EXPECT_EQ(loadAppSettings(settings).httpsExtraCaFile, kept ? dir.filePath(file) : QString())
            << file.toStdString();
    }
}

TEST_F(SettingsTest, FingerprintsAreAcceptedWithOrWithoutSeparators)
{
    const QString colons = kPin.toUpper().replace(QRegularExpression(u"(..)(?!$)"_s), u"\\1:"_s);
    ASSERT_EQ(colons.size(), 64 + 31);
    const std::pair<QString, QString> cases[] = {
        {kPin, kPin},
        {colons, kPin},
        {u"  "_s + kPin + u" "_s, kPin},
        {kPin.left(63), {}},
        {kPin + u"0"_s, {}},
        {kPin.left(63) + u"g"_s, {}},
        {{}, {}},
    };
    for (const auto &[typed, normal] : cases)
        EXPECT_EQ(normalizedFingerprint(typed), normal) << typed.toStdString();
}

} // namespace
