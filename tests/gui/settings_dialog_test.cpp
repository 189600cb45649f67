// The 设置 dialog: what it shows, what it checks and what it writes.
#include "gui/settings_dialog.h"

#include "support/event_pump.h"
#include "support/qstring_printer.h"
#include "support/scripted_http_server.h"
#include "support/temp_work_dir.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QString kPin = u"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"_s;

// Types text into the field key by key: QTest's own typing knows ASCII keys only, so other
// characters (a full-width digit, the minus sign) come as key events that carry their text.
void typeInto(QWidget *field, const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x80) {
            QTest::keyClick(field, char(c.unicode()));
        } else {
            QTest::sendKeyEvent(QTest::Press, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
}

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
        {"a short pin", {}, kPin + u"\nabc123"_s,
            u"证书指纹第2行有误：“abc123”不是 SHA-256 指纹（64 位十六进制数字，字节之间可加冒号或空格；“#”后为注释）"_s},
        // Numbered as the field shows the lines, blank ones included.
        {"a pin with a label and no #", {}, kPin + u"\n\n"_s + kPin + u" web01"_s,
            u"证书指纹第3行有误：“"_s + kPin
                + u" web01”不是 SHA-256 指纹（64 位十六进制数字，字节之间可加冒号或空格；“#”后为注释）"_s},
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
        dialog.retentionDays->setText(u"30"_s);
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
    dialog.retentionDays->setText(u"99"_s);
    dialog.cancelButton->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(QFile::exists(settingsFilePath()));
}

// The number fields as an operator types into them, each after a half-typed entry ("999")
// that must leave no trace: OK keeps exactly the number typed, or refuses the text with the
// field's range and writes nothing.
TEST_F(SettingsDialogTest, ANumberFieldKeepsTheNumberTypedOrRefusesItWithItsRange)
{
    enum Field { Days, Cap };
    struct Case {
        Field field;
        QString typed;
        int saved; // 0: refused
        QString error;
    };
    const QString daysRange = u"保留天数应为 1 到 3650 之间的整数"_s;
    const QString capRange = u"文件大小上限应为 1 到 1048576 之间的整数（MiB）"_s;
    const Case cases[] = {
        {Days, u"0"_s, 0, daysRange + u"：0"_s},
        {Days, u"-5"_s, 0, daysRange + u"：-5"_s},
        {Days, u"\u22125"_s, 0, daysRange + u"：\u22125"_s}, // the minus sign
        {Days, u"99999"_s, 0, daysRange + u"：99999"_s},
        {Days, u"3651"_s, 0, daysRange + u"：3651"_s},
        {Days, u"12 天"_s, 0, daysRange + u"：12 天"_s},
        {Days, u"abc"_s, 0, daysRange + u"：abc"_s},
        {Days, u"99999999999"_s, 0, daysRange + u"：99999999999"_s},
        {Days, u""_s, 0, daysRange + u"。"_s},
        {Days, u"1"_s, 1, {}},
        {Days, u"3650"_s, 3650, {}},
        {Days, u" 007 "_s, 7, {}},
        {Days, u"\uff13\uff10"_s, 30, {}}, // full-width digits
        {Cap, u"2000000"_s, 0, capRange + u"：2000000"_s},
        {Cap, u"0"_s, 0, capRange + u"：0"_s},
        {Cap, u"12.5"_s, 0, capRange + u"：12.5"_s},
        {Cap, u"1048576"_s, 1048576, {}},
        {Cap, u"+200"_s, 200, {}},
    };
    const AppSettings initial;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        QFile::remove(settingsFilePath());
        SettingsDialog dialog(initial);
        dialog.show();
        QLineEdit *field = c.field == Days ? dialog.retentionDays : dialog.sizeCapMiB;
        field->setFocus();
        field->selectAll();
        typeInto(field, u"999"_s);
        field->selectAll();
        if (c.typed.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            typeInto(field, c.typed);
        ASSERT_EQ(field->text(), c.typed);
        dialog.okButton->click();

        if (c.saved == 0) {
            EXPECT_TRUE(dialog.isVisible()) << "a refused number closed the dialog";
            EXPECT_TRUE(dialog.errorText->isVisible());
            EXPECT_EQ(dialog.errorText->text(), c.error);
            EXPECT_FALSE(QFile::exists(settingsFilePath())) << "a refused number was written";
            EXPECT_EQ(field->text(), c.typed) << "the field changed what was typed";
        } else {
            EXPECT_FALSE(dialog.isVisible());
            const AppSettings stored = loadAppSettings();
            EXPECT_EQ(stored.retentionDays, c.field == Days ? c.saved : initial.retentionDays);
            EXPECT_EQ(stored.sizeCapMiB, c.field == Cap ? c.saved : initial.sizeCapMiB);
            QSettings file(settingsFilePath(), QSettings::IniFormat);
            EXPECT_EQ(
                file.value(c.field == Days ? SettingsKey::kRetentionDays : SettingsKey::kSizeCapMiB).toInt(), c.saved);
        }
    }
}

