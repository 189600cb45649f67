#include "gui/settings_dialog.h"

#include "engine/alert_channels.h"
#include "ui/file_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

SettingsDialog::SettingsDialog(const AppSettings &initial, QWidget *parent) : QDialog(parent), m_saved(initial)
{
    setWindowTitle(u"设置"_s);

    alertsEnabled = new QCheckBox(u"任务失败、恢复或错过执行时提醒"_s, this);
    alertsEnabled->setChecked(initial.alertsEnabled);

    // Plain text fields, not spin boxes: a spin box quietly puts another number in place of one
    // out of its range (or of a half-typed one), and that number would be saved.
    const auto numberField = [this](int value, const QString &unit) {
        auto *edit = new QLineEdit(QString::number(value), this);
        edit->setMaximumWidth(100);
        auto *row = new QHBoxLayout;
        row->addWidget(edit);
        row->addWidget(new QLabel(unit, this));
        row->addStretch();
        return std::pair {edit, row};
    };
    const auto [daysEdit, daysRow] = numberField(initial.retentionDays, u"天"_s);
    const auto [capEdit, capRow] = numberField(initial.sizeCapMiB, u"MiB"_s);
    retentionDays = daysEdit;
    retentionDays->setToolTip(u"%1 到 %2 天"_s.arg(kMinRetentionDays).arg(kMaxRetentionDays));
    sizeCapMiB = capEdit;
    sizeCapMiB->setToolTip(u"%1 到 %2 MiB"_s.arg(kMinSizeCapMiB).arg(kMaxSizeCapMiB));

    auto *records = new QGroupBox(u"执行记录"_s, this);
    auto *recordsForm = new QFormLayout(records);
    recordsForm->addRow(u"保留天数："_s, daysRow);
    recordsForm->addRow(u"文件大小上限："_s, capRow);

    httpsEnabled = new QCheckBox(u"访问 https 网址"_s, this);
    httpsEnabled->setChecked(initial.httpsEnabled);
    extraCaFile = new QLineEdit(initial.httpsExtraCaFile, this);
    browseCaFile = new QPushButton(u"浏览…"_s, this);
    connect(browseCaFile, &QPushButton::clicked, this, &SettingsDialog::chooseCaFile);
    auto *caRow = new QHBoxLayout;
    caRow->addWidget(extraCaFile);
    caRow->addWidget(browseCaFile);
    pinnedSha256 = new QPlainTextEdit(initial.httpsPinnedSha256.join(u'\n'), this);
    pinnedSha256->setTabChangesFocus(true);

    auto *https = new QGroupBox(u"HTTPS"_s, this);
    auto *httpsForm = new QFormLayout(https);
    httpsForm->addRow(httpsEnabled);
    httpsForm->addRow(u"额外信任的 CA 证书（PEM）："_s, caRow);
    httpsForm->addRow(u"固定的证书指纹（SHA-256，每行一个）："_s, pinnedSha256);
    pinnedSha256->setToolTip(u"64 位十六进制数字，字节之间可加冒号或空格；“#”后为注释，如 “AB:CD:… # web01”"_s);

    const auto [parallelEdit, parallelRow] = numberField(initial.parallelVisits, u"个"_s);
    const auto [perHostEdit, perHostRow] = numberField(initial.visitsPerHost, u"个"_s);
    const auto [limitEdit, limitRow] = numberField(initial.visitTimeLimitSeconds, u"秒（0 为不限）"_s);
    parallelVisits = parallelEdit;
    parallelVisits->setToolTip(
        u"%1 到 %2；为 1 时逐个执行到期的任务"_s.arg(kMinParallelVisits).arg(kMaxParallelVisits));
    visitsPerHost = perHostEdit;
    visitsPerHost->setToolTip(u"%1 到 %2"_s.arg(kMinVisitsPerHost).arg(kMaxVisitsPerHost));
    visitTimeLimitSeconds = limitEdit;
    visitTimeLimitSeconds->setToolTip(u"%1 到 %2 秒"_s.arg(kMinVisitTimeLimitSeconds).arg(kMaxVisitTimeLimitSeconds));

    auto *visits = new QGroupBox(u"网页访问（下次开始任务时生效）"_s, this);
    auto *visitsForm = new QFormLayout(visits);
    visitsForm->addRow(u"同时访问数："_s, parallelRow);
    visitsForm->addRow(u"每个服务器的同时访问数："_s, perHostRow);
    visitsForm->addRow(u"单次访问时长上限："_s, limitRow);

    webhookUrl = new QLineEdit(initial.alertWebhookUrl, this);
    webhookUrl->setPlaceholderText(u"例如 https://ntfy.sh/我的主题，留空则不发送"_s);
    webhookFormat = new QComboBox(this);
    webhookFormat->addItems({u"json"_s, u"ntfy"_s, u"slack"_s});
    // A value written by hand that is none of them is shown as written; OK names it.
    if (webhookFormat->findText(initial.alertWebhookFormat) < 0)
        webhookFormat->addItem(initial.alertWebhookFormat);
    webhookFormat->setCurrentText(initial.alertWebhookFormat);
    webhookFormat->setToolTip(
        u"json：本程序的 JSON 对象；ntfy：ntfy 的发布接口；slack：Slack 与 Mattermost 的传入网络钩子"_s);
    alertCommand = new QLineEdit(initial.alertCommand, this);
    alertCommand->setPlaceholderText(u"例如 /usr/local/bin/告警邮件.sh，留空则不执行"_s);
    alertCommand->setToolTip(u"不经 shell 直接执行；告警内容在环境变量 CHENGYU_EVENT、CHENGYU_TASK、CHENGYU_ADDRESS、"
                             u"CHENGYU_MESSAGE、CHENGYU_TIME 中"_s);
    sendTestAlert = new QPushButton(u"发送测试通知"_s, this);
    connect(sendTestAlert, &QPushButton::clicked, this, &SettingsDialog::sendTest);
    testOutcome = new QLabel(this);
    testOutcome->setWordWrap(true);
    testOutcome->hide();

    auto *channels = new QGroupBox(u"告警渠道（与桌面提醒相同的告警）"_s, this);
    auto *channelsForm = new QFormLayout(channels);
    channelsForm->addRow(u"网络钩子网址："_s, webhookUrl);
    channelsForm->addRow(u"网络钩子格式："_s, webhookFormat);
    channelsForm->addRow(u"告警命令："_s, alertCommand);
    channelsForm->addRow(sendTestAlert);
    channelsForm->addRow(testOutcome);

    metricsListen = new QLineEdit(initial.metricsListen, this);
    metricsListen->setPlaceholderText(u"例如 127.0.0.1:9464，留空则不提供"_s);
    metricsListen->setToolTip(u"在该地址的 /metrics 提供 Prometheus 指标。只给本机用请写 127.0.0.1，所有网卡请明确写 "
                              u"0.0.0.0；重新启动程序后生效"_s);
    auto *metrics = new QGroupBox(u"Prometheus 指标"_s, this);
    auto *metricsForm = new QFormLayout(metrics);
    metricsForm->addRow(u"监听地址和端口："_s, metricsListen);

    errorText = new QLabel(this);
    errorText->setWordWrap(true);
    errorText->setStyleSheet(u"color: #b00000;"_s);
    errorText->hide();
    // A line of the file that pins nothing is named at once, not only when OK refuses it.
    if (const QString pinError = pinFieldError(); !pinError.isEmpty()) {
        errorText->setText(pinError);
        errorText->show();
    }

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    okButton = buttons->button(QDialogButtonBox::Ok);
    okButton->setText(u"确定"_s);
    cancelButton = buttons->button(QDialogButtonBox::Cancel);
    cancelButton->setText(u"取消"_s);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(alertsEnabled);
    layout->addWidget(channels);
    layout->addWidget(records);
    layout->addWidget(https);
    layout->addWidget(visits);
    layout->addWidget(metrics);
    layout->addWidget(errorText);
    layout->addWidget(buttons);
}

