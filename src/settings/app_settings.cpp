#include "settings/app_settings.h"

#include "core/app_error.h"
#include "metrics/metrics_listen_address.h"
#include "net/http_address.h"
#include "net/https_options.h"
#include "records/runs_files.h"
#include "settings/program_names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace {

int boundedInt(const QSettings &file, const QString &key, int fallback, int low, int high)
{
    bool ok = false;
    const int value = file.value(key).toInt(&ok);
    return ok && value >= low && value <= high ? value : fallback;
}

bool boolValue(const QSettings &file, const QString &key, bool fallback)
{
    const QVariant value = file.value(key);
    return value.isValid() ? value.toBool() : fallback;
}

// A value as the operator wrote it: a hand-written one with a comma in it ("mail -s a, b") is a
// list to QSettings; it comes back as the one text it was.
QString textValue(const QSettings &file, const QString &key)
{
    const QVariant value = file.value(key);
    return (value.typeId() == QMetaType::QStringList ? value.toStringList().join(u", "_s) : value.toString()).trimmed();
}

// A PEM file names its blocks in lines like this one; a CA file without one is not one.
bool holdsPemCertificate(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A CA bundle is small; a huge file named by mistake is not read in whole.
    return file.read(qint64 {4} * 1024 * 1024).contains("-----BEGIN CERTIFICATE-----");
}

// A number field of the dialog: its range and the message that refuses a text.
struct NumberField {
    int low;
    int high;
    const char16_t *message; // %1 low, %2 high; the text as typed follows
};

constexpr NumberField kRetentionDaysField {kMinRetentionDays, kMaxRetentionDays, u"保留天数应为 %1 到 %2 之间的整数"};
constexpr NumberField kSizeCapField {kMinSizeCapMiB, kMaxSizeCapMiB, u"文件大小上限应为 %1 到 %2 之间的整数（MiB）"};
constexpr NumberField kParallelVisitsField {
    kMinParallelVisits, kMaxParallelVisits, u"同时访问数应为 %1 到 %2 之间的整数"};
constexpr NumberField kVisitsPerHostField {
    kMinVisitsPerHost, kMaxVisitsPerHost, u"每个服务器的同时访问数应为 %1 到 %2 之间的整数"};
constexpr NumberField kVisitTimeLimitField {
    kMinVisitTimeLimitSeconds, kMaxVisitTimeLimitSeconds, u"单次访问时长上限应为 %1 到 %2 之间的整数（秒，0 为不限）"};

std::optional<int> typedInRange(const QString &typed, const NumberField &field, QString *error)
{
    const std::optional<int> value = parseSettingNumber(typed);
    if (value && *value >= field.low && *value <= field.high)
        return value;
    if (error) {
        const QString shown = typed.trimmed();
        *error = QString::fromUtf16(field.message).arg(field.low).arg(field.high)
            + (shown.isEmpty() ? u"。"_s : u"："_s + shown);
    }
    return std::nullopt;
}

// QSettings takes an unquoted ";" in a value for the start of a comment of the file, so what
// follows it in the fingerprints' line ("pinnedSha256=pin1; pin2") is gone before the value is
// read. The line is looked at as text: the key in the [https] section, a ";" outside quotes
// with something behind it.
bool pinsCutByIniComment(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // A settings file is small; a huge one named by mistake is not read in whole.
    const QString text = QString::fromUtf8(file.read(qint64 {1024} * 1024));
    bool inHttps = false;
    for (QStringView line : QStringView(text).tokenize(u'\n')) {
        line = line.trimmed();
        if (line.startsWith(u'[')) {
            inHttps = line == u"[https]";
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (!inHttps || equals < 0 || line.left(equals).trimmed() != u"pinnedSha256")
            continue;
        bool quoted = false;
        for (qsizetype i = equals + 1; i < line.size(); ++i) {
            if (line[i] == u'\\')
                ++i;
            else if (line[i] == u'"')
                quoted = !quoted;
            else if (line[i] == u';' && !quoted)
                return !line.sliced(i + 1).trimmed().isEmpty();
        }
    }
    return false;
}

} // namespace