// A line of the file that is no fingerprint (a hand-edited typo) is shown as written and named
// when the dialog opens; OK refuses it and leaves the file as it was, so the line is never
// dropped; once mended, comments and every other line are kept.
TEST_F(SettingsDialogTest, ABadStoredPinLineIsNamedAndNeverDropped)
{
    const QString other(64, u'e');
    const QString typo = kPin.left(62) + u"x # web02"_s;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsFilePath()).path()));
    {
        QFile file(settingsFilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[https]\nenabled=true\npinnedSha256=" + kPin.toUpper().toLatin1() + " # web01\\n" + typo.toLatin1()
            + "\\n" + other.toLatin1() + "\n");
    }
    const auto fileBytes = [] {
        QFile file(settingsFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray before = fileBytes();
    const QString named = u"证书指纹第2行有误：“"_s + typo
        + u"”不是 SHA-256 指纹（64 位十六进制数字，字节之间可加冒号或空格；“#”后为注释）"_s;

    SettingsDialog dialog(loadAppSettings());
    dialog.show();
    EXPECT_EQ(dialog.pinnedSha256->toPlainText(), kPin.toUpper() + u" # web01\n"_s + typo + u'\n' + other);
    EXPECT_TRUE(dialog.errorText->isVisible()) << "the bad line was not named at once";
    EXPECT_EQ(dialog.errorText->text(), named);

    // Another field changed: OK still refuses, and the file keeps every line.
    dialog.retentionDays->setText(u"30"_s);
    dialog.okButton->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.errorText->text(), named);
    EXPECT_EQ(fileBytes(), before);

    // Mended: saved, the comments kept, the line that is a pin alone in one form.
    dialog.pinnedSha256->setPlainText(
        kPin.toUpper() + u" # web01\n"_s + kPin.left(62) + u"ab # web02\n"_s + other.toUpper());
    dialog.okButton->click();
    EXPECT_FALSE(dialog.isVisible()) << dialog.errorText->text().toStdString();
    EXPECT_EQ(loadAppSettings().httpsPinnedSha256,
        (QStringList {kPin.toUpper() + u" # web01"_s, kPin.left(62) + u"ab # web02"_s, other}));
    EXPECT_EQ(loadAppSettings().retentionDays, 30);
}

TEST_F(SettingsDialogTest, CancelKeepsABadStoredPinLine)
{
    AppSettings values;
    values.httpsPinnedSha256 = {kPin, u"nonsense"_s};
    ASSERT_TRUE(saveAppSettings(values));
    SettingsDialog dialog(loadAppSettings());
    dialog.show();
    EXPECT_TRUE(dialog.errorText->isVisible());
    dialog.cancelButton->click();
    EXPECT_EQ(loadAppSettings().httpsPinnedSha256, values.httpsPinnedSha256);
}