SettingsDialog::~SettingsDialog() = default;

AppSettings SettingsDialog::values() const
{
    AppSettings values;
    values.alertsEnabled = alertsEnabled->isChecked();
    values.retentionDays = parseSettingNumber(retentionDays->text()).value_or(0);
    values.sizeCapMiB = parseSettingNumber(sizeCapMiB->text()).value_or(0);
    values.parallelVisits = parseSettingNumber(parallelVisits->text()).value_or(0);
    values.visitsPerHost = parseSettingNumber(visitsPerHost->text()).value_or(0);
    values.visitTimeLimitSeconds = parseSettingNumber(visitTimeLimitSeconds->text()).value_or(-1);
    values.httpsEnabled = httpsEnabled->isChecked();
    values.httpsExtraCaFile = extraCaFile->text().trimmed();
    values.alertWebhookUrl = webhookUrl->text().trimmed();
    values.alertWebhookFormat = webhookFormat->currentText();
    values.alertCommand = alertCommand->text().trimmed();
    values.metricsListen = metricsListen->text().trimmed();
    for (const QString &line : pinnedSha256->toPlainText().split(u'\n')) {
        if (!line.trimmed().isEmpty())
            values.httpsPinnedSha256.append(line.trimmed());
    }
    return values;
}

QString SettingsDialog::fieldsError(AppSettings *typed) const
{
    *typed = values();
    QString error;
    // The number fields first, so that the message quotes the text as typed.
    if (!typedRetentionDays(retentionDays->text(), &error) || !typedSizeCapMiB(sizeCapMiB->text(), &error)
        || !typedParallelVisits(parallelVisits->text(), &error) || !typedVisitsPerHost(visitsPerHost->text(), &error)
        || !typedVisitTimeLimitSeconds(visitTimeLimitSeconds->text(), &error))
        return error;
    if (error = pinFieldError(); !error.isEmpty())
        return error;
    return settingsError(*typed);
}