QString settingsFilePath()
{
    // Where QSettings keeps this program's INI file (so XDG_CONFIG_HOME and QSettings::setPath
    // move it), under the name the operators know: chengyu-tasks.conf, not .ini.
    QString path = QSettings(QSettings::IniFormat, QSettings::UserScope, kProgramName, kProgramName).fileName();
    if (path.endsWith(u".ini"_s)) {
        path.chop(4);
        path += u".conf"_s;
    }
    return path;
}

AppSettings loadAppSettings()
{
    const QSettings file(settingsFilePath(), QSettings::IniFormat);
    return loadAppSettings(file);
}

AppSettings loadAppSettings(const QSettings &file)
{
    AppSettings values;
    const AppSettings defaults;
    values.alertsEnabled = boolValue(file, SettingsKey::kAlertsEnabled, defaults.alertsEnabled);
    values.retentionDays
        = boundedInt(file, SettingsKey::kRetentionDays, defaults.retentionDays, kMinRetentionDays, kMaxRetentionDays);
    values.sizeCapMiB = boundedInt(file, SettingsKey::kSizeCapMiB, defaults.sizeCapMiB, kMinSizeCapMiB, kMaxSizeCapMiB);
    values.httpsEnabled = boolValue(file, SettingsKey::kHttpsEnabled, defaults.httpsEnabled);
    values.httpsExtraCaFile = file.value(SettingsKey::kHttpsExtraCaFile).toString();
    // Read as a CA file by every https visit, runs.db would lose SQLite's locks.
    if (isRunsDatabaseFile(values.httpsExtraCaFile, QDir::currentPath()))
        values.httpsExtraCaFile.clear();
    values.parallelVisits = boundedInt(
        file, SettingsKey::kParallelVisits, defaults.parallelVisits, kMinParallelVisits, kMaxParallelVisits);
    values.visitsPerHost
        = boundedInt(file, SettingsKey::kVisitsPerHost, defaults.visitsPerHost, kMinVisitsPerHost, kMaxVisitsPerHost);
    values.visitTimeLimitSeconds = boundedInt(file, SettingsKey::kVisitTimeLimitSeconds, defaults.visitTimeLimitSeconds,
        kMinVisitTimeLimitSeconds, kMaxVisitTimeLimitSeconds);
    // As written, a bad one too: the service's start and --check name it (alertChannelsError).
    values.alertWebhookUrl = textValue(file, SettingsKey::kAlertWebhookUrl);
    values.alertWebhookFormat = textValue(file, SettingsKey::kAlertWebhookFormat);
    if (!file.contains(SettingsKey::kAlertWebhookFormat))
        values.alertWebhookFormat = defaults.alertWebhookFormat;
    values.alertCommand = textValue(file, SettingsKey::kAlertCommand);
    values.metricsListen = textValue(file, SettingsKey::kMetricsListen);
    // Every line as written, one that is no fingerprint too: it is named, never dropped. A
    // hand-written value with a comma in it ("pin1, pin2") is a list to QSettings; it comes
    // back as the one line it was.
    const QVariant pins = file.value(SettingsKey::kHttpsPinnedSha256);
    const QString text = pins.typeId() == QMetaType::QStringList ? pins.toStringList().join(u", "_s) : pins.toString();
    for (const QString &line : text.split(u'\n')) {
        if (!line.trimmed().isEmpty())
            values.httpsPinnedSha256.append(line.trimmed());
    }
    return values;
}

bool saveAppSettings(const AppSettings &values)
{
    QSettings file(settingsFilePath(), QSettings::IniFormat);
    return saveAppSettings(file, values);
}