TEST_F(SettingsDialogTest, TheVisitFieldsKeepTheNumberTypedOrRefuseItWithItsRange)
{
    enum Field { Parallel, PerHost, TimeLimit };
    struct Case {
        Field field;
        QString typed;
        std::optional<int> saved; // none: refused
        QString error;
    };
    const QString parallelRange = u"同时访问数应为 1 到 256 之间的整数"_s;
    const QString perHostRange = u"每个服务器的同时访问数应为 1 到 256 之间的整数"_s;
    const QString limitRange = u"单次访问时长上限应为 0 到 86400 之间的整数（秒，0 为不限）"_s;
    const Case cases[] = {
        {Parallel, u"0"_s, std::nullopt, parallelRange + u"：0"_s},
        {Parallel, u"257"_s, std::nullopt, parallelRange + u"：257"_s},
        {Parallel, u""_s, std::nullopt, parallelRange + u"。"_s},
        {Parallel, u"256"_s, 256, {}},
        {Parallel, u"1"_s, 1, {}},
        {PerHost, u"0"_s, std::nullopt, perHostRange + u"：0"_s},
        {PerHost, u"\uff18"_s, 8, {}}, // a full-width digit
        {TimeLimit, u"-1"_s, std::nullopt, limitRange + u"：-1"_s},
        {TimeLimit, u"1 分钟"_s, std::nullopt, limitRange + u"：1 分钟"_s},
        {TimeLimit, u"0"_s, 0, {}},
        {TimeLimit, u"86400"_s, 86400, {}},
    };
    const AppSettings initial;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        QFile::remove(settingsFilePath());
        SettingsDialog dialog(initial);
        dialog.show();
        QLineEdit *field = c.field == Parallel ? dialog.parallelVisits
            : c.field == PerHost               ? dialog.visitsPerHost
                                               : dialog.visitTimeLimitSeconds;
        field->setFocus();
        field->selectAll();
        typeInto(field, u"999"_s);
        field->selectAll();
        if (c.typed.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            typeInto(field, c.typed);
        ASSERT_EQ(field->text(), c.typed);
        dialog.okButton->click();

        if (!c.saved) {
            EXPECT_TRUE(dialog.isVisible()) << "a refused number closed the dialog";
            EXPECT_EQ(dialog.errorText->text(), c.error);
            EXPECT_FALSE(QFile::exists(settingsFilePath())) << "a refused number was written";
        } else {
            EXPECT_FALSE(dialog.isVisible());
            const AppSettings stored = loadAppSettings();
            EXPECT_EQ(stored.parallelVisits, c.field == Parallel ? *c.saved : initial.parallelVisits);
            EXPECT_EQ(stored.visitsPerHost, c.field == PerHost ? *c.saved : initial.visitsPerHost);
            EXPECT_EQ(stored.visitTimeLimitSeconds, c.field == TimeLimit ? *c.saved : initial.visitTimeLimitSeconds);
        }
    }
}

// The alert channels' fields show what is stored and OK writes what was typed under [alerts].
TEST_F(SettingsDialogTest, AlertChannelFieldsShowAndSaveTheirKeys)
{
    AppSettings values;
    values.alertWebhookUrl = u"http://127.0.0.1:9/hook"_s;
    values.alertWebhookFormat = u"slack"_s;
    values.alertCommand = u"/bin/true"_s;
    SettingsDialog dialog(values);
    EXPECT_EQ(dialog.values(), values);
    EXPECT_EQ(dialog.webhookFormat->currentText(), u"slack"_s);
    dialog.show();
    dialog.webhookUrl->setText(u"http://127.0.0.1:8/ntfy-topic"_s);
    dialog.webhookFormat->setCurrentText(u"ntfy"_s);
    dialog.alertCommand->clear();
    dialog.okButton->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted) << dialog.errorText->text().toStdString();
    const AppSettings stored = loadAppSettings();
    EXPECT_EQ(stored.alertWebhookUrl, u"http://127.0.0.1:8/ntfy-topic"_s);
    EXPECT_EQ(stored.alertWebhookFormat, u"ntfy"_s);
    EXPECT_TRUE(stored.alertCommand.isEmpty());
    EXPECT_FALSE(QSettings(settingsFilePath(), QSettings::IniFormat).contains(u"alerts/command"_s));

    // A hand-written format that is none of the three is shown as written and refused.
    values.alertWebhookFormat = u"xml"_s;
    SettingsDialog handWritten(values);
    EXPECT_EQ(handWritten.webhookFormat->currentText(), u"xml"_s);
    handWritten.show();
    handWritten.okButton->click();
    EXPECT_TRUE(handWritten.isVisible());
    EXPECT_EQ(handWritten.errorText->text(), u"告警网络钩子的格式应为 json、ntfy 或 slack：xml"_s);
}

