// The 设置 dialog: what it shows, what it checks and what it writes.
#include "gui/settings_dialog.h"

#include "support/qstring_printer.h"
#include "support/temp_work_dir.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString kPin = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s;

class SettingsDialogTest : public ::testing::Test {
protected:
    void SetUp() override { QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path()); }

    TempWorkDir dir;
};

TEST_F(SettingsDialogTest, TheDialogKeepsValidValuesAndNamesTheFieldOfAnInvalidOne)
{
    dir.writeFile(u"ca.pem"_s, "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
    dir.writeFile(u"not-a-ca.txt"_s, "hello\n");
    dir.writeFile(u"runs.db"_s, "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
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
        // Refused before it is read: reading it would drop SQLite's locks on it.
        {"runs.db as the CA file", dir.filePath(u"runs.db"_s), {},
            u"额外信任的证书文件不能是执行记录文件："_s + dir.filePath(u"runs.db"_s)},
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

TEST_F(SettingsDialogTest, TheDialogShowsTheStoredValuesAndCancelWritesNothing)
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