bool saveAppSettings(QSettings &file, const AppSettings &values)
{
    file.setValue(SettingsKey::kAlertsEnabled, values.alertsEnabled);
    file.setValue(SettingsKey::kRetentionDays, values.retentionDays);
    file.setValue(SettingsKey::kSizeCapMiB, values.sizeCapMiB);
    file.setValue(SettingsKey::kHttpsEnabled, values.httpsEnabled);
    file.setValue(SettingsKey::kHttpsExtraCaFile, values.httpsExtraCaFile);
    file.setValue(SettingsKey::kHttpsPinnedSha256, values.httpsPinnedSha256.join(u'\n'));
    file.setValue(SettingsKey::kParallelVisits, values.parallelVisits);
    file.setValue(SettingsKey::kVisitsPerHost, values.visitsPerHost);
    file.setValue(SettingsKey::kVisitTimeLimitSeconds, values.visitTimeLimitSeconds);
    // Written only when set, so a file without alert channels keeps its bytes.
    const auto setOrRemove = [&file](const QString &key, const QString &value, bool set) {
        if (set)
            file.setValue(key, value);
        else
            file.remove(key);
    };
    setOrRemove(SettingsKey::kAlertWebhookUrl, values.alertWebhookUrl, !values.alertWebhookUrl.isEmpty());
    setOrRemove(SettingsKey::kAlertWebhookFormat, values.alertWebhookFormat,
        !values.alertWebhookUrl.isEmpty() || values.alertWebhookFormat != AppSettings().alertWebhookFormat);
    setOrRemove(SettingsKey::kAlertCommand, values.alertCommand, !values.alertCommand.isEmpty());
    setOrRemove(SettingsKey::kMetricsListen, values.metricsListen, !values.metricsListen.trimmed().isEmpty());
    file.sync();
    return file.status() == QSettings::NoError;
}

QString normalizedFingerprint(const QString &typed)
{
    // One fingerprint alone: no comment, nothing that separates several.
    const QString plain = typed.normalized(QString::NormalizationForm_KC);
    for (const QChar c : {u'\n', u'#', u',', u';'}) {
        if (plain.contains(c))
            return {};
    }
    const PinnedFingerprints read = readPinnedFingerprints(plain);
    if (!read.badLines.isEmpty() || read.digests.size() != 1)
        return {};
    return QString::fromLatin1(read.digests.front().toHex());
}

QString pinnedFingerprintsError(const QString &lines)
{
    const PinnedFingerprints pins = readPinnedFingerprints(lines);
    return pins.badLines.isEmpty() ? QString() : pinLineProblemText(pins.badLines.front());
}

QStringList settingsFileProblems(const AppSettings &values)
{
    QStringList problems;
    if (pinsCutByIniComment(settingsFilePath()))
        problems.append(u"%1：证书指纹（pinnedSha256）中未加引号的“;”之后的文字被当作设置文件的注释，未生效；"
                        u"多个指纹请用逗号分隔或每行一个"_s.arg(settingsFilePath()));
    for (const PinLineProblem &bad : readPinnedFingerprints(values.httpsPinnedSha256.join(u'\n')).badLines)
        problems.append(u"%1：%2，此行未生效"_s.arg(settingsFilePath(), pinLineProblemText(bad)));
    if (const QString error = alertChannelsError(values); !error.isEmpty())
        problems.append(u"%1：%2"_s.arg(settingsFilePath(), error));
    if (const QString error = metricsListenError(values); !error.isEmpty())
        problems.append(u"%1：%2"_s.arg(settingsFilePath(), error));
    return problems;
}

std::optional<int> parseSettingNumber(const QString &typed)
{
    // Full-width digits and signs become the plain ones; U+2212 is the minus sign proper.
    QString text = typed.normalized(QString::NormalizationForm_KC).trimmed();
    text.replace(QChar(0x2212), u'-');
    if (text.isEmpty())
        return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!(c >= u'0' && c <= u'9') && !(i == 0 && (c == u'+' || c == u'-')))
            return std::nullopt;
    }
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

std::optional<int> typedRetentionDays(const QString &typed, QString *error)
{
    return typedInRange(typed, kRetentionDaysField, error);
}

std::optional<int> typedSizeCapMiB(const QString &typed, QString *error)
{
    return typedInRange(typed, kSizeCapField, error);
}

