// The settings file's values with their defaults, and the 设置 dialog's checks.
#include "app/app_settings.h"
#include "app/settings_dialog.h"

#include "support/qstring_printer.h"
#include "support/temp_work_dir.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>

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

TEST_F(SettingsTest, TheDialogKeepsValidValuesAndNamesTheFieldOfAnInvalidOne)
{
    dir.writeFile(u"ca.pem"_s, "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    dir.writeFile(u"not-a-ca.txt"_s, "hello\n");
    struct Case {
        const char *what;
        QString caFile;
        QString pins;
        QString error; // "" when the values are kept
    };
    const Case cases[] = {
        {"nothing extra", {}, {}, {}},
        {"a PEM file and two pins", dir.filePath(u"ca.pem"_s), kPin + u"\n\n"_s + kPin.toUpper(), {}},
        {"a missing CA file", dir.filePath(u"gone.pem"_s), {},
            u"找不到额外信任的证书文件："_s + dir.filePath(u"gone.pem"_s)},
        {"a CA file without a certificate", dir.filePath(u"not-a-ca.txt"_s), {},
            u"额外信任的证书文件不是 PEM 格式的证书："_s + dir.filePath(u"not-a-ca.txt"_s)},
        {"a short pin", {}, kPin + u"\nabc123"_s, u"证书指纹应为 64 位十六进制的 SHA-256 值（每行一个）：abc123"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(settingsFilePath());
        SettingsDialog dialog(AppSettings {});
        EXPECT_EQ(dialog.windowTitle(), u"设置"_s);
        dialog.alertsEnabled->setChecked(false);
        dialog.retentionDays->setValue(30);
        dialog.httpsEnabled->setChecked(true);
        dialog.extraCaFile->setText(c.caFile);
        dialog.pinnedSha256->setPlainText(c.pins);
        dialog.show();
        dialog.okButton->click();

        if (c.error.isEmpty()) {
            EXPECT_EQ(dialog.result(), QDialog::Accepted);
            EXPECT_FALSE(dialog.isVisible());
            const AppSettings stored = loadAppSettings();
            EXPECT_EQ(stored, dialog.saved());
            EXPECT_FALSE(stored.alertsEnabled);
            EXPECT_EQ(stored.retentionDays, 30);
            EXPECT_TRUE(stored.httpsEnabled);
            EXPECT_EQ(stored.httpsExtraCaFile, c.caFile);
            // Stored in one form, however they were typed; empty lines dropped.
            for (const QString &pin : stored.httpsPinnedSha256)
                EXPECT_EQ(pin, kPin);
        } else {
            EXPECT_TRUE(dialog.isVisible()) << "an invalid value closed the dialog";
            EXPECT_TRUE(dialog.errorText->isVisible());
            EXPECT_EQ(dialog.errorText->text(), c.error);
            EXPECT_FALSE(QFile::exists(settingsFilePath())) << "an invalid value was written";
        }
    }
}

TEST_F(SettingsTest, TheDialogShowsTheStoredValuesAndCancelWritesNothing)
{
    AppSettings values;
    values.alertsEnabled = false;
    values.retentionDays = 12;
    values.sizeCapMiB = 34;
    values.httpsEnabled = true;
    values.httpsPinnedSha256 = {kPin};
    SettingsDialog dialog(values);
    EXPECT_EQ(dialog.values(), values);
    dialog.show();
    dialog.retentionDays->setValue(99);
    dialog.cancelButton->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(QFile::exists(settingsFilePath()));
    // The spin boxes hold the fields inside their bounds.
    dialog.sizeCapMiB->setValue(0);
    EXPECT_EQ(dialog.sizeCapMiB->value(), kMinSizeCapMiB);
}

} // namespace
