#pragma once

#include "records/retention_policy.h"

#include <QString>
#include <QStringList>

#include <optional>

class QSettings;

// The operator's choices kept in the program's settings file (the one that holds
// "tutorialUrl": ~/.config/chengyu-tasks/chengyu-tasks.conf), with their defaults.
struct AppSettings {
    // Alerts through the tray icon or the desktop's notification service.
    bool alertsEnabled = true;
    // Run records: kept this many days, and the file pruned below this size.
    int retentionDays = 90;
    int sizeCapMiB = 100;
    // Visits of https addresses; off, an https address fails as it always did. The extra CA
    // file (PEM) and the pinned certificate fingerprints are for intranet servers. The
    // fingerprints are the lines as stored, bad ones and comments included, so that nothing
    // the operator wrote is lost; readPinnedFingerprints (net/https_options.h) reads them. A
    // line that is one fingerprint alone is stored as its 64 lower-case hex digits.
    bool httpsEnabled = false;
    QString httpsExtraCaFile;
    QStringList httpsPinnedSha256;
    // Visits in flight at once (1: the worker visits its due tasks one after another), at most
    // this many of them to one server, and the longest a visit may last in seconds (0: no limit).
    int parallelVisits = 1;
    int visitsPerHost = 6;
    int visitTimeLimitSeconds = 0;
    // The alert channels beyond the desktop, each off while empty: a web hook that gets each
    // alert as a POST in its format (json, ntfy, slack), and a command run for each alert with
    // the alert in its environment. They take the same alerts as the desktop, also without it.
    QString alertWebhookUrl;
    QString alertWebhookFormat = QStringLiteral("json");
    QString alertCommand;
    // Where the Prometheus metrics are served (ADDR:PORT, metrics/metrics_listen_address.h);
    // empty: no metrics, nothing listens.
    QString metricsListen;

    bool operator==(const AppSettings &) const = default;
};

// The bounds the settings dialog allows.
inline constexpr int kMinRetentionDays = 1;
inline constexpr int kMaxRetentionDays = 3650;
inline constexpr int kMinSizeCapMiB = 1;
inline constexpr int kMaxSizeCapMiB = 1024 * 1024;
inline constexpr int kMinParallelVisits = 1;
inline constexpr int kMaxParallelVisits = 256;
inline constexpr int kMinVisitsPerHost = 1;
inline constexpr int kMaxVisitsPerHost = 256;
inline constexpr int kMinVisitTimeLimitSeconds = 0;
inline constexpr int kMaxVisitTimeLimitSeconds = 24 * 60 * 60;

// The keys in the settings file.
namespace SettingsKey {
inline const QString kAlertsEnabled = QStringLiteral("alerts/enabled");
inline const QString kRetentionDays = QStringLiteral("records/retentionDays");
inline const QString kSizeCapMiB = QStringLiteral("records/sizeCapMiB");
inline const QString kHttpsEnabled = QStringLiteral("https/enabled");
inline const QString kHttpsExtraCaFile = QStringLiteral("https/extraCaFile");
inline const QString kHttpsPinnedSha256 = QStringLiteral("https/pinnedSha256");
inline const QString kParallelVisits = QStringLiteral("scheduler/parallelVisits");
inline const QString kVisitsPerHost = QStringLiteral("scheduler/visitsPerHost");
inline const QString kVisitTimeLimitSeconds = QStringLiteral("scheduler/visitTimeLimitSeconds");
inline const QString kAlertWebhookUrl = QStringLiteral("alerts/webhookUrl");
inline const QString kAlertWebhookFormat = QStringLiteral("alerts/webhookFormat");
inline const QString kAlertCommand = QStringLiteral("alerts/command");
inline const QString kMetricsListen = QStringLiteral("metrics/listen");
} // namespace SettingsKey

// The program's settings file.
QString settingsFilePath();

// Reads the settings file; a missing key or a value out of its bounds (a hand-edited file)
// gives the default, as does an extra CA file that is the run records' database.
AppSettings loadAppSettings();
AppSettings loadAppSettings(const QSettings &settings);
// Writes every key and flushes the file; false when the file could not be written.
bool saveAppSettings(const AppSettings &values);
bool saveAppSettings(QSettings &settings, const AppSettings &values);

// One pinned fingerprint as typed: 64 hex digits, with or without ':' or spaces between the
// bytes. Gives the lower-case digits alone, or "" when it is not one SHA-256 fingerprint alone
// (a comment, several of them, anything else).
QString normalizedFingerprint(const QString &typed);

// The text that names the first line of fingerprints (one per line, as typed or stored) that
// is not one, numbered from 1 as the lines come; "" when every line reads.
QString pinnedFingerprintsError(const QString &lines);

// What in the settings file will not work as written, one text per problem that names the file
// and says what is wrong (Chinese): each pinned-fingerprint line that is not one, which pins
// nothing, fingerprints lost behind an unquoted ";" of the file (read as its comment), alert
// channels that cannot work (alertChannelsError) and a metrics address that does not read. For
// standard error at the headless service's start and for --check.
QStringList settingsFileProblems(const AppSettings &values);

// A whole number as typed into a settings field: decimal digits with at most one sign in
// front, blanks around them, full-width forms (１２, －５) read as the plain ones. Nothing when
// the text is not one or does not fit an int.
std::optional<int> parseSettingNumber(const QString &typed);

// The retention days and the size cap as typed into the dialog: the number, or nothing and in
// error the message that refuses the text, naming the field's range and the text as typed.
std::optional<int> typedRetentionDays(const QString &typed, QString *error);
std::optional<int> typedSizeCapMiB(const QString &typed, QString *error);
// The same for the visits' numbers.
std::optional<int> typedParallelVisits(const QString &typed, QString *error);
std::optional<int> typedVisitsPerHost(const QString &typed, QString *error);
std::optional<int> typedVisitTimeLimitSeconds(const QString &typed, QString *error);

// The run records' retention of these values (the per-task limits stay the store's own).
RetentionPolicy retentionPolicyOf(const AppSettings &values);

// Why the metrics address cannot be listened on as written ("" when it is empty or can).
QString metricsListenError(const AppSettings &values);

// Why the alert channels cannot work as set, in Chinese, naming the field ("" when they can): a
// web hook address that is not an http address (or https while https visits are off), a format
// other than json, ntfy or slack, a command whose program is not found or not executable.
QString alertChannelsError(const AppSettings &values);

// The reason the values cannot be kept, in Chinese, naming the field; "" when they can.
// The extra CA file, when given, must exist, be readable and hold a PEM certificate, and must
// not be runs.db or a file of SQLite's beside it in the working folder; every fingerprint line
// must read (pinnedFingerprintsError); the alert channels must work (alertChannelsError); the
// metrics address must read (metricsListenError).
QString settingsError(const AppSettings &values);
