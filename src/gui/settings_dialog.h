#pragma once

#include "settings/app_settings.h"

#include <QDialog>

#include <memory>

class AlertChannels;
class QComboBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

// 设置: alerts (the desktop, a web hook, a command, with 发送测试通知), how long the run records are kept, the https
// visits, how many visits run at once and for how long, and where Prometheus metrics are served. OK checks the values
// and writes them to the settings file; a value that cannot be kept is named below the fields and the dialog stays
// open. A fingerprint line of the file that is not one is shown as written and named when the dialog opens: it is never
// dropped, OK refuses it until it is mended. The number fields take any text and keep it as typed: OK refuses one that
// is not a whole number in the field's range, never writes another number instead.
class SettingsDialog : public QDialog {
    Q_OBJECT

public:
    SettingsDialog(const AppSettings &initial, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    // The values as the fields hold them now (fingerprints as typed, one per line); a number
    // field that holds no whole number gives 0 (-1 for the time limit), which no range takes.
    AppSettings values() const;
    // The values written by the last successful OK.
    const AppSettings &saved() const { return m_saved; }

    void accept() override;

    QCheckBox *alertsEnabled;
    QLineEdit *retentionDays;
    QLineEdit *sizeCapMiB;
    QCheckBox *httpsEnabled;
    QLineEdit *extraCaFile;
    QPushButton *browseCaFile;
    QPlainTextEdit *pinnedSha256;
    QLineEdit *parallelVisits;
    QLineEdit *visitsPerHost;
    QLineEdit *visitTimeLimitSeconds;
    QLineEdit *webhookUrl;
    QComboBox *webhookFormat;
    QLineEdit *alertCommand;
    QLineEdit *metricsListen;
    QPushButton *sendTestAlert;
    QLabel *testOutcome;
    QLabel *errorText;
    QPushButton *okButton;
    QPushButton *cancelButton;

private:
    void chooseCaFile();
    // 发送测试通知: a test alert through the channels as the fields hold them (saved or not); the
    // outcome of each is said below the button.
    void sendTest();
    // The first reason the fields cannot be kept, or "" (and values then as typed).
    QString fieldsError(AppSettings *values) const;
    // The first line of the fingerprint field that is not one, named; "" when there is none.
    QString pinFieldError() const;

    AppSettings m_saved;
    std::unique_ptr<AlertChannels> m_testChannels; // of the last test, until it has answered
};