QString SettingsDialog::pinFieldError() const
{
    // Numbered as the field shows the lines, blank ones included.
    return pinnedFingerprintsError(pinnedSha256->toPlainText());
}

void SettingsDialog::accept()
{
    AppSettings typed;
    QString error = fieldsError(&typed);
    if (error.isEmpty()) {
        // A line that is one fingerprint alone in one form; any other (a comment, several
        // fingerprints) as typed.
        for (QString &pin : typed.httpsPinnedSha256) {
            if (const QString normal = normalizedFingerprint(pin); !normal.isEmpty())
                pin = normal;
        }
        if (!saveAppSettings(typed))
            error = u"无法写入设置文件：%1"_s.arg(settingsFilePath());
    }
    if (!error.isEmpty()) {
        errorText->setText(error);
        errorText->show();
        return;
    }
    errorText->hide();
    m_saved = typed;
    QDialog::accept();
}

void SettingsDialog::chooseCaFile()
{
    const QString path = askOpenFileName(
        this, u"选择 CA 证书文件"_s, extraCaFile->text(), u"PEM 证书 (*.pem *.crt *.cer);;所有文件 (*)"_s);
    if (!path.isEmpty())
        extraCaFile->setText(path);
}

void SettingsDialog::sendTest()
{
    const AppSettings typed = values();
    testOutcome->show();
    if (const QString error = alertChannelsError(typed); !error.isEmpty()) {
        testOutcome->setText(error);
        return;
    }
    // A test still under way is given up: its channels go (a post in flight is cancelled).
    m_testChannels.reset();
    m_testChannels = std::make_unique<AlertChannels>(typed, AlertChannels::Say {});
    testOutcome->setText(u"正在发送测试通知…"_s);
    m_testChannels->sendTest([this, channels = m_testChannels.get()](const QString &outcome) {
        if (channels == m_testChannels.get())
            testOutcome->setText(outcome);
    });
}