std::optional<int> typedParallelVisits(const QString &typed, QString *error)
{
    return typedInRange(typed, kParallelVisitsField, error);
}

std::optional<int> typedVisitsPerHost(const QString &typed, QString *error)
{
    return typedInRange(typed, kVisitsPerHostField, error);
}

std::optional<int> typedVisitTimeLimitSeconds(const QString &typed, QString *error)
{
    return typedInRange(typed, kVisitTimeLimitField, error);
}

QString settingsError(const AppSettings &values)
{
    QString error;
    if (!typedInRange(QString::number(values.retentionDays), kRetentionDaysField, &error)
        || !typedInRange(QString::number(values.sizeCapMiB), kSizeCapField, &error)
        || !typedInRange(QString::number(values.parallelVisits), kParallelVisitsField, &error)
        || !typedInRange(QString::number(values.visitsPerHost), kVisitsPerHostField, &error)
        || !typedInRange(QString::number(values.visitTimeLimitSeconds), kVisitTimeLimitField, &error))
        return error;
    const QString caFile = values.httpsExtraCaFile.trimmed();
    if (!caFile.isEmpty()) {
        // Checked before it is read: reading runs.db would cost SQLite its locks on it.
        if (isRunsDatabaseFile(caFile, QDir::currentPath()))
            return u"额外信任的证书文件不能是执行记录文件：%1"_s.arg(caFile);
        const QFileInfo info(caFile);
        if (!info.isFile())
            return u"找不到额外信任的证书文件：%1"_s.arg(caFile);
        if (!info.isReadable())
            return u"无法读取额外信任的证书文件：%1"_s.arg(caFile);
        if (!holdsPemCertificate(caFile))
            return u"额外信任的证书文件不是 PEM 格式的证书：%1"_s.arg(caFile);
    }
    error = pinnedFingerprintsError(values.httpsPinnedSha256.join(u'\n'));
    if (error.isEmpty())
        error = alertChannelsError(values);
    return error.isEmpty() ? metricsListenError(values) : error;
}

QString metricsListenError(const AppSettings &values)
{
    QString error;
    if (!values.metricsListen.trimmed().isEmpty())
        parseMetricsListenAddress(values.metricsListen, &error);
    return error;
}

QString alertChannelsError(const AppSettings &values)
{
    const QString url = values.alertWebhookUrl.trimmed();
    if (!url.isEmpty()) {
        try {
            HttpAddress::parse(url, values.httpsEnabled);
        } catch (const AppError &error) {
            const QString why = url.startsWith(u"https:"_s, Qt::CaseInsensitive) && !values.httpsEnabled
                ? u"https 网址需先打开“访问 https 网址”"_s
                : error.message();
            return u"告警网络钩子的网址不可用（%1）：%2"_s.arg(why, maskedAddress(url));
        }
        const QString format = values.alertWebhookFormat.trimmed().toLower();
        if (format != u"json" && format != u"ntfy" && format != u"slack")
            return u"告警网络钩子的格式应为 json、ntfy 或 slack：%1"_s.arg(values.alertWebhookFormat);
    }
    const QString command = values.alertCommand.trimmed();
    if (!command.isEmpty()) {
        const QStringList words = QProcess::splitCommand(command);
        if (words.isEmpty())
            return u"告警命令为空"_s;
        const QString &program = words.front();
        if (program.contains(u'/')) {
            const QFileInfo info(program);
            if (!info.isFile() || !info.isExecutable())
                return u"告警命令的程序不存在或不可执行：%1"_s.arg(program);
        } else if (QStandardPaths::findExecutable(program).isEmpty()) {
            return u"在 PATH 中找不到告警命令的程序：%1"_s.arg(program);
        }
    }
    return {};
}

RetentionPolicy retentionPolicyOf(const AppSettings &values)
{
    RetentionPolicy policy;
    policy.days = values.retentionDays;
    policy.sizeCapBytes = qint64 {values.sizeCapMiB} * 1024 * 1024;
    return policy;
}