TEST_F(SettingsDialogTest, TheMetricsAddressIsShownCheckedAndSaved)
{
    AppSettings values;
    values.metricsListen = u"127.0.0.1:9464"_s;
    SettingsDialog dialog(values);
    EXPECT_EQ(dialog.metricsListen->text(), u"127.0.0.1:9464"_s);
    EXPECT_EQ(dialog.values(), values);
    dialog.show();

    // An address without its host is refused with the reason, and nothing is written.
    dialog.metricsListen->setText(u":9100"_s);
    dialog.okButton->click();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.errorText->text().startsWith(u"指标监听地址须写明地址"_s))
        << dialog.errorText->text().toStdString();
    EXPECT_FALSE(QFile::exists(settingsFilePath()));

    dialog.metricsListen->setText(u" 0.0.0.0:9100 "_s);
    dialog.okButton->click();
    ASSERT_EQ(dialog.result(), QDialog::Accepted) << dialog.errorText->text().toStdString();
    EXPECT_EQ(loadAppSettings().metricsListen, u"0.0.0.0:9100"_s);

    // Emptied: the key goes, and with it the metrics.
    SettingsDialog again(loadAppSettings());
    again.show();
    again.metricsListen->clear();
    again.okButton->click();
    ASSERT_EQ(again.result(), QDialog::Accepted) << again.errorText->text().toStdString();
    EXPECT_FALSE(QSettings(settingsFilePath(), QSettings::IniFormat).contains(u"metrics/listen"_s));
}

// 发送测试通知 sends through the fields' channels, saved or not, and says each one's outcome.
TEST_F(SettingsDialogTest, SendTestAlertSaysTheOutcomeOfEachChannel)
{
    std::mutex mutex;
    QList<QByteArray> bodies;
    ScriptedHttpServer hook([&](ScriptedConnection &connection) {
        const QByteArray head = connection.readRequest();
        const QByteArray body = connection.readBodyOf(head);
        {
            const std::scoped_lock lock(mutex);
            bodies.append(body);
        }
        connection.sendAndClose(httpAnswer("HTTP/1.1 200 OK"));
    });
    dir.writeFile(u"fail.sh"_s, "#!/bin/sh\nexit 3\n");
    QFile::setPermissions(dir.filePath(u"fail.sh"_s), QFileDevice::ReadOwner | QFileDevice::ExeOwner);

    SettingsDialog dialog(AppSettings {});
    dialog.show();
    dialog.sendTestAlert->click();
    EXPECT_EQ(dialog.testOutcome->text(), u"未设置网络钩子或告警命令"_s);

    dialog.webhookUrl->setText(hook.url(u"/hook"));
    dialog.alertCommand->setText(dir.filePath(u"fail.sh"_s));
    dialog.sendTestAlert->click();
    EXPECT_EQ(dialog.testOutcome->text(), u"正在发送测试通知…"_s);
    const QString expected = u"告警网络钩子（%1）：已发送\n告警命令：发送失败：退出码 3"_s.arg(hook.url(u"/hook"));
    ASSERT_TRUE(pumpUntil([&] { return dialog.testOutcome->text() == expected; }, 10000))
        << dialog.testOutcome->text().toStdString();
    {
        const std::scoped_lock lock(mutex);
        ASSERT_EQ(bodies.size(), 1);
        EXPECT_TRUE(bodies.front().contains(R"("event":"test")")) << bodies.front().constData();
        EXPECT_TRUE(bodies.front().contains(R"("test":true)"));
    }
    EXPECT_FALSE(QFile::exists(settingsFilePath())) << "a test saves nothing";

    dialog.alertCommand->setText(u"no-such-program-here"_s);
    dialog.sendTestAlert->click();
    EXPECT_EQ(dialog.testOutcome->text(), u"在 PATH 中找不到告警命令的程序：no-such-program-here"_s);
}

} // namespace
